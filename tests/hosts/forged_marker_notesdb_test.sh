#!/bin/bash
# The marker is a field the browser posts like the HTML field. Whatever
# marker a post carries (a «Web-Server» or «Web-Client» as an import leaves
# it, any other "Web...", the "Notes" markers, an "Image=" or "File=" marker,
# any other text, an emptied one or one of another type), the web task's save stores in the HTML field a rendering
# of the rich text, never the post: the rich text is kept as it was, each
# save renders once, and the marker stays a web marker when it was one. A
# save that cannot render over a posted HTML field (a rich-text field that is
# text, a document's Overwrite='No', also on a MIME editor's import) is
# refused and nothing is written, as is a post that empties the marker and
# leaves no pair to render, which would store the document without one: the
# next post is rendered over. A save that leaves the HTML field alone
# (a form without it) stores the same HTML as before. Chromium loads every
# stored field and what readers of the web task get: no handler of a post
# runs.
# labels: hosts
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
VortanDebug=2
INI
need_browser
need_python

# What is stored of a document, byte for byte (the stand-in's tables): the
# items named Body, the values of those named BodyWeb (a rendering keeps
# the flags of the item it replaces), and the whole document with its row's
# sequence, as three words.
stored() {
  /usr/bin/python3 - "$WORK/kb.nsf" "$1" <<'PY'
import hashlib, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
note = int(sys.argv[2], 16)
row = db.execute('select sequence from notes where note_id = ?', (note,)).fetchone()
body, html, whole = hashlib.sha256(), hashlib.sha256(), hashlib.sha256(repr(row).encode())
for item, kind, flags, value in db.execute(
        'select name, type, flags, value from items where note_id = ? order by seq', (note,)):
    line = bytes(item) + b'|%d|%d|' % (kind, flags) + bytes(value) + b'\n'
    whole.update(line)
    if bytes(item).lower() == b'body': body.update(line)
    if bytes(item).lower() == b'bodyweb': html.update(b'%d|' % kind + bytes(value) + b'\n')
print(body.hexdigest()[:16], html.hexdigest()[:16], whole.hexdigest()[:16])
PY
}
# The HTML field as printed after a save or an open (a text, or the text of
# a rich-text field marked pass-thru), and the marker.
html_of() { sed -n 's/^BodyWeb text: //p; s/^BodyWeb: //p' "$1"; }
marker_of() { sed -n 's/^\$Vortan: //p' "$1"; }
# The HTML field a reader of the web task gets: the note opened there.
reader_page() {
  nd open kb.nsf "$1" --task http --print BodyWeb > "$WORK/open.out" 2>&1 || fail "$2: open: $(cat "$WORK/open.out")"
  html_of "$WORK/open.out"
}
# The post of a case: a handler that marks the reader's page with its name.
post_of() { printf '<p>Posted</p><img src=x onerror=document.body.dataset.%s=1>' "$1"; }
# A MIME message whose HTML part is the text given.
mime_of() {
  printf 'From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n%s\r\n' "$1" > "$2"
}
# Renderings of the pair since a mark of the log (VortanDebug=2 names each).
renderings() { log_since "$1" | grep -c 'ConvertToHTML Body to BodyWeb$'; }

# The save just made ($WORK/save.out) left the marker $2, and the web task
# serves no handler of a post ($3) to a reader of document $doc; the stored
# field and the reader's page join the pages Chromium loads.
served_clean() {
  [ "$(marker_of "$WORK/save.out")" = "$2" ] || fail "$1: the marker is '$(marker_of "$WORK/save.out")', not $2"
  page=$(reader_page "$doc" "$1")
  grep -q 'onerror' <<<"$page" && fail "$1: the reader gets $3: ${page:0:200}"
  pages+="<div id=\"$1-stored\">$saved</div><div id=\"$1-read\">$page</div>"
}

nd create kb.nsf > /dev/null || fail "create kb.nsf"
# What a browser saved and the web task imported: a table, a link, bold.
IMPORTED='<p>Old <b>rich</b> text</p><table><tr><td>cell</td></tr></table><p><a href="http://example.org/">link</a></p>'
mime_of "$IMPORTED" "$WORK/imported.eml"
# A document as a browser's save through the web task left it, with the
# document's own property string when one is given: a MIME editor (Java)
# posts the message in the rich-text field, any other the HTML field.
imported_doc() {
  local fields=(--text Subject Old --text '$Vortan' Web) posted=(--text '$Vortan' Web) doc
  case ${1:-} in
    *Java*) fields+=(--text '$VortProperties' "$1" --file Body "$WORK/imported.eml" --as mime) ;;
    ?*) fields+=(--text '$VortProperties' "$1") ;;
  esac
  case ${1:-} in *Java*) ;; *) posted+=(--text BodyWeb "$IMPORTED") ;; esac
  doc=$(new_doc kb.nsf "${fields[@]}")
  nd update kb.nsf "$doc" --task http "${posted[@]}" > /dev/null || fail "the import of the document's first save failed"
  echo "$doc"
}

pages=
# Each case: its name, the marker the post carries and the document's own
# property string ("-" for none). The post holds BodyWeb with a handler that
# marks the reader's page with the case's name.
CASES=(
  "webserver Web-Server -"
  "webclient Web-Client -"
  "webx Webx -"
  "lowerweb web-server -"
  "notes Notes -"
  "notesserver Notes-Server -"
  "notesclient Notes-Client -"
  "image Image=photo.png -"
  "file File=report.pdf -"
  "other Yes -"
  "mimeweb Web-Server VortEditor='Java'"
)
for entry in "${CASES[@]}"; do
  read -r name marker own <<<"$entry"
  [ "$own" = - ] && own=
  doc=$(imported_doc "$own")
  read -r body html _ <<<"$(stored "$doc")"
  mark=$(log_mark)
  nd update kb.nsf "$doc" --task http --text '$Vortan' "$marker" --text BodyWeb "$(post_of "$name")" \
    --print BodyWeb --print '$Vortan' > "$WORK/save.out" 2>&1 || fail "$name: the save failed: $(cat "$WORK/save.out")"
  saved=$(html_of "$WORK/save.out")
  grep -q 'onerror\|Posted' <<<"$saved" && fail "$name: the post was stored: ${saved:0:200}"
  grep -q 'Old.*rich.*text' <<<"$saved" || fail "$name: the HTML field is no rendering of the rich text: ${saved:0:200}"
  read -r body2 html2 _ <<<"$(stored "$doc")"
  [ "$body2" = "$body" ] || fail "$name: the rich text changed"
  [ "$html2" = "$html" ] || fail "$name: the HTML field is not the rendering the document had"
  [ "$(renderings "$mark")" = 1 ] || fail "$name: $(renderings "$mark") renderings for one save"
  expected=Notes-Server
  case $marker in [Ww]eb*) expected=Web-Server ;; esac
  served_clean "$name" "$expected" "the post"
done

# A post that empties the marker, gives it another type or leads a list of
# values with an empty one enables nothing of itself, yet the document is
# stored with a marker: the HTML field is rendered from the rich text all the
# same. A document stored without a marker that enables it stays untouched.
for name in emptied number emptylist; do
  case $name in
    emptied) posted=(--text '$Vortan' '') ;;
    number) posted=(--number '$Vortan' 1) ;;
    emptylist) posted=(--text '$Vortan' '' --list '$Vortan' Web) ;;
  esac
  doc=$(imported_doc)
  read -r body html _ <<<"$(stored "$doc")"
  nd update kb.nsf "$doc" --task http "${posted[@]}" --text BodyWeb "$(post_of "$name")" --print BodyWeb \
    --print '$Vortan' > "$WORK/save.out" 2>&1 || fail "$name: the save failed: $(cat "$WORK/save.out")"
  saved=$(html_of "$WORK/save.out")
  grep -q 'onerror\|Posted' <<<"$saved" && fail "$name: the post was stored: ${saved:0:200}"
  read -r body2 html2 _ <<<"$(stored "$doc")"
  [ "$body2" = "$body" ] || fail "$name: the rich text changed"
  [ "$html2" = "$html" ] || fail "$name: the HTML field is not the rendering the document had"
  served_clean "$name" Notes-Server "the post"
done
doc=$(new_doc kb.nsf --text '$Vortan' '' --text BodyWeb '<p>Own</p>')
nd update kb.nsf "$doc" --task http --text BodyWeb '<p>Own <i>page</i></p>' --print BodyWeb --print '$Vortan' \
  > "$WORK/save.out" 2>&1 || fail "unmarked: the save failed: $(cat "$WORK/save.out")"
[ "$(html_of "$WORK/save.out")" = '<p>Own <i>page</i></p>' ] ||
  fail "unmarked: a document no marker enables was converted: $(html_of "$WORK/save.out")"

# A save from a form without the HTML field: the same HTML is stored, the
# rich text kept, the marker stays, one rendering.
doc=$(imported_doc)
read -r body html _ <<<"$(stored "$doc")"
mark=$(log_mark)
nd update kb.nsf "$doc" --task http --text Subject New --print '$Vortan' > "$WORK/save.out" 2>&1 ||
  fail "benign: the save failed: $(cat "$WORK/save.out")"
read -r body2 html2 _ <<<"$(stored "$doc")"
[ "$html2" = "$html" ] || fail "benign: the HTML field changed"
[ "$body2" = "$body" ] || fail "benign: the rich text changed"
[ "$(marker_of "$WORK/save.out")" = Web-Server ] || fail "benign: the marker is '$(marker_of "$WORK/save.out")'"
[ "$(renderings "$mark")" = 1 ] || fail "benign: $(renderings "$mark") renderings for one save"

# Saves that cannot render over the posted HTML field are refused: a
# rich-text field that is a text item, a document that asks not to
# overwrite its fields (also when a MIME editor's message is imported).
/usr/bin/python3 - "$WORK/old.cd" <<'PY'
import struct, sys
text = b'Old rich text'
body = struct.pack('<BBBB', 1, 0, 0, 10) + text
rec = b'\x81\x02' + struct.pack('<HH', 0xFF85, 4 + len(body)) + body + (b'\x00' if len(body) % 2 else b'')
open(sys.argv[1], 'wb').write(rec)
PY
mime_of '<p>Posted</p>' "$WORK/post.eml"
# Each case: its name, the marker posted, the rich-text field (records, a
# text item or the MIME message posted) and the document's own properties.
REFUSED=(
  "textbody Web-Server text -"
  "notesoverwrite Notes-Server rich Overwrite='No'"
  "weboverwrite Web-Server rich Overwrite='No'"
  "mimeoverwrite Web mime VortEditor='Java' Overwrite='No'"
)
for entry in "${REFUSED[@]}"; do
  read -r name marker body own <<<"$entry"
  [ "$own" = - ] && own=
  fields=(--text '$Vortan' Notes-Server --text BodyWeb '<p>Earlier rendering</p>')
  [ -n "$own" ] && fields+=(--text '$VortProperties' "$own")
  case $body in
    rich) fields+=(--file Body "$WORK/old.cd" --as records) ;;
    text) fields+=(--text Body 'Old rich text') ;;
    mime) fields+=(--file Body "$WORK/post.eml" --as mime) ;;
  esac
  doc=$(new_doc kb.nsf "${fields[@]}")
  before=$(stored "$doc")
  mark=$(log_mark)
  check_refused_save "$name" "$doc" "$before" "$mark" \
    nd update kb.nsf "$doc" --task http --text '$Vortan' "$marker" --text BodyWeb "$(post_of "$name")"
  page=$(reader_page "$doc" "$name")
  grep -q 'onerror' <<<"$page" && fail "$name: the reader gets the post: ${page:0:200}"
done

# A post that empties the marker and leaves nothing to render (BodyWeb
# removed, Body as text, which no rendering reads): no rendering writes a
# marker again, and, written, the document would be stored with none and its
# next post stored and served as it came. It is refused ("Invalid argument",
# with words) and nothing is written. The document keeps its marker, so the
# next post of the emptied marker, with a handler in BodyWeb, is rendered
# over from the rich text.
for stored_marker in Notes-Server Web-Server; do
  name=unrendered$(tr -dc 'a-z' <<<"${stored_marker,,}")
  doc=$(new_doc kb.nsf --text '$Vortan' "$stored_marker" --text BodyWeb '<p>Earlier rendering</p>' \
        --file Body "$WORK/old.cd" --as records)
  before=$(stored "$doc")
  mark=$(log_mark)
  check_refused_save "$name" "$doc" "$before" "$mark" \
    nd update kb.nsf "$doc" --task http --text '$Vortan' '' --remove BodyWeb --text Body 'Posted as text'
  grep -q 'update note: status 3076: Invalid argument' "$WORK/save.err" ||
    fail "$name: not refused as an invalid argument: $(cat "$WORK/save.err")"
  log_since "$mark" | grep -q 'the posted marker enables nothing and no rendering replaced it; the save is refused' ||
    fail "$name: the refusal does not give its cause: $(log_since "$mark")"
  nd update kb.nsf "$doc" --task http --text '$Vortan' '' --text BodyWeb "$(post_of "$name")" --print BodyWeb \
    --print '$Vortan' > "$WORK/save.out" 2>&1 || fail "$name: the next save failed: $(cat "$WORK/save.out")"
  saved=$(html_of "$WORK/save.out")
  grep -q 'onerror\|Posted' <<<"$saved" && fail "$name: the next post was stored: ${saved:0:200}"
  grep -q 'Old rich text' <<<"$saved" || fail "$name: the HTML field is no rendering of the rich text: ${saved:0:200}"
  served_clean "$name" Notes-Server "the next post"
done

# Every stored field and reader's page, and beside them the bare post.
post_of control > "$WORK/control.html"
check_no_handler_ran "$pages" "$WORK/control.html" 'cell'

finish "forged markers of web saves end to end"
