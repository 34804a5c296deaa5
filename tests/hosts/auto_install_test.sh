#!/bin/bash
# End to end through notesdb: the auto-install of vortanem. A resource
# database holds a zip file resource and a form; request notes saved as the
# web task unpack the one into the server's HTML folder and copy the other.
# labels: media generate
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
VortanAutoUpdateDB=res.nsf
INI
title_of() { nd text "$1" "$2" '$TITLE' 2>/dev/null; }
count_titled() { nd list "$1" --class 4 | grep -c "title=$2\$"; }
HTML=$WORK/domino/html

# An archive made with Python's zipfile (nested folders, no folder entries,
# stored and deflated, an empty file), and its bytes as file-resource records:
# a header (0x61) with the file's length, then segments (0x60) of data.
make_archive() {
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys, zipfile
kind, archive, records = sys.argv[1], sys.argv[2], sys.argv[3]
with zipfile.ZipFile(archive, 'w') as z:
    if kind == 'editor':
        z.writestr('editor/editor.js', 'var editor = 1;\n' * 500, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr('editor/skins/default/deep/skin.css', b'body{}', compress_type=zipfile.ZIP_STORED)
        z.writestr('editor/images/logo.bin', bytes(range(256)) * 300, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr('editor/empty.txt', b'')
    elif kind == 'bomb':
        # 8 MB of zeros from a few kilobytes.
        z.writestr('bomb/good.txt', b'good')
        z.writestr('bomb/zeros.bin', bytes(8 << 20), compress_type=zipfile.ZIP_DEFLATED)
    elif kind == 'shared':
        z.writestr('shared/00.bin', bytes(1 << 20), compress_type=zipfile.ZIP_DEFLATED)
    elif kind == 'css':
        z.writestr('style.css', b'body{}')
    elif kind == 'twice':
        z.writestr('twice/good.txt', b'good')
        z.writestr('twice/same.txt', b'first')
        z.writestr('twice/same.txt', b'second')
    else:
        z.writestr('evil/good.txt', b'good')
        z.writestr(zipfile.ZipInfo('../../outside.txt'), b'evil')
data = open(archive, 'rb').read()
if kind == 'shared':
    # Forty entries of the directory name one local header and its data.
    end = data.rfind(b'PK\x05\x06')
    size, offset = struct.unpack('<II', data[end + 12:end + 20])
    listing = b''.join(data[offset:offset + size].replace(b'shared/00.bin', b'shared/%02d.bin' % i) for i in range(40))
    data = data[:offset] + listing + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 40, 40, len(listing), offset, 0)
    open(archive, 'wb').write(data)
elif kind == 'css':
    # Not an archive: the bytes of a style sheet.
    data = b'body{}'
out = struct.pack('<HI', 0x0061, 20) + struct.pack('<HI', 0, len(data)) + bytes(8)
for at in range(0, len(data), 10240):
    piece = data[at:at + 10240]
    rec = struct.pack('<HIH', 0x0060, 18 + len(piece), len(piece)) + bytes(10) + piece
    out += rec + (b'\0' if len(rec) % 2 else b'')
open(records, 'wb').write(out)
PY
}

# Whether every entry of the archive stands below the folder byte for byte.
same_tree() {
  python3 - "$1" "$2" <<'PY'
import os, sys, zipfile
archive, folder = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive) as z:
    for name in z.namelist():
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or open(path, 'rb').read() != z.read(name):
            print('differs:', name); sys.exit(1)
PY
}

make_archive editor "$WORK/editor.zip" "$WORK/editor.rec"
for kind in evil bomb twice shared css; do make_archive $kind "$WORK/$kind.zip" "$WORK/$kind.rec" 2> /dev/null; done
nd create res.nsf > /dev/null || fail "create res.nsf"
nd create kb.nsf > /dev/null || fail "create kb.nsf"
nd create bad.nsf > /dev/null || fail "create bad.nsf"
new_doc res.nsf --class 4 --text '$TITLE' 'editor.zip' --text '$Flags' 'g' --list '$Comment' 'Vortan AutoInstall' \
  --file '$FileData' "$WORK/editor.rec" --as records > /dev/null || fail "file resource"
new_doc res.nsf --class 4 --text '$TITLE' 'EditorForm|editform' --text '$Comment' 'vortan autoupdate form' \
  --text Marker first > /dev/null || fail "form"
new_doc res.nsf --class 4 --text '$TITLE' 'Unmarked' > /dev/null || fail "unmarked form"

request() {  # db, title, [extra notes.ini overlay]
  local doc
  doc=$(new_doc "$1" --class "${3:-4}" --text '$TITLE' "$2")
  nd --set "VortanAutoUpdateDB=${4:-res.nsf}" update "$1" "$doc" --task http > /dev/null || fail "update request in $1"
  title_of "$1" "$doc"
}

# ---- A request in another database: files unpacked, the form copied -------
title=$(request kb.nsf 'Vortan AutoUpdate')
[ "$title" = "Vortan AutoUpdate Complete" ] || fail "first request: $title"
same_tree "$WORK/editor.zip" "$HTML" || fail "the HTML folder does not hold the archive's entries"
[ -f "$HTML/editor/empty.txt" ] && [ ! -s "$HTML/editor/empty.txt" ] || fail "the empty entry is not an empty file"
[ "$(count_titled kb.nsf 'EditorForm|editform')" = 1 ] || fail "the form was not copied into kb.nsf"
[ "$(count_titled kb.nsf 'Unmarked')" = 0 ] || fail "an unmarked form was copied"
grep -q "Vortan: Auto installing 'editor.zip' into html directory..." "$LOG" || fail "no install line"
grep -q "Vortan: Finished auto installing 'editor.zip' into html directory." "$LOG" || fail "no finish line"

# ---- A second request finds everything in place ---------------------------
before=$(nd list kb.nsf --class 4 | grep 'EditorForm' | cut -d' ' -f1)
title=$(request kb.nsf 'Vortan AutoUpdate again')
[ "$title" = "Vortan AutoUpdate Complete" ] || fail "second request: $title"
after=$(nd list kb.nsf --class 4 | grep 'EditorForm' | cut -d' ' -f1)
[ "$before" = "$after" ] || fail "without Replace the form was replaced ($before -> $after)"

# ---- Replace mode: the old form goes once the new one is in ----------------
title=$(request kb.nsf 'Vortan AutoUpdate REPLACE')
[ "$title" = "Vortan AutoUpdate Complete" ] || fail "replace request: $title"
after=$(nd list kb.nsf --class 4 | grep 'EditorForm' | cut -d' ' -f1)
[ "$(count_titled kb.nsf 'EditorForm|editform')" = 1 ] || fail "replace mode left $(count_titled kb.nsf 'EditorForm|editform') forms"
[ "$before" != "$after" ] || fail "replace mode kept the old form"

# ---- A request inside the resource database copies nothing onto itself -----
title=$(request res.nsf 'Vortan AutoUpdate Replace')
[ "$title" = "Vortan AutoUpdate Complete" ] || fail "request in the resource database: $title"
[ "$(count_titled res.nsf 'EditorForm|editform')" = 1 ] || fail "the resource database's form was copied or deleted"

# ---- An ordinary note is no request ---------------------------------------
title=$(request kb.nsf 'Vortan AutoUpdate' 1)
[ "$title" = "Vortan AutoUpdate" ] || fail "an ordinary document was taken as a request: $title"

# ---- Above debug level 0 the request's $Body is the install log --------------
python3 - "$WORK/body.rec" <<'PY'
import struct, sys
text = b'before'
rec = b'\x81\x02' + struct.pack('<HH', 0xFF85, 8 + len(text)) + bytes([1, 0, 0, 10]) + text
open(sys.argv[1], 'wb').write(rec)
PY
doc=$(new_doc kb.nsf --class 4 --text '$TITLE' 'Vortan AutoUpdate Replace' --file '$Body' "$WORK/body.rec" --as records)
nd --set VortanDebug=1 update kb.nsf "$doc" --task http > /dev/null || fail "update the logged request"
nd text kb.nsf "$doc" '$Body' > "$WORK/body.txt" 2>/dev/null
grep -q "Vortan: Adding design element 'EditorForm'" "$WORK/body.txt" || fail "the install log lacks the copy: $(cat "$WORK/body.txt")"
grep -q "Vortan: Deleting existing design element 'EditorForm'" "$WORK/body.txt" || fail "the install log lacks the deletion"
[ "$(tr -cd '\000' < "$WORK/body.txt" | wc -c)" = 0 ] || fail "the install log carries NUL characters"

# ---- Hostile archives are refused whole, and again at the next request ----
for kind in evil bomb twice shared; do
  new_doc bad.nsf --class 4 --text '$TITLE' "$kind.zip" --text '$Comment' 'Vortan AutoInstall' \
    --file '$FileData' "$WORK/$kind.rec" --as records > /dev/null || fail "$kind resource"
done
for attempt in first second; do
  : > "$LOG"
  title=$(request kb.nsf 'Vortan AutoUpdate' 4 bad.nsf)
  [ "$title" = "Vortan AutoUpdate Incomplete" ] || fail "the hostile archives' $attempt request: $title"
  for kind in evil bomb twice shared; do
    grep -q "Vortan: Auto Install file resource '$kind.zip' failed during install" "$LOG" ||
      fail "no failure line for $kind.zip at the $attempt request"
    [ -e "$HTML/$kind" ] && fail "$kind.zip left $(find "$HTML/$kind" | head -3) at the $attempt request"
  done
  grep -q "Zip archive refused: entry '../../outside.txt' would be written outside the folder" "$LOG" ||
    fail "no reason for evil.zip"
  grep -q "Zip archive refused: entry 'bomb/zeros.bin' claims 8388608 bytes" "$LOG" || fail "no reason for bomb.zip"
  grep -q "Zip archive refused: it holds more than one entry named 'twice/same.txt'" "$LOG" || fail "no reason for twice.zip"
  grep -q "Zip archive refused: entries 'shared/[0-9]*.bin' and 'shared/[0-9]*.bin' share bytes of the archive" "$LOG" ||
    fail "no reason for shared.zip"
  [ -e "$WORK/domino/outside.txt" ] || [ -e "$WORK/outside.txt" ] && fail "an entry was written outside the HTML folder"
  [ -z "$(find "$HTML" -maxdepth 1 -name '.unzip-*')" ] || fail "the unpack's work folder was left in the HTML folder"
done

# ---- A marked resource with nothing to unpack is no success ---------------
# Each alone in a resource database of its own: no file data, a style sheet,
# bytes that are no archive under an archive's name.
while read -r title data reason; do
  nd create "odd-$title.nsf" > /dev/null || fail "create odd-$title.nsf"
  file=()
  [ "$data" = none ] || file=(--file '$FileData' "$WORK/$data" --as records)
  new_doc "odd-$title.nsf" --class 4 --text '$TITLE' "$title" --text '$Comment' 'Vortan AutoInstall' "${file[@]}" \
    > /dev/null || fail "$title resource"
  : > "$LOG"
  result=$(request kb.nsf 'Vortan AutoUpdate' 4 "odd-$title.nsf")
  [ "$result" = "Vortan AutoUpdate Incomplete" ] || fail "$title: $result"
  grep -q "Vortan: Auto Install file resource '$title' $reason" "$LOG" || fail "$title: no line '$reason'"
  [ -e "$HTML/${title%.zip}" ] && fail "$title was written into the HTML folder"
done <<'CASES'
nodata.zip none has no file data
style.css css.rec is not a zip archive
junk.zip css.rec failed during install
CASES

# ---- A missing resource database ends Incomplete ---------------------------
title=$(request kb.nsf 'Vortan AutoUpdate' 4 none.nsf)
[ "$title" = "Vortan AutoUpdate Incomplete" ] || fail "a missing resource database: $title"
grep -q "Vortan: Auto update resource database 'none.nsf' not found or inaccessible" "$LOG" || fail "no missing line"

if [ "$failures" -ne 0 ]; then
  echo "--- log"; cat "$LOG"
  exit 1
fi
echo "auto-install end to end: all checks passed"
