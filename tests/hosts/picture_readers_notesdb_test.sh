#!/bin/bash
# End to end through notesdb: a picture address that names a field element
# of another document is resolved on a web save only when that document has
# no Readers item; otherwise the address is kept as it stands (logged). The
# document being saved resolves its own pictures whatever its Readers say.
# labels: import output platform
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
# The address of the first picture of a rendering, as the page holds it.
picture() { grep -o 'src="[^"]*"' <<<"$1" | head -1 | sed 's/^src="//; s/"$//'; }
# Whether the stored field holds a picture of its own (an image header) or a
# link to an address (a storage link).
has_record() { nd records kb.nsf "$1" Body | grep -q "^$2 "; }
IMAGE=0x007D
ADDRESS=0xFFC4

GIF=R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==
nd create kb.nsf > /dev/null || fail "create kb.nsf"
source_doc=$(new_doc kb.nsf --text '$Vortan' Notes)
src=$(picture "$(web_save kb.nsf "$source_doc" "<p>a<img src=\"data:image/gif;base64,$GIF\">b</p>")")
grep -q 'FieldElemFormat' <<<"$src" || fail "the picture is not addressed as a field element: $src"

# ---- Without a Readers item the other document's picture is copied --------
copy=$(new_doc kb.nsf --text '$Vortan' Notes)
web_save kb.nsf "$copy" "<p>c<img src=\"$src\">d</p>" > /dev/null
has_record "$copy" $IMAGE || fail "the picture of a document without Readers was not copied"
has_record "$copy" $ADDRESS && fail "the picture of a document without Readers was kept as an address"

# ---- With one the address is kept, logged -----------------------------------
nd update kb.nsf "$source_doc" --task amgr --readers DocReaders 'CN=Alice/O=Kb' > /dev/null || fail "set Readers"
: > "$LOG"
kept=$(new_doc kb.nsf --text '$Vortan' Notes)
rendered=$(web_save kb.nsf "$kept" "<p>e<img src=\"$src\">f</p>")
has_record "$kept" $IMAGE && fail "the picture of a document with Readers was copied"
has_record "$kept" $ADDRESS || fail "the address of a document with Readers was not kept"
[ "$(picture "$rendered")" = "$src" ] || fail "the kept address renders as $(picture "$rendered")"
grep -q "CORVEL: a picture address names a document with a Readers item; the address is kept" "$LOG" ||
  fail "no log line for the kept address"

# ---- The document's own picture still comes back -----------------------------
web_save kb.nsf "$source_doc" "<p>a<img src=\"$src\" width=\"2\">b</p>" > /dev/null
has_record "$source_doc" $IMAGE || fail "the document's own picture was not resolved"
has_record "$source_doc" $ADDRESS && fail "the document's own picture was kept as an address"

if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$LOG"
  exit 1
fi
echo "picture addresses and Readers: all checks passed"
