#!/bin/bash
# End to end: real rich text (text in two faces, a table, an image, a note
# link through the link table) with an attachment and an embedded object is
# copied with CopyBackend into a note of the same database and into a note of
# another database (whose font table numbers its faces differently). notesdb
# walks every copy, lists the attachment and the object in the targets, and
# renders source and copies in the web task; html5lib reads the three pages
# to the same text and elements, and past the note's address they are the
# same bytes. A document opened in the web task in MIME
# editor mode with $VortanForceOpen "Yes" gets the copy in its HTML field.
# labels: append
set -u
BIN=$1
. "$(dirname "$0")/../hosts/notesdb_env.sh" <<INI
VortanDebug=1
INI
export NOTES_DATA_DIR=$WORK NOTES_INI=$INI
driver() { "$BIN/copy_driver" "$@"; }

# The corpus sits beside the checkout (a worktree one level deeper finds it
# too), unless VORTAN_CORPUS_DIR names it.
CORPUS=
for dir in "${VORTAN_CORPUS_DIR:-}" "${2:-.}/../shared/corpus" "${2:-.}/../../shared/corpus"; do
  if [ -n "$dir" ] && [ -f "$dir/cd/apiug/b64/apiug_004_off405654.b64" ]; then
    CORPUS=$dir/cd
    break
  fi
done
if [ -z "$CORPUS" ]; then
  echo "note: corpus folder cd/ not found (set VORTAN_CORPUS_DIR); the copy is not checked end to end"
  exit 77
fi
# The system's Python carries the Debian packages (html5lib).
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
"$PY" -c 'import html5lib' 2> /dev/null || { echo "note: python3 html5lib absent; the copy is not checked"; exit 77; }

# The source: a styled text in the face its font table calls Verdana, a text
# in face 1, a table with an image, a text with a note link by index, a file
# hotspot and an embedded object; its link table, font table, attachment.
python3 - "$CORPUS" "$WORK" <<'PY'
import base64, struct, sys
corpus, work = sys.argv[1], sys.argv[2]
def item(path):
    return base64.b64decode(open(corpus + '/' + path).read())
def word(sig, body):
    rec = struct.pack('<HH', sig, 4 + len(body)) + body
    return rec + (b'\x00' if len(rec) % 2 else b'')
def text(t, face=1):
    return word(0xFF85, struct.pack('<BBBB', face, 0, 0, 10) + t)
# Each item's paragraph definitions move past the ids of the one before, so
# that the joined items keep their own (definition id at 4, reference id at 2).
def moved(records, by):
    out, at = bytearray(records), 0
    while at + 2 <= len(out):
        sig = struct.unpack_from('<H', out, at)[0]
        if sig >> 8 == 0xFF:
            length, size = struct.unpack_from('<H', out, at + 2)[0], 4
        elif sig >> 8 == 0:
            length, size = struct.unpack_from('<I', out, at + 2)[0], 6
        else:
            length, size = sig >> 8, 2
        if length < size:
            break
        if sig == 0xFF82:
            struct.pack_into('<H', out, at + 4, struct.unpack_from('<H', out, at + 4)[0] + by)
        elif sig & 0xFF == 0x83 and sig >> 8 not in (0, 0xFF):
            struct.pack_into('<H', out, at + 2, struct.unpack_from('<H', out, at + 2)[0] + by)
        at += length + (length & 1)
    return bytes(out)
records = item('jnx-fixtures/b64/dxl_testJsonSerialization_dollarfonts.xml__Body_1.b64')
records += b'\x81\x02' + text(b'Text in face one')
records += moved(item('apiug/b64/apiug_024_off830532.b64'), 100)
records += moved(item('apiug/b64/apiug_004_off405654.b64'), 200)
hotspot = b'report.txt\x00shown\x00'
records += b'\x81\x02' + word(0xFFAD, struct.pack('<HIH', 4, 0, len(hotspot)) + hotspot)
records += text(b'The attached report') + b'\xae\x02'
records += word(0xFFA7, struct.pack('<8sH4s', b'', 3, b'') + b'Obj')
records += text(b'The end')
open(work + '/source.cd', 'wb').write(records)
open(work + '/fonts.cd', 'wb').write(item('jnx-fixtures/b64/dxl_testJsonSerialization_dollarfonts.xml__Fonts_1.b64'))
# The other database's table gives face 5 to another name.
face = struct.pack('<BB', 5, 0) + b'Beta'.ljust(32, b'\x00')
open(work + '/otherfonts.cd', 'wb').write(word(0xFF8B, struct.pack('<H', 1) + face))
link = struct.pack('<II', 0x33334444, 0x11112222)
link += struct.pack('<IIII', 0xA0A0A0A1, 0xA0A0A0A2, 0xA0A0A0A3, 0xA0A0A0A4)
link += struct.pack('<IIII', 0xB0B0B0B1, 0xB0B0B0B2, 0xB0B0B0B3, 0xB0B0B0B4)
open(work + '/links.bin', 'wb').write(struct.pack('<HH', 0, 2) + link + link)
open(work + '/report.txt', 'wb').write(bytes(range(256)) * 40)
open(work + '/object.bin', 'wb').write(b'object storage bytes' * 10)
PY

nd create kb.nsf > /dev/null || fail "create kb.nsf"
nd create other.nsf > /dev/null || fail "create other.nsf"
source=$(nd new kb.nsf --text '$Vortan' Notes --file Body "$WORK/source.cd" --as records \
           --file '$Fonts' "$WORK/fonts.cd" --as records --file '$Links' "$WORK/links.bin" --as raw | cut -d' ' -f1)
nd attach kb.nsf "$source" "$WORK/report.txt" --name report.txt || fail "attach"
driver embed kb.nsf "$source" "$WORK/object.bin" Obj || fail "embed"
beside=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
other=$(nd new other.nsf --text '$Vortan' Notes --file '$Fonts' "$WORK/otherfonts.cd" --as records | cut -d' ' -f1)
driver copy kb.nsf "$source" Body kb.nsf "$beside" Body || fail "copy into a note of the same database"
driver copy kb.nsf "$source" Body other.nsf "$other" Body || fail "copy into a note of another database"

# Records: every copy walks to its end with the source's records, the link
# by index now a link holding its entry.
# A link by index (0xFF91) becomes a note link (0xFF92), and a resource
# naming its link by index holds it: the 2-byte index gives way to the
# 40-byte entry.
nd records kb.nsf "$source" Body > "$WORK/source.records" || fail "walk the source"
grep -q '^0xFF91 ' "$WORK/source.records" || fail "the source has no link by index"
awk '$1 == "0xFF91" { print "0xFF92", $2 + 38; next }
     $1 == "0xFFF6" && $2 == 46 { print $1, $2 + 38; next } { print }' \
  "$WORK/source.records" > "$WORK/expected.records"
for target in "kb.nsf $beside" "other.nsf $other"; do
  set -- $target
  nd records "$1" "$2" Body > "$WORK/copy.records" || fail "$1: the copy does not walk to its end"
  cmp -s "$WORK/expected.records" "$WORK/copy.records" ||
    fail "$1: the copy's records differ: $(diff "$WORK/expected.records" "$WORK/copy.records" | head -5)"
  items=$(nd items "$1" "$2")
  grep -q ' \$FILE ' <<<"$items" || fail "$1: no \$FILE item in the target: $items"
  grep -q ' \$OBJSTORE ' <<<"$items" || fail "$1: no \$OBJSTORE item in the target: $items"
  rm -f "$WORK/extracted"
  driver extract "$1" "$2" report.txt "$WORK/extracted" || fail "$1: extract the attachment"
  cmp -s "$WORK/report.txt" "$WORK/extracted" || fail "$1: the attachment's bytes differ"
done

# Opened in the web task in MIME editor mode with $VortanForceOpen "Yes", the
# document's HTML field receives the copy.
mime=$(nd new kb.nsf --text '$Vortan' Notes --text '$VortanForceOpen' Yes --text '$VortProperties' 'VortEditor=Java' \
         --text BodyWeb '<p>Browser</p>' --file Body "$WORK/source.cd" --as records \
         --file '$Fonts' "$WORK/fonts.cd" --as records --file '$Links' "$WORK/links.bin" --as raw | cut -d' ' -f1)
nd open kb.nsf "$mime" --task http --print BodyWeb | sed -n 's/^  \(0x\)/\1/p' > "$WORK/web.records"
cmp -s "$WORK/expected.records" "$WORK/web.records" ||
  fail "forced MIME open: the HTML field's records differ: $(diff "$WORK/expected.records" "$WORK/web.records" | head -5)"

# The pages rendered in the web task: the same text and elements.
page() { nd open "$1" "$2" --task http --print BodyWeb | sed -n 's/^BodyWeb text: //p'; }
page kb.nsf "$source" > "$WORK/source.html"
page kb.nsf "$beside" > "$WORK/beside.html"
page other.nsf "$other" > "$WORK/other.html"
verdict=$("$PY" - "$WORK/source.html" "$WORK/beside.html" "$WORK/other.html" <<'PY'
import re, sys, html5lib
def address(page):
    return re.sub(r'/[a-z]+\.nsf/0/[0-9a-f]{32}/', '/DB/0/UNID/', page)
def read(path):
    tree = html5lib.HTMLParser(strict=False, namespaceHTMLElements=False).parse(open(path, 'rb').read())
    elements = [node.tag for node in tree.iter() if isinstance(node.tag, str)]
    text = ' '.join(''.join(tree.itertext()).split())
    return elements, text
source = read(sys.argv[1])
problems = []
if 'Verdana' not in open(sys.argv[1]).read():
    problems.append('the source page names no Verdana face')
if 'Text in face one' not in source[1] or 'The end' not in source[1] or 'table' not in source[0]:
    problems.append('the source page lacks its text or table')
faces = open(sys.argv[1]).read().count('Verdana')
for path in sys.argv[2:]:
    copy = read(path)
    # Face 5 is "Beta" in the other database: the copy's text names Verdana's
    # face there.
    page = open(path).read()
    if page.count('Verdana') != faces or 'Beta' in page:
        problems.append('%s: faces differ' % path)
    if copy[0] != source[0]:
        problems.append('%s: elements differ' % path)
    if copy[1] != source[1]:
        problems.append('%s: text differs' % path)
    # Past the address of its note (database and UNID), each copy's page is
    # the source's, byte for byte: faces, margins, links and the image.
    if address(page) != address(open(sys.argv[1]).read()):
        problems.append('%s: the page differs beyond the note address' % path)
print('; '.join(problems) if problems else 'ok')
PY
)
[ "$verdict" = ok ] || fail "rendered pages: $verdict"

[ "$failures" = 0 ] || exit 1
echo "copies through notesdb: ok"
