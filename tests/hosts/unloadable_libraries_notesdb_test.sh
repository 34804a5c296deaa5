#!/bin/bash
# A server on which a library the engine opens on first use cannot be loaded
# stays up. Without the picture library every picture of a rendering, an
# import or a drawn file icon is left out, logged with the library's name
# (never as "not a picture"), and the rest is written. Without the HTML parser
# an import is refused, logged with the parser's name, and the document keeps
# its rich text. A library preloaded into notesdb makes the one named refuse
# to load, as a missing file would.
# labels: hosts generate import output
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
need_python
REFUSER=$BIN/libvortan_test_unloadable.so
[ -f "$REFUSER" ] || { echo "FAIL: $REFUSER is not built"; exit 1; }
# notesdb with every library whose file name holds $1 made unloadable.
without() {
  local refused=$1
  shift
  LD_PRELOAD=$REFUSER VORTAN_TEST_UNLOADABLE=$refused nd "$@"
}
PICTURES='the picture library libMagickCore[^ ]* could not be loaded; the picture is left out'
# The log of one step holds the picture library's line and no "not a picture".
picture_lines() {
  grep -q "$PICTURES" "$LOG" || fail "$1: no log line names the picture library: $(cat "$LOG")"
  grep -q 'not a picture' "$LOG" && fail "$1: a picture left out for the library is logged as not a picture"
}
nd create kb.nsf > /dev/null || fail "create kb.nsf"

# ---- Rendering a stored bitmap ---------------------------------------------
# Text, a 4 x 3 bitmap of one colour (header, colour table, one run code) and
# text again, as records of the Body item.
picture_body "$WORK/bitmap.cd"
# name | properties | what the rendering of the picture holds | its print
render_cases=(
  "on disk|ImageHandling='Disk'|<img |--print BodyWeb"
  "in a MIME message|VortEditor='Java'|Content-Type: image/gif|--print-mime Body"
)
for entry in "${render_cases[@]}"; do
  IFS='|' read -r name properties picture print <<<"$entry"
  doc=$(nd new kb.nsf --text '$Vortan' Notes --text '$VortProperties' "$properties" \
        --file Body "$WORK/bitmap.cd" --as records | cut -d' ' -f1)
  # With the library the bitmap is rendered: the case reaches the picture.
  nd open kb.nsf "$doc" --task http $print > "$WORK/out.txt" 2>&1 || fail "$name: open: $(cat "$WORK/out.txt")"
  grep -q "$picture" "$WORK/out.txt" || fail "$name: the bitmap is not rendered with the library: $(cat "$WORK/out.txt")"
  : > "$LOG"
  without MagickCore open kb.nsf "$doc" --task http $print > "$WORK/out.txt" 2>&1
  status=$?
  [ $status = 0 ] || fail "$name: the open without the picture library ended with $status: $(head -c 300 "$WORK/out.txt")"
  grep -q 'Before the picture' "$WORK/out.txt" && grep -q 'After the picture' "$WORK/out.txt" ||
    fail "$name: the text around the picture is not written: $(cat "$WORK/out.txt")"
  grep -q "$picture" "$WORK/out.txt" && fail "$name: a picture is written without the picture library"
  picture_lines "$name"
done

# ---- Imports: pictures carried with the HTML, an attachment's icon ---------
GIF=R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==
IMAGE=0x007D
# A note the image view lists under "plain", with a file and no icon.
nd new-view kb.nsf '$VTIV' --select 'Form = "ImageNote"' --key Key > /dev/null || fail "create the image view"
printf 'the text' > "$WORK/notes.txt"
carrier=$(nd new kb.nsf --text Form ImageNote --text Key plain | cut -d' ' -f1)
nd attach kb.nsf "$carrier" "$WORK/notes.txt" > /dev/null || fail "attach notes.txt"
# name | HTML | a record the imported Body holds (the document had no Body)
import_cases=(
  "pictures carried with the HTML|<p>before<img src=\"data:image/gif;base64,$GIF\">after</p><p>x<img src=\"data:image/gif;base64,AAAAAAAAAAAAAAAA\">y</p>|0xFF85"
  "a link through the image view|<p>before <a href=\"/kb.nsf/\$VTIV/plain/\$File/notes.txt\">Notes</a> after</p>|0xFFA9"
)
for entry in "${import_cases[@]}"; do
  IFS='|' read -r name html kept <<<"$entry"
  doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
  : > "$LOG"
  without MagickCore update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$html" > "$WORK/out.txt" 2>&1
  status=$?
  [ $status = 0 ] || fail "$name: the save without the picture library ended with $status: $(head -c 300 "$WORK/out.txt")"
  nd records kb.nsf "$doc" Body > "$WORK/records.txt" 2>&1
  grep -q "^$kept " "$WORK/records.txt" || fail "$name: the import did not write the rest: $(cat "$WORK/records.txt")"
  grep -q "^$IMAGE " "$WORK/records.txt" && fail "$name: a picture is imported without the picture library"
  picture_lines "$name"
done

# ---- The captioned icon of a file ("File=" saves) ----------------------------
# Drawn on the database's own icon of the type (the image resource
# "custom/fileicon/pdf.gif", a GIF of 1 x 1) or on the built-in icon: neither
# can be drawn, and the log does not say that the built-in one is.
python3 - "$GIF" "$WORK/resource.cd" <<'PY'
import base64, struct, sys
gif = base64.b64decode(sys.argv[1])
def record(signature, payload):
    return struct.pack('<HI', signature, 6 + len(payload)) + payload + (b'\0' if len(payload) & 1 else b'')
graphic = bytearray(22)
graphic[18] = 2
header = struct.pack('<HHHII', 1, 1, 1, len(gif), 1) + bytes(8)
segment = struct.pack('<HH', len(gif), len(gif) + (len(gif) & 1)) + gif
open(sys.argv[2], 'wb').write(record(0x99, bytes(graphic)) + record(0x7D, header) + record(0x7C, segment))
PY
nd new kb.nsf --class 4 --text '$TITLE' custom/fileicon/pdf.gif --text '$Flags' 34CiQP \
  --file '$ImageData' "$WORK/resource.cd" --as records > /dev/null || fail "store the icon of .pdf files"
for file in report.pdf report.txt; do
  doc=$(nd new kb.nsf --text '$Vortan' "File=$file" --list '$VortanFlds' Body --list '$VortanFldsH' '' | cut -d' ' -f1)
  : > "$LOG"
  without MagickCore update kb.nsf "$doc" --task http > "$WORK/out.txt" 2>&1 ||
    fail "File=$file: the save without the picture library failed: $(head -c 300 "$WORK/out.txt")"
  picture_lines "the file icon of $file"
  grep -q 'built-in icon is drawn' "$LOG" && fail "File=$file: the log says the built-in icon is drawn"
done

# ---- The HTML parser ---------------------------------------------------------
doc=$(nd new kb.nsf --text '$Vortan' Notes --file Body "$WORK/bitmap.cd" --as records | cut -d' ' -f1)
: > "$LOG"
without libtidy update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb '<p>New text</p>' \
  > "$WORK/out.txt" 2>&1
status=$?
# The post cannot be imported: the save is refused and the stored document
# stays as it was.
[ $status != 0 ] || fail "the save without the HTML parser was not refused: $(head -c 300 "$WORK/out.txt")"
grep -q 'the save is refused' "$LOG" || fail "no log line says the save is refused: $(cat "$LOG")"
nd text kb.nsf "$doc" BodyWeb 2>/dev/null | grep -q 'New text' && fail "the refused post was stored"
grep -q 'the HTML parser libtidy[^ ]* could not be loaded; not imported' "$LOG" ||
  fail "no log line names the HTML parser: $(cat "$LOG")"
nd records kb.nsf "$doc" Body | grep -q '^0x0095 ' || fail "the document lost its rich text"

if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$LOG"
  exit 1
fi
echo "libraries that cannot be loaded: all checks passed"
