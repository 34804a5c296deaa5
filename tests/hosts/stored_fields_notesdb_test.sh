#!/bin/bash
# The fields the web task stores, byte for byte: the HTML field a save renders
# (text records, item values and their split, the pass-thru marking after it)
# and the rich text and HTML field a web save imports and renders again, for
# a document of one short paragraph and one whose page takes several records
# and items; and the notes a render save leaves, whole, also under each form
# of pass-thru marking and with two field pairs. Each field is compared by
# the digest of its items (name, type, flags, value), a note by the digest of
# all its items in order; a change of any byte shows the new items and digest.
# labels: hosts output foundation import chunk
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI

# Rich-text records of about $2 bytes of text (paragraphs of about 300
# bytes, every seventh word bold, every eleventh italic) in words of which
# some have characters outside ASCII or that markup escapes. (No web
# addresses: the links they become are pinned by the tests of links.)
write_records() {
  printf '%s' 'stored fields keep every byte of the page as it was rendered and saved '$'caf\x82 na\x8bve \x14\x20\xac price ''<tag> "quoted" and & more' > "$WORK/words"
  python3 "$(dirname "$0")/../../scripts/paragraph_records.py" "$1" "$2" --words "$WORK/words"
}

# The items of the note's field, one line each, and the digest of them all.
field_items() {
  python3 - "$WORK/kb.nsf" "$1" "$2" <<'PY'
import hashlib, sqlite3, sys
database, note, name = sys.argv[1], int(sys.argv[2], 16), sys.argv[3]
rows = sqlite3.connect(database).execute(
    'select type, flags, value from items where note_id = ? and name_key = ? order by seq', (note, name.lower()))
lines = ['%s type=%d flags=%d length=%d %s' % (name, t, f, len(v), hashlib.sha1(v).hexdigest()[:16]) for t, f, v in rows]
print('\n'.join(lines))
print('digest', hashlib.sha1('\n'.join(lines).encode()).hexdigest()[:16])
PY
}

# The digest of every item of the note, in the note's order (name, type,
# flags, value): what a save stores besides the fields, and where.
note_digest() {
  python3 - "$WORK/kb.nsf" "$1" <<'PY'
import hashlib, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute(
    'select name, type, flags, value from items where note_id = ? order by seq', (int(sys.argv[2], 16),))
print(hashlib.sha1(b''.join(bytes(n) + b'|%d|%d|' % (t, f) + hashlib.sha1(v).digest() for n, t, f, v in rows)).hexdigest()[:16])
PY
}

# Compares the field's digest with the expected one.
expect_field() {  # note, field, expected digest, what
  local items
  items=$(field_items "$1" "$2")
  grep -q "^digest $3\$" <<<"$items" || fail "$4: the stored $2 changed:
$items"
}

# The documents: one short paragraph; a page whose text record would still
# fit the value of the records before it, but not below the roll-over; a
# page of several records and items.
nd create kb.nsf > /dev/null || fail "create kb.nsf"
docs=()
for size in 10 7500 60000; do
  write_records "$WORK/$size.cd" "$size"
  docs+=("$(nd new kb.nsf --text '$Vortan' Notes --file Body "$WORK/$size.cd" --as records | cut -d' ' -f1)")
done
short=${docs[0]} middle=${docs[1]} long=${docs[2]}

# An open in the web task renders the HTML field in the note it hands on
# (its items and records as the tool prints them, and the text).
for doc in "${docs[@]}"; do
  nd open kb.nsf "$doc" --task http --print BodyWeb > "$WORK/open-$doc.txt" 2>&1 || fail "open: $(cat "$WORK/open-$doc.txt")"
done
digest=$(for doc in "${docs[@]}"; do cat "$WORK/open-$doc.txt"; done | sha1sum | cut -c1-16)
[ "$digest" = 68a695eb1a46d0d0 ] || fail "open: the rendered BodyWeb changed (digest $digest):
$(for doc in "${docs[@]}"; do grep -v text: "$WORK/open-$doc.txt"; done)"

# Saves every document in the web task with the marker given.
save_all() {  # marker, what
  for doc in "${docs[@]}"; do
    nd update kb.nsf "$doc" --task http --text '$Vortan' "$1" > "$WORK/out.txt" 2>&1 || fail "$2: $(cat "$WORK/out.txt")"
  done
}

# A save in the web task of rich text edited last renders the HTML field.
save_all Notes save
expect_field "$short" BodyWeb b8b16d950ea1a59c "render save, one paragraph"
expect_field "$middle" BodyWeb dd4b1ca628268bb9 "render save, one record past the roll-over"
expect_field "$long" BodyWeb 44cfd29aa8781457 "render save, several records"

for doc in "${docs[@]}"; do note_digest "$doc"; done | paste -sd' ' | grep -qx 'd45cd05002ba8f82 5929a475823c0afa e4ef44f664db1399' ||
  fail "render save: the notes changed: $(for doc in "${docs[@]}"; do note_digest "$doc"; done | paste -sd' ')"

# The pass-thru marking of the rendered field, whatever form the rendering
# stored it in: framed as a pass-thru run (All, Text) or not (any other
# value); none for No; one text record (CreateRTItem=No); and a document of
# two field pairs, each marked after its rendering.
marking=(
  "PassthruHTML='Yes':d1db9fa2b5c5cb4f"
  "PassthruHTML='Text':434ccc5ba5f54896"
  "PassthruHTML='No':8fdbc367221591f6"
  "CreateRTItem='No':2650c8f3a3b90f5a"
)
for case in "${marking[@]}"; do
  doc=$(nd new kb.nsf --text '$Vortan' Notes --text '$VortProperties' "${case%%:*}" --file Body "$WORK/7500.cd" --as records | cut -d' ' -f1)
  nd update kb.nsf "$doc" --task http --text '$Vortan' Notes > "$WORK/out.txt" 2>&1 || fail "${case%%:*}: $(cat "$WORK/out.txt")"
  digest=$(note_digest "$doc")
  [ "$digest" = "${case#*:}" ] || fail "render save with ${case%%:*}: the note changed (digest $digest):
$(field_items "$doc" BodyWeb)"
done
doc=$(nd new kb.nsf --text '$Vortan' Notes --file Body "$WORK/7500.cd" --as records --file Other "$WORK/10.cd" --as records \
        --list '$VortanFlds' Body --list '$VortanFlds' Other --list '$VortanFldsH' BodyWeb --list '$VortanFldsH' OtherWeb |
      cut -d' ' -f1)
nd update kb.nsf "$doc" --task http --text '$Vortan' Notes > "$WORK/out.txt" 2>&1 || fail "two pairs: $(cat "$WORK/out.txt")"
digest=$(note_digest "$doc")
[ "$digest" = 7cc6cbd4c602bffe ] || fail "render save of two field pairs: the note changed (digest $digest):
$(field_items "$doc" BodyWeb; field_items "$doc" OtherWeb)"

# A save of the HTML field edited last imports it and renders it again.
save_all Web "web save"
expect_field "$short" Body c2ceb5c836b80adc "web save, one paragraph"
expect_field "$short" BodyWeb e93db39473a8ce7f "web save, one paragraph"
expect_field "$middle" Body 2a29b5b58f2a0b11 "web save, one record past the roll-over"
expect_field "$middle" BodyWeb e1be6fc8723725fe "web save, one record past the roll-over"
expect_field "$long" Body db1f613323360392 "web save, several records"
expect_field "$long" BodyWeb 9418944852a7fa2c "web save, several records"

[ "$failures" = 0 ] && echo "ok"
exit $((failures > 0))
