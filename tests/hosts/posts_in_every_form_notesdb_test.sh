#!/bin/bash
# A post in any form never reaches the readers of the web task unconverted.
#
# Saves: the browser (or another program) may post the HTML field as text, a
# text list, rich text or a MIME part. In the web task each counts as a
# post: a save that cannot convert it is refused, nothing is written, and
# its status is one the platform gives words to for the cause: the
# rich-text field posted as text (3107, no fault of the server at all), a
# picture folder that cannot be made, a file standing in its place (3084,
# under markers of every kind), the HTML parser missing for a save that
# imports (3095, also for a MIME editor's message; 3076 for a MIME part in
# the HTML field, which the import does not read). A MIME message posted in
# the rich-text field is a post too, whatever the marker and with the HTML
# field left out: it cannot be made rich text without the parser (3095).
# Without a fault the post of each form is rendered over.
#
# Opens: a document stored with a marker the web task's open passes over
# («Web-Server», «Notes-Client», ..., and the «Image=» or «File=» of a
# document that shows a picture or a file) is served as stored only where its
# HTML field is what a rendering writes. A field no rendering wrote (text, a
# text list, a MIME part, rich text of other records) is rendered from the
# rich text in the opened note, or left out when that fails or a MIME editor
# is served; the marker, the rest of the opened note and everything stored
# stay as they were. Fields the engine rendered, also cut into many items,
# are served as stored.
#
# Chromium loads every page the web task then serves: no handler of a post
# runs.
# labels: hosts import
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
need_browser
need_python
REFUSER=$BIN/libvortan_test_unloadable.so
[ -f "$REFUSER" ] || { echo "FAIL: $REFUSER is not built"; exit 1; }

# "Old rich text" as records, and its rendering as the web task stores it
# (the text as pass-thru HTML); the post of a case as text, as rich text (a
# paragraph, then the post as pass-thru HTML) and as a MIME message.
/usr/bin/python3 - "$WORK/old.cd" "$WORK/rendering.cd" <<'PY'
import struct, sys
def record(signature, payload):
    return struct.pack('<HH', signature, 4 + len(payload)) + payload + (b'\0' if len(payload) & 1 else b'')
font = b'\x01\x00\x00\x0a'
open(sys.argv[1], 'wb').write(b'\x81\x02' + record(0xFF85, font + b'Old rich text'))
open(sys.argv[2], 'wb').write(record(0xFFCC, bytes(4)) + record(0xFF85, font + b'<p>Old rich text</p>') +
                              record(0xFFCD, bytes(4)))
PY
picture_body "$WORK/picture.cd"
post_of() { printf '<p>Posted</p><img src=x onerror=document.body.dataset.%s=1>' "$1"; }
# The item options that post `post_of $1` into BodyWeb in the form $2.
posted_field() {
  local post
  post=$(post_of "$1")
  case $2 in
    text) printf '%s\0' --text BodyWeb "$post" ;;
    list) printf '%s\0' --remove BodyWeb --list BodyWeb '<p>First</p>' --list BodyWeb "$post" ;;
    rich)
      /usr/bin/python3 - "$post" "$WORK/$1.cd" <<'PY'
import struct, sys
def record(signature, payload):
    return struct.pack('<HH', signature, 4 + len(payload)) + payload + (b'\0' if len(payload) & 1 else b'')
text = b'\x01\x00\x00\x0a' + sys.argv[1].encode()
open(sys.argv[2], 'wb').write(b'\x81\x02' + record(0xFFCC, bytes(4)) + record(0xFF85, text) + record(0xFFCD, bytes(4)))
PY
      printf '%s\0' --file BodyWeb "$WORK/$1.cd" --as records ;;
    mime|editor|editorbare|bodymime)
      printf 'From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n%s\r\n' \
        "$post" > "$WORK/$1.eml"
      # A MIME editor posts the rich-text field; so may any program, and
      # leave the HTML field out.
      local field=Body
      [ "$2" = mime ] && field=BodyWeb
      printf '%s\0' --file "$field" "$WORK/$1.eml" --as mime
      [ "$2" = editor ] || [ "$2" = mime ] || printf '%s\0' --remove BodyWeb ;;
  esac
}
# A document as the web task stores it: the rich text in $1, the document's
# own properties $2 ("-" for none), its rendering and the marker it leaves.
rendered_doc() {
  local fields=(--text '$Vortan' Notes-Server --file Body "$1" --as records
                --file BodyWeb "$WORK/rendering.cd" --as records)
  [ "$2" = - ] || fields+=(--text '$VortProperties' "$2")
  new_doc kb.nsf "${fields[@]}"
}
# notesdb with the HTML parser made unloadable, as a missing file would be.
without_parser() { LD_PRELOAD=$REFUSER VORTAN_TEST_UNLOADABLE=libtidy nd "$@"; }
PICS="ImageHandling='Disk' ImageDirectory='pics'"
FORMS="text list rich mime"
pages=

nd create kb.nsf > /dev/null || fail "create kb.nsf"
# Pictures cannot be written: a file stands where their folder is to be made.
mkdir -p "$WORK/domino/html"
echo 'not a folder' > "$WORK/domino/html/pics"

# ---- Saves -------------------------------------------------------------------
# Each case: its name, the form of the HTML field, the fault, the marker
# posted and the status of the refusal ("0": the save is written). Faults:
# textbody, the rich-text field posted as text; pics, the document renders
# a picture into a folder a file stands in; parser, the HTML parser cannot
# be loaded; none.
CASES=()
for form in $FORMS; do
  CASES+=("textbody$form $form textbody Web-Server 3107" "none$form $form none Web-Server 0")
  parser=3095
  [ $form = mime ] && parser=3076
  CASES+=("parser$form $form parser Web $parser")
done
# A MIME editor's post in the rich-text field needs the parser too, also
# under the marker its form kept and with no HTML field (editorbare), and so
# does such a post of another program (bodymime).
CASES+=("parsereditor editor parser Web 3095" "parsereditorbare editorbare parser Web-Server 3095"
        "parserbodymime bodymime parser Notes 3095" "noneeditorbare editorbare none Web-Server 0")
# Markers of every kind the web task's save renders under.
CASES+=("picstext text pics Web-Server 3084" "picslist list pics Notes- 3084" "picsrich rich pics Webby 3084")
for marker in web-server WEB- Notes-Server Notes; do
  CASES+=("picsmime$(tr -dc 'a-zA-Z' <<<"$marker" | tr 'A-Z' 'a-z') mime pics $marker 3084")
done
declare -A docs befores
for entry in "${CASES[@]}"; do
  read -r name form fault marker status <<<"$entry"
  if [ $fault = pics ]; then docs[$name]=$(rendered_doc "$WORK/picture.cd" "$PICS")
  elif [ $form = editor ] || [ $form = editorbare ]; then docs[$name]=$(rendered_doc "$WORK/old.cd" "VortEditor='Java'")
  else docs[$name]=$(rendered_doc "$WORK/old.cd" -); fi
  [ "$status" = 0 ] || befores[$name]=$(stored "${docs[$name]}")
done
for entry in "${CASES[@]}"; do
  read -r name form fault marker status <<<"$entry"
  doc=${docs[$name]}
  mapfile -d '' post < <(posted_field "$name" "$form")
  [ $fault = textbody ] && post+=(--text Body 'Old rich text')
  save=(nd update kb.nsf "$doc" --task http --text '$Vortan' "$marker" "${post[@]}")
  [ $fault = parser ] && save[0]=without_parser
  mark=$(log_mark)
  if [ "$status" = 0 ]; then
    "${save[@]}" > "$WORK/save.out" 2>&1 || fail "$name: the save failed: $(head -c 300 "$WORK/save.out")"
    nd records kb.nsf "$doc" BodyWeb > /dev/null 2>&1 || fail "$name: the post was not rendered over"
  else
    check_refused_save "$name" "$doc" "${befores[$name]}" "$mark" "${save[@]}"
    words=$(sed -n "s/^.*update note: status $status: //p" "$WORK/save.err")
    [ -n "$words" ] && [ "$words" != "Status $status" ] ||
      fail "$name: not refused with $status and its words: $(cat "$WORK/save.err")"
    log_since "$mark" | grep -q "the save is refused and the stored document stays as it was.*: $words$" ||
      fail "$name: the refusal's line does not give its cause in words: $(log_since "$mark")"
  fi
  page=$(served "$doc" "$name")
  grep -q 'onerror' <<<"$page" && fail "$name: the reader gets the post: ${page:0:200}"
  pages+="<div id=\"$name\">$page</div>"
  # The rich-text field as the web task serves it: a MIME message as stored,
  # or as the MIME editor is given it.
  case $form in
    editor*|bodymime)
      nd open kb.nsf "$doc" --task http --print-mime Body > "$WORK/body.out" 2>&1
      grep -q 'onerror' "$WORK/body.out" && fail "$name: the reader gets the post in Body: $(head -c 300 "$WORK/body.out")" ;;
  esac
done

# ---- Opens -------------------------------------------------------------------
# Documents stored as another program or a replica leaves them (no hook
# sees it): a marker the open passes over, an HTML field of each form that
# no rendering wrote. Each is rendered from the rich text, the marker stays.
# Such a field is left out when it is not rendered: the rendering fails (the
# picture folder; also when $VortanForceOpen has the open convert whatever
# the marker says), or a MIME editor is given the rich-text field.
OPENS=()
declare -A opened
for form in $FORMS; do
  for marker in Web-Server Notes-Client Image=pic.gif File=doc.txt; do
    name="open$form$(tr -dc 'a-zA-Z' <<<"$marker" | tr 'A-Z' 'a-z')"
    mapfile -d '' post < <(posted_field "$name" "$form")
    opened[$name]=$(new_doc kb.nsf --text '$Vortan' "$marker" --file Body "$WORK/old.cd" --as records "${post[@]}")
    OPENS+=("$name $marker")
  done
done
for name in leftpics leftforced leftmime; do
  fields=(--text '$Vortan' Notes-Server --file Body "$WORK/picture.cd" --as records --text '$VortProperties' "$PICS")
  case $name in
    leftforced) fields+=(--text '$VortanForceOpen' x) ;;
    leftmime) fields=(--text '$Vortan' Web-Server --file Body "$WORK/old.cd" --as records
                      --text '$VortProperties' "VortEditor='Java'") ;;
  esac
  mapfile -d '' post < <(posted_field "$name" mime)
  opened[$name]=$(new_doc kb.nsf "${fields[@]}" "${post[@]}")
  OPENS+=("$name -")
done
# An HTML field of two items, stored by another program: the first as a
# rendering writes one, the second a paragraph and the post. Every item is
# judged, not only the first.
/usr/bin/python3 - "$(post_of opensplit)" "$WORK/split.cd" <<'PY'
import struct, sys
def record(signature, payload):
    return struct.pack('<HH', signature, 4 + len(payload)) + payload + (b'\0' if len(payload) & 1 else b'')
def text(words):
    return record(0xFF85, b'\x01\x00\x00\x0a' + words)
# The records of more than one item (an item holds at most 49,022 bytes of them).
rendering = record(0xFFCC, bytes(4)) + text(b'<p>' + b'x' * 5000 + b'</p>') * 10 + record(0xFFCD, bytes(4))
post = b'\x81\x02' + record(0xFFCC, bytes(4)) + text(sys.argv[1].encode()) + record(0xFFCD, bytes(4))
open(sys.argv[2], 'wb').write(rendering + post)
PY
opened[opensplit]=$(new_doc kb.nsf --text '$Vortan' Web-Server --file Body "$WORK/old.cd" --as records \
                    --file BodyWeb "$WORK/split.cd" --as records)
[ "$(nd items kb.nsf "${opened[opensplit]}" | grep -c ' BodyWeb ')" -ge 2 ] || fail "opensplit: BodyWeb is one item"
OPENS+=("opensplit Web-Server")
# What is stored of each, as `stored` gives it of one, in one reading.
stored_all() {
  /usr/bin/python3 - "$WORK/kb.nsf" "${opened[@]}" <<'PY'
import hashlib, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for doc in sys.argv[2:]:
    note = int(doc, 16)
    row = db.execute('select sequence from notes where note_id = ?', (note,)).fetchone()
    items = hashlib.sha256()
    for name, kind, flags, value in db.execute(
            'select name, type, flags, value from items where note_id = ? order by seq', (note,)):
        items.update(bytes(name) + b'|%d|%d|' % (kind, flags) + bytes(value) + b'\n')
    print(doc, row, items.hexdigest())
PY
}
before=$(stored_all)
LEFT_OUT="'BodyWeb' holds no rendering of the rich text and is left out of the opened document"
for entry in "${OPENS[@]}"; do
  read -r name marker <<<"$entry"
  mark=$(log_mark)
  page=$(served "${opened[$name]}" "$name")
  grep -q 'onerror' <<<"$page" && fail "$name: the reader gets the post: ${page:0:200}"
  if [ "$marker" = - ]; then
    grep -q '^BodyWeb: (absent)' "$WORK/open.out" || fail "$name: the field is not left out: $(cat "$WORK/open.out")"
    log_since "$mark" | grep -qF "$LEFT_OUT" || fail "$name: the log does not say it is left out: $(log_since "$mark")"
  else
    grep -q 'Old rich text' <<<"$page" || fail "$name: the field is not rendered from the rich text: ${page:0:200}"
    grep -qx "\$Vortan: $marker" "$WORK/open.out" || fail "$name: the open changed the marker: $(cat "$WORK/open.out")"
    grep -qx '\$V2AttachmentOptions: (absent)' "$WORK/open.out" ||
      fail "$name: the open changed the attachments' options: $(cat "$WORK/open.out")"
    log_since "$mark" | grep -q "'BodyWeb' holds .*, no rendering of 'Body'; it is not served as it stands" ||
      fail "$name: the open does not log the field: $(log_since "$mark")"
  fi
  pages+="<div id=\"$name\">$page</div>"
done
[ "$(stored_all)" = "$before" ] || fail "an open wrote its document"
# Fields the engine rendered are served as stored, with no rendering: a
# rendering the import of a long page cuts into several items, one written
# as a single record (CreateRTItem='No'), the client's.
/usr/bin/python3 -c "print('<p>' + ' '.join('word%d <b>bold</b>' % i for i in range(1000)) + '</p>')" > "$WORK/long.html"
for name in long single client; do
  fields=(--text '$Vortan' Notes --file Body "$WORK/old.cd" --as records)
  save=(nd update kb.nsf)
  case $name in
    long) post=(--text '$Vortan' Web --file BodyWeb "$WORK/long.html") ;;
    single) fields+=(--text '$VortProperties' "CreateRTItem='No'") post=() ;;
    client) save=(nd --set NOTE_HOOK_DRIVERS="$BIN/libvortanapi.so" update kb.nsf) post=() ;;
  esac
  task=http
  [ $name = client ] && task=notes
  doc=$(new_doc kb.nsf "${fields[@]}")
  "${save[@]}" "$doc" --task $task "${post[@]}" > /dev/null 2>&1 || fail "$name: the save failed"
  mark=$(log_mark)
  nd open kb.nsf "$doc" --task http --print '$Vortan' > "$WORK/open.out" 2>&1
  log_since "$mark" | grep -q 'not served as it stands' && fail "$name: a rendering is taken for a field no rendering wrote"
  [ $name = long ] && [ "$(nd items kb.nsf "$doc" | grep -c ' BodyWeb ')" -lt 2 ] && fail "long: the rendering is one item"
  grep -qx "\$Vortan: $([ $name = client ] && echo Notes-Client || echo '.*-Server')" "$WORK/open.out" ||
    fail "$name: no conversion's marker: $(cat "$WORK/open.out")"
done

# The readers' pages, and beside them the bare post.
post_of control > "$WORK/control.html"
check_no_handler_ran "$pages" "$WORK/control.html" 'Old rich text'

finish "posts in every form, saved and opened in the web task" 60
