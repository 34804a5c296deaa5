#!/bin/bash
# The host hands the import the database's path as a quoted value of its
# property string: a database whose folder or file is named like one of the
# parser's option words ("xml", "clean", "errors") stores from a browser save
# the records a database of another name stores, and renders them alike.
# labels: hosts import output foundation
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI

PAGE='<p>one<br>two &amp; three</p><p><u>u</u> <s>s</s> <font color="red">red</font> and <b>bold</b></p>'

# Saves the page into a new document of the database and leaves its Body
# records and the rendering in $WORK/<name>.records and $WORK/<name>.html.
save_into() {
  local db=$1 name=$2 doc
  nd create "$db" > /dev/null || fail "create $db"
  doc=$(nd new "$db" --text '$Vortan' Notes | cut -d' ' -f1)
  web_save "$db" "$doc" "$PAGE" > "$WORK/$name.html"
  nd records "$db" "$doc" Body > "$WORK/$name.records" || fail "$db: no Body records"
}

save_into kb.nsf reference
grep -q 'two &amp; three' "$WORK/reference.html" || fail "kb.nsf: the save rendered $(cat "$WORK/reference.html")"
for db in xml/kb.nsf clean.nsf errors/kb.nsf; do
  name=${db//\//_}
  save_into "$db" "$name"
  cmp -s "$WORK/reference.records" "$WORK/$name.records" ||
    fail "$db stored other records: $(diff "$WORK/reference.records" "$WORK/$name.records" | head -5)"
  cmp -s "$WORK/reference.html" "$WORK/$name.html" || fail "$db rendered $(cat "$WORK/$name.html")"
done

[ "$failures" = 0 ] || exit 1
echo "option words in the database path: ok"
