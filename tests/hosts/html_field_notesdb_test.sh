#!/bin/bash
# End to end through notesdb: a page saved from the browser into an HTML field
# longer than one text item (stored as several items of one name, as the
# platform stores a long field) or longer than the session's text area is
# imported whole when the web task saves the document.
# labels: foundation import platform
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI

# A page of paragraphs of 50 words "w<n>" of at least $1 bytes into $2; prints
# the bytes of text it holds (the words and the blanks between them).
make_page() {
  python3 - "$1" "$2" <<'PY'
import sys
size, path = int(sys.argv[1]), sys.argv[2]
page, text, n = [], 0, 0
while sum(map(len, page)) < size:
    words = ['w%d' % (n + i) for i in range(50)]
    n += 50
    line = ' '.join(words)
    text += len(line)
    page.append('<p>' + line + '</p>')
open(path, 'w').write(''.join(page))
print(text)
PY
}
# The bytes of text in the field's text records, over all its items.
text_bytes() {
  nd records kb.nsf "$1" Body | awk '$1 == "0xFF85" { n += $2 - 8 } END { print n + 0 }'
}

nd create kb.nsf > /dev/null || fail "create kb.nsf"
for size in 65400 150000; do
  expected=$(make_page $size "$WORK/page.html")
  doc=$(new_doc kb.nsf --text Subject "page of $size bytes")
  out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web --file BodyWeb "$WORK/page.html" --as text \
        --print '$Vortan')
  grep -q '^\$Vortan: Web-Server' <<<"$out" || fail "$size bytes: the save did not import: $out"
  got=$(text_bytes "$doc")
  [ "$got" = "$expected" ] || fail "a page of $size bytes: $got of $expected bytes of text imported"
done

if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$LOG"
  exit 1
fi
echo "long HTML fields end to end: all checks passed"
