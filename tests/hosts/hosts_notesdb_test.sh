#!/bin/bash
# End to end through notesdb: vortanem as an add-in of the "http" and other
# server tasks, vortanapi as the driver of the "notes" task.
# labels: hosts
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
NOTE_HOOK_DRIVERS=$BIN/libvortanapi.so
VortanDebug=2
INI
item() { nd text "$1" "$2" "$3" 2>/dev/null; }
records() { nd records "$1" "$2" "$3" 2>/dev/null; }

# Whether the engine of this build has an operation (exported by the library).
has() { nm -D --defined-only "$BIN/libvortanem.so" | grep -q "$1"; }
ENGINE=1
for symbol in _ZN11ZarnoRTItem14ConnectBackendEjPKci _ZN11ZarnoRTItem13ConvertToHTML \
              _ZN11ZarnoRTItem22ConvertFromHTMLBackend; do
  has "$symbol" || ENGINE=0
done
# A build that renders but cannot import yet changes markers and fields in
# ways neither branch below describes: its conversion results are not checked.
PARTIAL=0
if [ "$ENGINE" = 0 ] && has _ZN11ZarnoRTItem13ConvertToHTML; then PARTIAL=1; fi
# The save from the web needs only the connection and the import; the
# rendering of the HTML field afterwards is checked when it is there.
IMPORT=0
has _ZN11ZarnoRTItem14ConnectBackendEjPKci && has _ZN11ZarnoRTItem22ConvertFromHTMLBackend && IMPORT=1
[ "$ENGINE" = 1 ] || echo "note: the item connection, rendering or HTML import is not in this build;" \
                            "conversion results are not checked, only that documents stay as they were"

# One paragraph of rich text: a paragraph record and a text record (font id:
# face 1, no attributes, colour 0, 10 points).
write_records() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
text = sys.argv[2].encode('ascii')
rec = b'\x81\x02'
body = struct.pack('<BBBB', 1, 0, 0, 10) + text
length = 4 + len(body)
rec += struct.pack('<HH', 0xFF85, length) + body + (b'\x00' if length % 2 else b'')
open(sys.argv[1], 'wb').write(rec)
PY
}
write_records "$WORK/old.cd" "Old rich text"

nd create kb.nsf > /dev/null || fail "create kb.nsf"
nd create '~scratch.nsf' > /dev/null || fail "create ~scratch.nsf"

# ---- Start-up: the version line, served tasks -----------------------------
doc=$(new_doc kb.nsf --text Subject plain)
mark=$(log_mark)
nd open kb.nsf "$doc" --task http > /dev/null || fail "open as http"
log_since "$mark" | grep -q 'Vortan Version 2.1' || fail "no version line in the http task"
mark=$(log_mark)
nd open kb.nsf "$doc" --task amgr > /dev/null || fail "open as amgr"
log_since "$mark" | grep -q 'Vortan Version' && fail "the agent manager is served without VortanServerTasks"
mark=$(log_mark)
nd --set VortanServerTasks=http,amgr open kb.nsf "$doc" --task amgr > /dev/null || fail "open as amgr (listed)"
log_since "$mark" | grep -q 'Vortan Version 2.1' || fail "VortanServerTasks=http,amgr does not serve amgr"
log_since "$mark" | grep -q 'left .* hook registrations' && fail "the add-in left hooks registered at unload"
mark=$(log_mark)
nd open kb.nsf "$doc" --task notes > /dev/null 2>&1 || fail "open as notes"
log_since "$mark" | grep -q "Vortan (client): Loaded into 'Notes' process" || fail "the client driver did not load"

# ---- Open in the web task renders the HTML field and sets the marker ------
doc=$(new_doc kb.nsf --text '$Vortan' Notes --file Body "$WORK/old.cd" --as records)
out=$(nd open kb.nsf "$doc" --task http --print BodyWeb --print '$Vortan' --print '$VortanVersion')
if [ "$ENGINE" = 1 ]; then
  grep -q 'Old rich text' <<<"$out" || fail "open did not render BodyWeb: $out"
  grep -q '^\$Vortan: Web-Server' <<<"$out" || fail "open did not set the marker: $out"
  grep -q '^\$VortanVersion: Vortan Version 2.1' <<<"$out" || fail "open did not write the version: $out"
elif [ "$PARTIAL" = 0 ]; then
  grep -q '^\$Vortan: Notes$' <<<"$out" || fail "open changed the marker without an engine: $out"
fi
# The open changes the note in memory only.
[ "$(item kb.nsf "$doc" '$Vortan')" = "Notes" ] || fail "the open saved the note"

# ---- MIME editor mode, forced open: the HTML field receives a copy ---------
# The copy replaces the HTML field only once it is whole: a rich-text field
# that cannot be read leaves the HTML field as it was (a rendering: one text
# record; a field no rendering wrote would be left out of the opened note).
python3 - "$WORK/bad.raw" "$WORK/rendering.cd" <<'PY'
import struct, sys
open(sys.argv[1], 'wb').write(b'\x01\x00\x81\x02' + struct.pack('<HH', 0xFF85, 200) + b'\x01\x00\x00\x0aab')
text = b'\x01\x00\x00\x0a' + b'<p>Browser</p>'
open(sys.argv[2], 'wb').write(struct.pack('<HH', 0xFF85, 4 + len(text)) + text)
PY
mime=(--text '$Vortan' Notes --text '$VortanForceOpen' Yes --text '$VortProperties' 'VortEditor=Java'
      --file BodyWeb "$WORK/rendering.cd" --as records)
doc=$(new_doc kb.nsf "${mime[@]}" --file Body "$WORK/old.cd" --as records)
out=$(nd open kb.nsf "$doc" --task http --print BodyWeb)
if [ "$ENGINE" = 1 ]; then
  grep -q '^BodyWeb text: Old rich text$' <<<"$out" || fail "forced MIME open did not copy Body into BodyWeb: $out"
fi
doc=$(new_doc kb.nsf "${mime[@]}" --file Body "$WORK/bad.raw" --as raw)
out=$(nd open kb.nsf "$doc" --task http --print BodyWeb)
grep -q '^BodyWeb text: <p>Browser</p>$' <<<"$out" || fail "a failed copy changed BodyWeb: $out"

# ---- Save from the web rebuilds the rich text ------------------------------
doc=$(new_doc kb.nsf --text '$Vortan' Notes --file Body "$WORK/old.cd" --as records)
before=$(records kb.nsf "$doc" Body)
out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web \
        --text BodyWeb '<p>New <b>bold</b> text</p>' --print '$Vortan' --print BodyWeb)
after=$(records kb.nsf "$doc" Body)
if [ "$IMPORT" = 1 ]; then
  grep -q '^\$Vortan: Web-Server' <<<"$out" || fail "web save did not set the marker: $out"
  [ -n "$after" ] && [ "$after" != "$before" ] || fail "web save did not rebuild the rich text: $after"
  if [ "$ENGINE" = 1 ]; then
    grep -q 'bold' <<<"$out" && ! grep -qx 'BodyWeb: <p>New <b>bold</b> text</p>' <<<"$out" ||
      fail "web save did not render BodyWeb again: $out"
  else
    grep -qx 'BodyWeb: <p>New <b>bold</b> text</p>' <<<"$out" || fail "web save changed BodyWeb without rendering: $out"
  fi
else
  [ "$after" = "$before" ] || fail "the rich text changed without an engine"
  grep -q '^\$Vortan: Web$' <<<"$out" || fail "web save changed the marker without an engine: $out"
fi

# ---- PassthruHTML=Yes marks the rendered field as pass-thru HTML -----------
if [ "$ENGINE" = 1 ]; then
  doc=$(new_doc kb.nsf --text '$Vortan' Notes --text '$VortProperties' 'PassthruHTML=Yes' \
          --file Body "$WORK/old.cd" --as records)
  mark=$(log_mark)
  nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb '<p>Marked</p>' > /dev/null ||
    fail "pass-thru save"
  log_since "$mark" | grep -q 'pass-thru HTML marking is not available' && fail "the pass-thru marking is missing"
  web=$(records kb.nsf "$doc" BodyWeb)
  [ "$(grep -ci 'htmlbegin\|ffcc' <<<"$web")" = 1 ] && [ "$(grep -ci 'htmlend\|ffcd' <<<"$web")" = 1 ] ||
    fail "BodyWeb does not carry one pass-thru begin and end: $web"
fi

# ---- A disabled document and a "~" database are left alone -----------------
for db in kb.nsf '~scratch.nsf'; do
  if [ "$db" = kb.nsf ]; then marker=(); else marker=(--text '$Vortan' Web); fi
  doc=$(new_doc "$db" "${marker[@]}" --file Body "$WORK/old.cd" --as records --text BodyWeb '<p>Browser</p>')
  before=$(records "$db" "$doc" Body)
  out=$(nd update "$db" "$doc" --task http --text Subject touched --print '$Vortan' --print BodyWeb)
  [ "$(records "$db" "$doc" Body)" = "$before" ] || fail "$db: the rich text of a disabled document changed"
  grep -q '^BodyWeb: <p>Browser</p>$' <<<"$out" || fail "$db: the HTML of a disabled document changed: $out"
  out=$(nd open "$db" "$doc" --task http --print BodyWeb --print '$Vortan')
  grep -q '^BodyWeb: <p>Browser</p>$' <<<"$out" || fail "$db: open touched a disabled document: $out"
done

# ---- A corrupt HTML field keeps the old rich text --------------------------
# A save marked "Web" whose HTML field is missing, or holds what the import
# does not read, keeps the rich text. In the web task a field of any type
# may be what a browser posted: such a save is refused, nothing written. In
# the client, and with no field at all, it is written with the marker "Web",
# under which the web task renders the document from its rich text.
for entry in "http --number BodyWeb 12" "notes --number BodyWeb 12" "http --remove BodyWeb"; do
  read -r task corrupt <<<"$entry"
  doc=$(new_doc kb.nsf --text '$Vortan' Notes --file Body "$WORK/old.cd" --as records)
  before=$(records kb.nsf "$doc" Body)
  mark=$(log_mark)
  out=$(nd update kb.nsf "$doc" --task "$task" --text '$Vortan' Web $corrupt --print '$Vortan' 2>&1)
  [ "$(records kb.nsf "$doc" Body)" = "$before" ] || fail "$entry: the rich text was replaced"
  if [ "$task $corrupt" = "http --number BodyWeb 12" ]; then
    grep -q 'update note: status 3076: Invalid argument' <<<"$out" || fail "$entry: the save was not refused: $out"
    [ "$(item kb.nsf "$doc" '$Vortan')" = Notes ] || fail "$entry: the refused save was written"
    log_since "$mark" | grep -q "'BodyWeb' holds a number, which is no HTML the import reads into 'Body'; the save is refused" ||
      fail "$entry: the refusal was not logged: $(log_since "$mark")"
    continue
  fi
  grep -q '^\$Vortan: Web$' <<<"$out" || fail "$entry: the marker changed: $out"
  log_since "$mark" | grep -q "could not be imported into 'Body'; the document keeps its rich text" ||
    fail "$entry: the failure was not logged"
done

# ---- The client: open imports a "Web" document, save renders ---------------
doc=$(new_doc kb.nsf --text '$Vortan' Web --file Body "$WORK/old.cd" --as records \
        --text BodyWeb '<p>From the <i>browser</i></p>')
out=$(nd open kb.nsf "$doc" --task notes --print '$Vortan' --print BodyWeb 2>/dev/null)
if [ "$ENGINE" = 1 ]; then
  grep -q '^\$Vortan: Notes-Client' <<<"$out" || fail "client open did not set the marker: $out"
else
  grep -q '^\$Vortan: Web$' <<<"$out" || fail "client open changed the marker without an engine: $out"
fi
doc=$(new_doc kb.nsf --text '$Vortan' Notes --file Body "$WORK/old.cd" --as records)
out=$(nd update kb.nsf "$doc" --task notes --text Subject edited --print '$Vortan' --print BodyWeb 2>/dev/null)
if [ "$ENGINE" = 1 ]; then
  grep -q '^\$Vortan: Notes-Client' <<<"$out" || fail "client save did not set the marker: $out"
  grep -q 'Old rich text' <<<"$out" || fail "client save did not render BodyWeb: $out"
fi
# A «Web-Server» marker outside the web task never brings the old HTML back.
doc=$(new_doc kb.nsf --text '$Vortan' Web-Server --file Body "$WORK/old.cd" --as records \
        --text BodyWeb '<p>Stale</p>')
before=$(records kb.nsf "$doc" Body)
nd update kb.nsf "$doc" --task notes --text Subject edited > /dev/null 2>&1
[ "$(records kb.nsf "$doc" Body)" = "$before" ] || fail "a client save imported the HTML of an earlier web save"

# ---- Every hook event reaches the conversion --------------------------------
# Each event gets a fresh document: a save changes the marker it is judged by.
for how in "open DOC --task http --extended" "open UNID --task http" \
           "update DOC --task http --event 102" "update DOC --task server"; do
  doc=$(new_doc kb.nsf --text '$Vortan' Notes --file Body "$WORK/old.cd" --as records)
  unid=$(nd list kb.nsf | awk -v id="$doc" '$1 == id { print $2 }')
  how=${how/DOC/kb.nsf $doc}
  how=${how/UNID/kb.nsf $unid}
  mark=$(log_mark)
  nd $how > /dev/null || fail "$how"
  [ "$PARTIAL" = 1 ] || log_since "$mark" | grep -q 'ConnectBackend to Body' ||
    fail "$how: the hook did not reach the conversion"
done

# ---- "Image=auto" takes the first attachment's name, kept to 138 characters
long=$(printf 'n%.0s' $(seq 1 200)).png
printf 'data' > "$WORK/$long"
printf 'data' > "$WORK/a.png"
for name in a.png "$long"; do
  # A pair without an HTML field is not converted, so the marker stays as
  # the icon step left it.
  doc=$(new_doc kb.nsf --text '$Vortan' Image=auto --list '$VortanFlds' Body --list '$VortanFldsH' '')
  nd attach kb.nsf "$doc" "$WORK/$name" > /dev/null || fail "attach $name"
  nd update kb.nsf "$doc" --task http > /dev/null || fail "update Image=auto"
  marker=$(item kb.nsf "$doc" '$Vortan')
  expected="Image=$name"
  expected=${expected:0:138}
  [ "$marker" = "$expected" ] || fail "Image=auto with $name gave '$marker'"
done

# ---- "File=" adds the captioned icon of the file as "icon.gif" -------------
doc=$(new_doc kb.nsf --text '$Vortan' File=report.pdf --list '$VortanFlds' Body --list '$VortanFldsH' '')
nd update kb.nsf "$doc" --task http > /dev/null || fail "update File="
nd items kb.nsf "$doc" | grep -q ' \$FILE ' || fail "File=report.pdf attached no icon"
if command -v identify > /dev/null; then
  "$(command -v python3)" - "$WORK/kb.nsf" "$WORK/icon.gif" <<'PY' || fail "no GIF object stored for icon.gif"
import sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("select data from objects").fetchall()
gifs = [bytes(r[0]) for r in rows if bytes(r[0]).startswith(b"GIF89a")]
open(sys.argv[2], "wb").write(gifs[-1] if gifs else b"")
sys.exit(0 if gifs else 1)
PY
  identify "$WORK/icon.gif" > /dev/null 2>&1 || fail "identify cannot read the attached icon.gif"
fi

# ---- "File=" draws the database's own icon of the file when it has one ------
# The image resources: "custom/fileicon/pdf.gif" (a picture 60 pixels high)
# and "mine.gif" (80 pixels high), each stored as the records of one GIF.
if command -v convert > /dev/null && command -v identify > /dev/null; then
  # Stores the GIF file $2 as the image resource named $1.
  store_gif_resource() {
    python3 - "$2" "$WORK/resource.cd" <<'PY'
import struct, sys
gif = open(sys.argv[1], 'rb').read()
width, height = struct.unpack('<HH', gif[6:10])
def rec(sig, body):
    total = 6 + len(body)
    return struct.pack('<HI', sig, total) + body + (b'\x00' if total % 2 else b'')
graphic = bytearray(22); graphic[18] = 2
header = struct.pack('<HHHII', 1, width, height, len(gif), 1) + bytes(8)
padded = len(gif) + (len(gif) & 1)
segment = struct.pack('<HH', len(gif), padded) + gif
open(sys.argv[2], 'wb').write(rec(0x99, bytes(graphic)) + rec(0x7D, header) + rec(0x7C, segment))
PY
    nd new kb.nsf --class 4 --text '$TITLE' "$1" --text '$Flags' 34CiQP --file '$ImageData' "$WORK/resource.cd" \
      --as records > /dev/null || fail "store the image resource $1"
  }
  # The height of the GIF object stored last (the newest "icon.gif").
  last_icon_height() {
    python3 - "$WORK/kb.nsf" "$WORK/icon.gif" <<'PY'
import sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("select data from objects").fetchall()
gifs = [bytes(r[0]) for r in rows if bytes(r[0]).startswith(b"GIF89a")]
open(sys.argv[2], "wb").write(gifs[-1] if gifs else b"")
PY
    identify -format '%h' "$WORK/icon.gif" 2>/dev/null || echo 0
  }
  convert -size 40x60 xc:red "$WORK/pdf-icon.gif" && store_gif_resource custom/fileicon/pdf.gif "$WORK/pdf-icon.gif"
  convert -size 40x80 xc:blue "$WORK/mine-icon.gif" && store_gif_resource mine.gif "$WORK/mine-icon.gif"
  check_file_icon() {  # properties, file name, lowest height, highest height, what
    doc=$(new_doc kb.nsf --text '$Vortan' "File=$2" --text '$VortProperties' "$1" \
            --list '$VortanFlds' Body --list '$VortanFldsH' '')
    nd update kb.nsf "$doc" --task http > /dev/null || fail "update File=$2 ($5)"
    nd items kb.nsf "$doc" | grep -q ' \$FILE ' || fail "File=$2 attached no icon ($5)"
    height=$(last_icon_height)
    { [ "$height" -ge "$3" ] && [ "$height" -le "$4" ]; } || fail "File=$2 ($5): icon $height pixels high"
  }
  check_file_icon "" report.pdf 61 200 "custom icon of the extension"
  check_file_icon "FileIcon='mine.gif'" report.pdf 81 200 "FileIcon= resource"
  check_file_icon "FileIcon='nothere.gif'" report.pdf 1 59 "FileIcon= resource missing: the built-in icon"
  check_file_icon "" report.txt 1 59 "no custom icon of the extension"
fi

# ---- Update flags with bit 15 set are left alone ---------------------------
doc=$(new_doc kb.nsf --text '$Vortan' Notes --file Body "$WORK/old.cd" --as records)
for event in 47 102; do
  mark=$(log_mark)
  out=$(nd update kb.nsf "$doc" --task http --event $event --flags 32768 --print '$Vortan' --print BodyWeb)
  grep -q '^\$Vortan: Notes$' <<<"$out" || fail "an update with bit 15 was converted: $out"
  grep -q '^BodyWeb: (absent)' <<<"$out" || fail "an update with bit 15 was rendered: $out"
  log_since "$mark" | grep -q 'ConnectBackend' && fail "event $event with bit 15 reached the conversion"
done

if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$LOG"
  exit 1
fi
echo "hosts end to end: all checks passed"
