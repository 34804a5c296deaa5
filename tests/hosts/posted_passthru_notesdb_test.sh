#!/bin/bash
# Pass-thru HTML a browser posts in the rich-text field never reaches readers
# as markup. A web save whose Body holds pass-thru marks the stored document
# did not hold (a new document counts as changed) keeps the text between
# them as text, whatever the marker and whatever the post does with the HTML
# field (text, a text list, rich text as a rendering leaves it, left out):
# the save is written, Body holds no pass-thru mark and keeps the text, and
# the page the web task then serves runs no handler in Chromium.
#
# What stays: pass-thru an author stored with the client renders as markup
# after a web save that leaves Body as stored (a save of another field), and
# with notes.ini VortanAllowPassthruHTML=1 posted pass-thru stays pass-thru.
# labels: hosts
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
need_browser
need_python

rich_records "$WORK/old.cd" '<p>Old rich text</p>'
rich_records "$WORK/edited.cd" '<p>Edited in the browser</p>' rendering

nd create kb.nsf > /dev/null || fail "create kb.nsf"

# ---- Posts: markers x forms of the HTML field ----------------------------
# A stored document as the web task leaves it (its rendering, the marker), or
# none ("new"); the post gives Body with pass-thru, the marker, and BodyWeb
# as text, a text list, rich text or not at all. Only the exact "Web" with an
# HTML field imports it and replaces Body; every other save renders Body.
pages=
for marker in Web-Server Notes-Server Notes Web new; do
  for form in text list rich absent; do
    name="$(tr -dc 'a-zA-Z' <<<"$marker" | tr 'A-Z' 'a-z')$form"
    post=(--text '$Vortan' "${marker/new/Notes}")
    case $form in
      text) post+=(--text BodyWeb '<p>Edited in the browser</p>') ;;
      list) post+=(--remove BodyWeb --list BodyWeb '<p>Edited</p>' --list BodyWeb '<p>in the browser</p>') ;;
      rich) post+=(--file BodyWeb "$WORK/edited.cd" --as records) ;;
      absent) post+=(--remove BodyWeb) ;;
    esac
    rich_records "$WORK/$name.cd" "$(handler "$name")"
    post+=(--file Body "$WORK/$name.cd" --as records)
    if [ "$marker" = new ]; then
      doc=$(new_doc kb.nsf)
    else
      doc=$(new_doc kb.nsf --text '$Vortan' Web-Server --file Body "$WORK/old.cd" --as records)
    fi
    nd update kb.nsf "$doc" --task http "${post[@]}" --print Body > "$WORK/save.out" 2>&1 ||
      { fail "$name: the save was refused: $(head -c 300 "$WORK/save.out")"; continue; }
    has_passthru "$(cat "$WORK/save.out")" && fail "$name: Body keeps the posted pass-thru HTML: $(cat "$WORK/save.out")"
    body=$(sed -n 's/^Body text: //p' "$WORK/save.out")
    if [ "$marker" != Web ] || [ $form = absent ]; then
      grep -qF "$(handler "$name")" <<<"$body" || fail "$name: Body lost the posted text: $body"
    fi
    page=$(served "$doc" "$name")
    [ -n "$page" ] || fail "$name: nothing served"
    pages+="<div id=\"$name\">$page</div>"
  done
done
# Pass-thru inside a table cell and inside a link, as an import under the
# setting makes it, posted in Body of another document.
doc=$(new_doc kb.nsf)
nd --set VortanAllowPassthruHTML=1 update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb \
  "<table><tr><td>Hello <span class=\"NotesPassthruHTML\">$(handler nestedcell | sed 's/</\&lt;/;s/>/\&gt;/')</span></td>
   <td><a href=\"http://example.org/\">link <span class=\"NotesPassthruHTML\">&lt;b&gt;y&lt;/b&gt;</span></a></td></tr></table>" \
  > "$WORK/save.out" 2>&1 || fail "nested: the save under the setting failed: $(head -c 300 "$WORK/save.out")"
/usr/bin/python3 - "$WORK/kb.nsf" "$doc" "$WORK/nested.raw" <<'PY'
import sqlite3, struct, sys
db = sqlite3.connect(sys.argv[1])
kind, value = db.execute("select type, value from items where note_id = ? and name = cast('Body' as blob) order by seq",
                         (int(sys.argv[2], 16),)).fetchone()
open(sys.argv[3], 'wb').write(struct.pack('<H', kind) + bytes(value))
PY
has_passthru "$(nd records kb.nsf "$doc" Body)" || fail "nested: the fixture holds no pass-thru"
doc=$(new_doc kb.nsf --text '$Vortan' Notes-Server --file Body "$WORK/old.cd" --as records)
nd update kb.nsf "$doc" --task http --file Body "$WORK/nested.raw" --as raw --print Body > "$WORK/save.out" 2>&1 ||
  fail "nested: the save was refused: $(head -c 300 "$WORK/save.out")"
has_passthru "$(cat "$WORK/save.out")" && fail "nested: Body keeps the posted pass-thru HTML"
pages+="<div id=\"nested\">$(served "$doc" nested)</div>"

# Posts that put pass-thru where a later save would find Body as stored: a
# save whose marker enables nothing (the add-in passes over it) followed by
# one that enables the document; a pair list posted without Body followed by
# a save with the pair list as it was. What no save of the engine judged,
# and what a post took out of the pairs, is the browser's all the same.
rich_records "$WORK/later.cd" "$(handler nomarker)"
doc=$(new_doc kb.nsf)
nd update kb.nsf "$doc" --task http --file Body "$WORK/later.cd" --as records > /dev/null 2>&1
nd update kb.nsf "$doc" --task http --text '$Vortan' Web-Server --print Body > "$WORK/save.out" 2>&1 ||
  fail "nomarker: the save was refused: $(head -c 300 "$WORK/save.out")"
has_passthru "$(cat "$WORK/save.out")" && fail "nomarker: Body keeps the posted pass-thru HTML"
pages+="<div id=\"nomarker\">$(served "$doc" nomarker)</div>"
rich_records "$WORK/later.cd" "$(handler pairlist)"
doc=$(new_doc kb.nsf --text '$Vortan' Web-Server --file Body "$WORK/old.cd" --as records)
nd update kb.nsf "$doc" --task http --text '$VortanFlds' Other --text '$VortanFldsH' OtherWeb \
  --file Body "$WORK/later.cd" --as records > /dev/null 2>&1
nd update kb.nsf "$doc" --task http --remove '$VortanFlds' --remove '$VortanFldsH' --text Subject later \
  --print Body > "$WORK/save.out" 2>&1 || fail "pairlist: the save was refused: $(head -c 300 "$WORK/save.out")"
has_passthru "$(cat "$WORK/save.out")" && fail "pairlist: Body keeps the posted pass-thru HTML"
pages+="<div id=\"pairlist\">$(served "$doc" pairlist)</div>"
# A document whose Body is its own HTML field, posted with pass-thru in Body
# and the marker "Web": the import asked for is made in place, by a MIME
# editor (which keeps the rich text it is given, so its pass-thru goes too)
# and by the plain editor (which reads Body's text as HTML, marks or none,
# and replaces Body with what it makes of it). Either way the stored Body
# holds no pass-thru mark, the marker says the import was made, and a later
# rendering of Body (a save that pairs it with BodyWeb) runs no handler in
# what the web task then serves. Each case: its name and the document's own
# property string ("-" for none).
for entry in "mimeown VortEditor='Java'" "plainown -"; do
  read -r name own <<<"$entry"
  fields=(--text '$Vortan' Web-Server --text '$VortanFlds' Body --text '$VortanFldsH' Body)
  [ "$own" = - ] || fields+=(--text '$VortProperties' "$own")
  doc=$(new_doc kb.nsf "${fields[@]}" --file Body "$WORK/old.cd" --as records)
  rich_records "$WORK/$name.cd" "$(handler "$name")"
  nd update kb.nsf "$doc" --task http --text '$Vortan' Web --file Body "$WORK/$name.cd" --as records \
    --print '$Vortan' > "$WORK/save.out" 2>&1 ||
    { fail "$name: the save was refused: $(head -c 300 "$WORK/save.out")"; continue; }
  records=$(nd records kb.nsf "$doc" Body)
  has_passthru "$records" && fail "$name: Body keeps the posted pass-thru HTML: $(tr "\n" " " <<<"$records")"
  marker=$(sed -n 's/^\$Vortan: //p' "$WORK/save.out")
  [ "$marker" = Web-Server ] || fail "$name: the marker is '$marker', not Web-Server"
  nd update kb.nsf "$doc" --task http --remove '$VortanFlds' --remove '$VortanFldsH' --text '$Vortan' Notes \
    > "$WORK/render.out" 2>&1 || fail "$name: the rendering's save was refused: $(head -c 300 "$WORK/render.out")"
  page=$(served "$doc" "$name")
  [ -n "$page" ] || fail "$name: nothing served"
  pages+="<div id=\"$name\">$page</div>"
done

# What the import copies from Body (the pictures a page names by the files a
# rendering wrote for them) is the stored document's: a picture posted in
# Body beside the page that names its file is not taken, for a stored
# document and for a new one. The file name of the posted picture is that
# of the same records rendered for another document.
DISK="ImageHandling='Disk' ImageDirectory='pics'"
picture_body "$WORK/picture.cd"
reference=$(new_doc kb.nsf --text '$Vortan' Notes --text '$VortProperties' "$DISK" --file Body "$WORK/picture.cd" --as records)
suffix=$(served "$reference" reference | grep -o '_Body_0_[0-9a-f]*\.gif' | head -1)
[ -n "$suffix" ] || fail "reference: no picture file served"
for name in storedpicture newpicture; do
  if [ $name = storedpicture ]; then
    read -r doc unid < <(nd new kb.nsf --text '$Vortan' Notes --text '$VortProperties' "$DISK" \
                         --file Body "$WORK/old.cd" --as records)
  else
    read -r doc unid < <(nd new kb.nsf --text '$VortProperties' "$DISK")
  fi
  unid=$(tr 'A-F' 'a-f' <<<"$unid")
  nd update kb.nsf "$doc" --task http --text '$Vortan' Web --file Body "$WORK/picture.cd" --as records \
    --text BodyWeb "<p>Edited <img src=\"$unid$suffix\"> here</p>" --print Body > "$WORK/save.out" 2>&1 ||
    fail "$name: the save was refused: $(head -c 300 "$WORK/save.out")"
  records=$(cat "$WORK/save.out")
  grep -qE '^ *0x009[67] ' <<<"$records" && fail "$name: the posted picture was copied: $records"
  grep -q '^ *0xFFC4 ' <<<"$records" || fail "$name: the address is not kept as a link: $records"
done
# The stored Body the import reads is put back whole: a long Body, stored in
# several items with the picture in the last, posted changed (with pass-thru)
# beside a page that names the file a rendering wrote for that picture. The
# picture's own records come back, not a link to its file, and the next
# rendering writes the picture's file again.
PICS=$WORK/domino/html/pics
picture_body "$WORK/longpicture.cd" 60000
rich_records "$WORK/longpost.cd" "$(handler longpicture)"
doc=$(new_doc kb.nsf --text '$Vortan' Notes --text '$VortProperties' "$DISK" --file Body "$WORK/longpicture.cd" --as records)
src=$(served "$doc" longpicture | grep -o '<img src="[^"]*"' | head -1 | sed 's/^<img src="//; s/"$//')
# The picture's file names the item it is in: not the first.
[[ $src == *_Body_[1-9]_* ]] || fail "longpicture: the picture's file does not name a later item: '$src'"
nd update kb.nsf "$doc" --task http --text '$Vortan' Web --file Body "$WORK/longpost.cd" --as records \
  --text BodyWeb "<p>Edited <img src=\"$src\"> here</p>" > "$WORK/save.out" 2>&1 ||
  fail "longpicture: the save was refused: $(head -c 300 "$WORK/save.out")"
records=$(nd records kb.nsf "$doc" Body)
pictures=$(grep -E '^ *0x(0099|009[5-7]|FFC4) ' <<<"$records" | tr '\n' ' ')
grep -qE '^ *0x0096 ' <<<"$records" || fail "longpicture: Body lost the picture: $pictures"
grep -q '^ *0xFFC4 ' <<<"$records" && fail "longpicture: the picture became a link to its file: $pictures"
rm -rf "$PICS"
nd update kb.nsf "$doc" --task http --text '$Vortan' Notes > "$WORK/render.out" 2>&1 ||
  fail "longpicture: the rendering's save was refused: $(head -c 300 "$WORK/render.out")"
page=$(served "$doc" longpicture)
rendered=$(grep -o '<img src="[^"]*"' <<<"$page" | head -1 | sed 's/^<img src="//; s/"$//')
[ -n "$rendered" ] && [ -f "$PICS/$rendered" ] ||
  fail "longpicture: the rendering wrote no file of the picture: '$rendered' in $page"
pages+="<div id=\"longpicture\">$page</div>"

# ---- What stays ------------------------------------------------------------
# An author's pass-thru, stored by the client, and a web save of another
# field: Body is left as stored and its pass-thru renders as markup.
rich_records "$WORK/author.cd" '<b class="author">Author</b>'
doc=$(new_doc kb.nsf --text '$Vortan' Notes-Client --file Body "$WORK/author.cd" --as records)
nd update kb.nsf "$doc" --task http --text Subject 'Another field' --print Body > "$WORK/save.out" 2>&1 ||
  fail "author: the save was refused: $(head -c 300 "$WORK/save.out")"
has_passthru "$(cat "$WORK/save.out")" || fail "author: the author's pass-thru was taken out"
page=$(served "$doc" author)
grep -qF '<b class="author">Author</b>' <<<"$page" || fail "author: the author's pass-thru is not served as markup: $page"
# With the setting at 1 a post keeps its pass-thru.
rich_records "$WORK/allowed.cd" '<b class="allowed">Allowed</b>'
doc=$(new_doc kb.nsf --text '$Vortan' Web-Server --file Body "$WORK/old.cd" --as records)
nd --set VortanAllowPassthruHTML=1 update kb.nsf "$doc" --task http --file Body "$WORK/allowed.cd" --as records \
  --print Body > "$WORK/save.out" 2>&1 || fail "allowed: the save was refused: $(head -c 300 "$WORK/save.out")"
has_passthru "$(cat "$WORK/save.out")" || fail "allowed: the pass-thru was taken out under the setting"
page=$(served "$doc" allowed)
grep -qF '<b class="allowed">Allowed</b>' <<<"$page" || fail "allowed: the pass-thru is not served as markup: $page"

handler control > "$WORK/control.html"
check_no_handler_ran "$pages" "$WORK/control.html" 'Hello'

finish "pass-thru HTML posted in the rich-text field stays text"
