#!/bin/bash
# A browser edit under ImageHandling='Disk' keeps the document's pictures.
# A document whose Body holds a picture is opened in the web task with the
# pictures on disk, in each form a rendering names their files: in the image
# folder (<unid>_Body_<n>_<offset>.<ext>) or its subfolder, in the
# document's own folder (ImageUNIDAsFolder: <unid>/Body_<n>_<offset>.<ext>)
# or named after the image (ImageUseName: <unid>/<name>), under
# ImageURLDirectory or relative, with or without ResourceFolder. The page
# served is posted back with the picture given another size, pictures of
# other addresses after it and one more paragraph: Body then holds the
# picture's own records as they were (two pictures that share an image name
# and so a file, each its own), sized as the page gives, and no storage link
# in its place. The file is never what decides: one replaced on disk below
# the resource folder still brings back the stored picture. A picture the
# page shows twice is copied twice.
#
# The pictures added, of another document or of names that are none of this
# document's pictures (another offset, item number, item, type, folder or
# image name, or a query), are taken as before: each a storage link that
# names its address. A file below the resource folder that no rendering
# wrote gives its own picture, as before.
# labels: hosts import output
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
need_python

# A 4 x 3 JPEG as the records of a picture between two texts, the image
# named "Straße photo" by its id-name record (the name in LMBCS); twins: that
# picture, then the same one with a comment (other bytes) and the same name;
# the picture as a 4 x 3 bitmap; a GIF file.
JPEG=/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2P/wAARCAADAAQDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAX/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAABQb/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCKALXj/9k=
GIF=R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==
# Also: the picture followed at once by an author's pass-thru or by a link
# (follow_passthru.cd, follow_hotspot.cd), the picture inside a link
# (follow_inlink.cd); two pictures, the first without
# an image name, the second the twin named $1 (follow_pair.cd).
fixtures() {
{ printf '%s\n' "$RECORDS_PY"; cat; } <<'PY' | /usr/bin/python3 - "$JPEG" "$WORK/jpeg.cd" "$WORK/twins.cd" "$WORK/follow_" "$1"
import base64
data = base64.b64decode(sys.argv[1])
name = b'Stra\xe1e photo'
idname = struct.pack('<6H', 0, 0, 0, 0, 0, len(name)) + bytes(10) + name
graphic = bytearray(22)
graphic[18] = 2
def picture(data):
    header = struct.pack('<HHHII', 2, 4, 3, len(data), 1) + bytes(8)
    segment = struct.pack('<HH', len(data), len(data) + (len(data) & 1)) + data
    return record(0x99, bytes(graphic), 'long') + record(0x7D, header, 'long') + record(0x7C, segment, 'long') + \
           record(0xFF7A, idname, 'word')
twin = data[:2] + b'\xff\xfe\x00\x08second' + data[2:]
open(sys.argv[2], 'wb').write(b'\x81\x02' + text(b'Before the picture') + picture(data) + text(b'After the picture'))
open(sys.argv[3], 'wb').write(b'\x81\x02' + text(b'Before the pictures') + picture(data) + text(b'Between them') +
                              picture(twin) + text(b'After the pictures'))
# The picture followed at once by an author's pass-thru stretch, or by a link.
passthru = record(0xFFCC, bytes(4), 'word') + text(b'<b>author</b>') + record(0xFFCD, bytes(4), 'word')
url = b'http://link.example/\0'
link = record(0xFFAD, struct.pack('<HIH', 11, 0x1000, len(url)) + url, 'word') + text(b'the link') + b'\xae\x02'
for name, after in (('passthru', passthru), ('hotspot', link)):
    open(sys.argv[4] + name + '.cd', 'wb').write(b'\x81\x02' + text(b'Before the picture') + picture(data) + after +
                                                 text(b'After the picture'))
# The picture alone inside a link, between the link's brackets.
bracket = lambda kind: kind + b'\x06\x00\x00' + struct.pack('<H', 0xFFAD)
open(sys.argv[4] + 'inlink.cd', 'wb').write(b'\x81\x02' + text(b'Before the picture') + bracket(b'\xdd') +
                                            link[:-len(text(b'the link')) - 2] + picture(data) + b'\xae\x02' +
                                            bracket(b'\xde') + text(b'After the picture'))
# Two pictures, the first without an image name, the second (the twin)
# named as argv[5] says.
def unnamed(data):
    return picture(data)[:-len(record(0xFF7A, idname, 'word'))]
def named(data, name):
    own = struct.pack('<6H', 0, 0, 0, 0, 0, len(name)) + bytes(10) + name
    return unnamed(data) + record(0xFF7A, own, 'word')
open(sys.argv[4] + 'pair.cd', 'wb').write(b'\x81\x02' + text(b'Before the pictures') + unnamed(data) +
                                          text(b'Between them') + named(twin, sys.argv[5].encode()) +
                                          text(b'After the pictures'))
PY
}
fixtures Body_0_0.jpg
picture_body "$WORK/bitmap.cd"
base64 -d <<<"$GIF" > "$WORK/other.gif"

# The records of a Body, one a line: a graphic record with its size, a text
# or a storage link with its text, the bitmap header that follows a storage
# link as such, any other record with its bytes. $1 is
# a document of kb.nsf, or a file of records.
records() {
  /usr/bin/python3 - "$WORK/kb.nsf" "$1" <<'PY'
import os, sqlite3, struct, sys
if os.path.isfile(sys.argv[2]):
    values = [open(sys.argv[2], 'rb').read()]
else:
    db = sqlite3.connect(sys.argv[1])
    values = [bytes(v) for (v,) in db.execute(
        'select value from items where note_id = ? and name = ? order by seq', (int(sys.argv[2], 16), b'Body'))]
previous = None
for value in values:
    at = 0
    while at + 2 <= len(value):
        signature, = struct.unpack_from('<H', value, at)
        high = signature >> 8
        length = struct.unpack_from('<I', value, at + 2)[0] if high == 0 else \
                 struct.unpack_from('<H', value, at + 2)[0] if high == 0xFF else high
        if length < 2 or at + length > len(value):
            break
        rec = value[at:at + length]
        if signature == 0x99:
            print('0x0099 %dx%d' % struct.unpack_from('<HH', rec, 6))
        elif signature == 0x95 and previous == 0xFFC4:
            print('0x0095 (of the storage link)')
        elif signature in (0xFF85, 0xFFC4):
            start = 8 if signature == 0xFF85 else 24
            print('0x%04X %s' % (signature, rec[start:].split(b'\0')[0].decode('latin-1')))
        else:
            print('0x%04X %s' % (signature, rec.hex()))
        previous = signature
        at += length + (length & 1)
PY
}
# The records that hold a picture itself: image header and segments, bitmap
# header, colour table and segments.
picture_of() { grep -E '^0x00(7D|7C|95|96|97) [0-9a-f]'; }

nd create kb.nsf > /dev/null || fail "create kb.nsf"
PICS=$WORK/domino/html/pics
DISK="ImageHandling='Disk' ImageDirectory='pics'"
URL="ImageURLDirectory='/pics' ResourceFolder='pics'"
# The same picture in another document, rendered on disk: its address
# differs from the document's own in the universal id only.
other=$(new_doc kb.nsf --text '$Vortan' Notes --text '$VortProperties' "$DISK" --file Body "$WORK/jpeg.cd" --as records)
nd open kb.nsf "$other" --task http --print BodyWeb > "$WORK/other.out" 2>&1 || fail "open the other document"
other_src=$(grep -o 'src="[^"]*"' "$WORK/other.out" | head -1 | sed 's/^src="//; s/"$//')
[[ $other_src == *_Body_* ]] || fail "the other document's picture has no file: $other_src"

# Each case is a document: its name, its properties, its pictures (jpeg,
# twins or bitmap), how the page's address of the picture changes ("-": not
# at all; "replaced": the path of its file below the resource folder, the
# file replaced by another picture; "unwritten": the path of a file there
# that no rendering wrote, holding that other picture), what the save must
# give for it ("kept": the picture's own records; "file": the picture of the
# file), and the addresses of pictures the page adds after it, each of which
# must give a storage link that names it: the document's own address
# changed by a sed expression, or "another", the other document's picture.
CASES=(
  "default|$DISK|jpeg|-|kept|another s/_\([0-9a-f]*\)\.jpg\$/_\11.jpg/ s/_Body_/_Other_/"
  "urlfolder|$DISK $URL|jpeg|-|kept|s/_0_/_1_/ s#/\([^/]*\)\$#/show?name=/\1#"
  "subfolder|$DISK $URL DefaultSubdirectory='sub'|jpeg|-|kept|"
  "unidfolder|$DISK ImageUNIDAsFolder='Yes'|jpeg|-|kept|s/\.jpg\$/.gif/ s#^[0-9a-f]*/#pictures/#"
  "unidfolderurl|$DISK ImageUNIDAsFolder='Yes' ImageURLDirectory='http://img.example.org/pics'|jpeg|-|kept|"
  "usename|$DISK ImageUseName='Yes'|jpeg|-|kept|"
  "usenameurl|$DISK $URL ImageUseName='Yes'|jpeg|-|kept|s#/[^/]*\$#/other.jpg#"
  "urlquery|$DISK ImageURLDirectory='/show?name='|jpeg|-|kept|s#\$#?x#"
  "useunid|$DISK ImageUNIDAsFolder='Yes' UseUNID='0123456789ABCDEF0123456789abcdef'|jpeg|-|kept|s#^[0-9a-f]*/#$(printf %032d 7)/#"
  "urlencoded|$DISK ImageURLDirectory=' /a b<ü?name='|jpeg|-|kept|"
  "bitmap|$DISK $URL|bitmap|-|kept|"
  "twins|$DISK ImageUseName='Yes'|twins|-|kept|"
  "replaced|$DISK ResourceFolder='pics'|jpeg|replaced|kept|"
  "unwritten|$DISK ResourceFolder='pics'|jpeg|unwritten|file|"
)
GIF_HEX=$(od -An -v -tx1 "$WORK/other.gif" | tr -d ' \n')
for entry in "${CASES[@]}"; do
  IFS='|' read -r name props picture change expect extras <<<"$entry"
  doc=$(new_doc kb.nsf --text '$Vortan' Notes --text '$VortProperties' "$props" --file Body "$WORK/$picture.cd" --as records)
  nd open kb.nsf "$doc" --task http --print BodyWeb > "$WORK/open.out" 2>&1 || fail "$name: open: $(head -c 300 "$WORK/open.out")"
  page=$(sed -n 's/^BodyWeb text: //p' "$WORK/open.out")
  src=$(grep -o '<img src="[^"]*"' <<<"$page" | head -1 | sed 's/^<img src="//; s/"$//')
  [ -n "$src" ] || { fail "$name: the page names no picture: $page"; continue; }
  posted=$src
  if [ $change != - ]; then
    posted=$PICS/$src
    [ $change = unwritten ] && posted=${posted%.jpg}0.jpg
    [ $change = unwritten ] || [ -f "$posted" ] || fail "$name: the rendering wrote no $posted"
    cp "$WORK/other.gif" "$posted"
  fi
  added=() links=
  for extra in $extras; do
    if [ "$extra" = another ]; then added+=("$other_src"); else added+=("$(sed "$extra" <<<"$src")"); fi
    links+="0xFFC4 ${added[-1]}"$'\n'
  done
  # The page as the browser posts it: the picture at another size, the
  # pictures added, one more paragraph.
  post=$(sed 's/ height="[0-9]*"/ height="6"/g; s/ width="[0-9]*"/ width="8"/g' <<<"${page//"$src"/"$posted"}")
  for address in "${added[@]}"; do post+="<img src=\"$address\">"; done
  nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$post<p>One more</p>" \
    > "$WORK/save.out" 2>&1 || { fail "$name: save: $(head -c 300 "$WORK/save.out")"; continue; }
  records "$doc" > "$WORK/saved.txt"
  grep -qx '0xFF85 One more' "$WORK/saved.txt" || fail "$name: the added paragraph is not in Body"
  [ "$(grep '^0xFFC4' "$WORK/saved.txt" | sort)" = "$(printf '%s' "$links" | sort)" ] ||
    fail "$name: storage links: $(grep '^0xFFC4' "$WORK/saved.txt" | tr '\n' ' '), not for: ${added[*]}"
  if [ $expect = kept ]; then
    [ "$(picture_of < "$WORK/saved.txt")" = "$(records "$WORK/$picture.cd" | picture_of)" ] ||
      fail "$name ($posted): Body does not hold the picture's own records:" \
        "$(grep -E '^0x(0099|007D|FFC4) ' "$WORK/saved.txt" | cut -c1-60 | tr '\n' ' ')"
    [ "$(grep -c '^0x0099 8x6$' "$WORK/saved.txt")" = "$(records "$WORK/$picture.cd" | grep -c '^0x0099')" ] ||
      fail "$name: the pictures are not sized as the page gives them: $(grep '^0x0099' "$WORK/saved.txt")"
  else
    [ "$(picture_of < "$WORK/saved.txt" | grep -c "^0x007C .*$GIF_HEX")" = 1 ] &&
      [ "$(picture_of < "$WORK/saved.txt" | grep -c '^0x007C ')" = 1 ] ||
      fail "$name: Body does not hold the file's picture alone: $(picture_of < "$WORK/saved.txt" | cut -c1-60)"
  fi
done

# A picture the page shows twice (copied in the editor) is copied twice from
# its stored records: the second copy is a picture of the document too, not
# a storage link to a file the next rendering may replace. So it is for
# each form of its file's name.
for shown in "default|$DISK" "usename|$DISK ImageUseName='Yes'" "unidfolder|$DISK ImageUNIDAsFolder='Yes'"; do
  IFS='|' read -r name props <<<"$shown"
  name="twice $name"
  doc=$(new_doc kb.nsf --text '$Vortan' Notes --text '$VortProperties' "$props" --file Body "$WORK/jpeg.cd" --as records)
  nd open kb.nsf "$doc" --task http --print BodyWeb > "$WORK/open.out" 2>&1 || fail "$name: open"
  page=$(sed -n 's/^BodyWeb text: //p' "$WORK/open.out")
  img=$(grep -o '<img [^>]*>' <<<"$page" | head -1)
  [ -n "$img" ] || { fail "$name: the page names no picture: $page"; continue; }
  nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$page<p>Again $img</p>" \
    > "$WORK/save.out" 2>&1 || { fail "$name: save: $(head -c 300 "$WORK/save.out")"; continue; }
  records "$doc" > "$WORK/saved.txt"
  grep -q '^0xFFC4' "$WORK/saved.txt" &&
    fail "$name: a copy is a storage link: $(grep '^0xFFC4' "$WORK/saved.txt" | tr '\n' ' ')"
  [ "$(picture_of < "$WORK/saved.txt")" = "$(records "$WORK/jpeg.cd" | picture_of; records "$WORK/jpeg.cd" | picture_of)" ] ||
    fail "$name: Body does not hold the picture twice: $(grep -E '^0x(0099|007D|FFC4) ' "$WORK/saved.txt" | cut -c1-60 | tr '\n' ' ')"
done

# A picture is copied with its own records alone, on disk or in place: the
# pass-thru begin or the link that follows it stays out of the copy, so the
# text a browser posts after the picture is never made pass-thru, and the
# link is not nested in one more of its own at each save. A picture inside a
# link keeps its image name to itself: the link around it takes no anchor of
# that name, so a second unchanged save gives the link's records of the
# first.
for handling in "disk|$DISK" "inline|"; do
  IFS='|' read -r hname props <<<"$handling"
  for follow in passthru hotspot inlink; do
    name="$hname $follow"
    doc=$(new_doc kb.nsf --text '$Vortan' Notes --text '$VortProperties' "$props" --file Body "$WORK/follow_$follow.cd" --as records)
    for save in 1 2; do
      nd open kb.nsf "$doc" --task http --print BodyWeb > "$WORK/open.out" 2>&1 || fail "$name: open"
      page=$(sed -n 's/^BodyWeb text: //p' "$WORK/open.out")
      grep -q '<img ' <<<"$page" || { fail "$name: the page names no picture: $page"; break; }
      post=$page
      [ $follow = passthru ] && post=$(sed 's/\(<img [^>]*>\)/\1\&lt;img src=x onerror=alert(1)\&gt;/' <<<"$page")
      nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$post" \
        > "$WORK/save.out" 2>&1 || { fail "$name: save $save: $(head -c 300 "$WORK/save.out")"; break; }
      records "$doc" > "$WORK/saved.txt"
      [ "$(picture_of < "$WORK/saved.txt")" = "$(records "$WORK/jpeg.cd" | picture_of)" ] ||
        fail "$name: save $save: Body does not hold the picture's own records"
      if [ $follow = passthru ]; then
        ! grep -q '^0xFFCC' "$WORK/saved.txt" ||
          fail "$name: the posted text after the picture is pass-thru: $(grep -A2 '^0xFFCC' "$WORK/saved.txt" | cut -c1-80 | tr '\n' ' ')"
      else
        [ "$(grep -c '^0xFFAD' "$WORK/saved.txt")" = 1 ] ||
          fail "$name: save $save: $(grep -c '^0xFFAD' "$WORK/saved.txt") links where one was"
      fi
      if [ $follow = inlink ]; then
        anchors=$(grep -c '^0xFFCB' "$WORK/saved.txt")
        [ "$anchors" = 0 ] || fail "$name: save $save: the link took the picture's name as $anchors anchors"
        sed -n '/^0x06DD dd060000adff$/,/^0x06DE /p' "$WORK/saved.txt" > "$WORK/link$save.txt"
        [ -s "$WORK/link$save.txt" ] || fail "$name: save $save: Body holds no link"
        [ $save = 1 ] || cmp -s "$WORK/link1.txt" "$WORK/link2.txt" ||
          fail "$name: the second unchanged save changed the link:" \
            "$(diff "$WORK/link1.txt" "$WORK/link2.txt" | cut -c1-80 | tr '\n' ' ')"
      fi
    done
  done
done

# Each picture is known by the one file the rendering wrote for it. Under
# ImageUseName a picture without an image name is written as
# <unid>_Body_<n>_<offset>.jpg, and another picture may be named
# Body_<n>_<offset>.jpg, its file <unid>/Body_<n>_<offset>.jpg: the name the
# first would have in the document's own folder. The user deletes the first
# in the editor and keeps the second: the second is what the save keeps.
# With UseUNID= the id is known beforehand, and the second picture may be
# named as the first's whole file: <id>_Body_<n>_<offset>.jpg, its own file
# <id>/<id>_Body_<n>_<offset>.jpg.
UU=0123456789abcdef0123456789abcdef
for pair in "named|$DISK ImageUseName='Yes'" "wholename|$DISK ImageUseName='Yes' UseUNID='$UU'"; do
  IFS='|' read -r name props <<<"$pair"
  probe=$(new_doc kb.nsf --text '$Vortan' Notes --text '$VortProperties' "$props" --file Body "$WORK/follow_pair.cd" --as records)
  nd open kb.nsf "$probe" --task http --print BodyWeb > "$WORK/open.out" 2>&1 || fail "$name: open the probe"
  first=$(grep -o 'src="[^"]*_Body_[^"]*"' "$WORK/open.out" | head -1 | sed 's/^src="//; s/"$//')
  pair_name=${first#*_}
  [ $name = wholename ] && pair_name=$first
  [[ $pair_name == *Body_0_*.jpg ]] || fail "$name: the unnamed picture's file: $first"
  fixtures "$pair_name"
  doc=$(new_doc kb.nsf --text '$Vortan' Notes --text '$VortProperties' "$props" --file Body "$WORK/follow_pair.cd" --as records)
  nd open kb.nsf "$doc" --task http --print BodyWeb > "$WORK/open.out" 2>&1 || fail "$name: open"
  page=$(sed -n 's/^BodyWeb text: //p' "$WORK/open.out")
  unnamed_src=$(grep -o '<img src="[^"/]*_Body_[^"]*"' <<<"$page" | head -1 | sed 's/^<img src="//; s/"$//')
  grep -q "src=\"[0-9a-f]*/$pair_name\"" <<<"$page" || fail "$name: the named picture's file is not $pair_name: $page"
  post=$(sed "s#<img src=\"$unnamed_src\"[^>]*>##" <<<"$page")
  [ "$post" != "$page" ] || fail "$name: the unnamed picture is not on the page: $page"
  nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$post" \
    > "$WORK/save.out" 2>&1 || fail "$name: save: $(head -c 300 "$WORK/save.out")"
  records "$doc" > "$WORK/saved.txt"
  [ "$(grep '^0x007C ' "$WORK/saved.txt")" = "$(records "$WORK/twins.cd" | grep '^0x007C ' | tail -1)" ] ||
    fail "$name: Body does not hold the named picture alone: $(grep -E '^0x(007C|FFC4) ' "$WORK/saved.txt" | cut -c1-70 | tr '\n' ' ')"
done

finish "pictures on disk after a browser edit"
