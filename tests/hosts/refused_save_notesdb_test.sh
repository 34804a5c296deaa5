#!/bin/bash
# A browser's post that is not imported never reaches readers. A save whose
# import fails (here: a page of 1,025 tables of 64 columns, more
# paragraph-definition ids than there are; any sender can post it), or whose
# rich-text field cannot take the import, is refused, in the web task and in
# the client: notesdb reports the status, the stored document is not written
# at all, and the log and the client's user are told. A document an earlier
# version stored with the browser's HTML and the marker still "Web" is
# rendered from its rich text when the web task opens it. Chromium loads what
# readers then get: no handler of a post runs.
# labels: hosts
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
NOTE_HOOK_DRIVERS=$BIN/libvortanapi.so
INI
need_browser
need_python

# One paragraph of rich text, "Old rich text", as records.
python3 - "$WORK/old.cd" <<'PY'
import struct, sys
text = b'Old rich text'
body = struct.pack('<BBBB', 1, 0, 0, 10) + text
rec = b'\x81\x02' + struct.pack('<HH', 0xFF85, 4 + len(body)) + body + (b'\x00' if len(body) % 2 else b'')
open(sys.argv[1], 'wb').write(rec)
PY
# The post of a case: a handler that marks the reader's page with the case's
# name, then, when asked, the tables no import can take.
post() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
name, failing, path = sys.argv[1:]
page = '<p>Posted</p><img src=x onerror=document.body.dataset.%s=1>' % name
if failing == 'yes':
    page += ('<table><tr>' + '<td>c' * 64 + '</table>') * 1025
open(path, 'w').write(page)
PY
}
# A MIME message whose HTML part is the file given.
mime_of() {
  { printf 'From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n'
    cat "$1"; printf '\r\n'; } > "$2"
}
# The HTML field a reader of the web task gets: the note opened there.
reader_page() {
  nd open kb.nsf "$1" --task http --print BodyWeb > "$WORK/open.out" 2>&1 || fail "$2: open: $(cat "$WORK/open.out")"
  sed -n 's/^BodyWeb text: //p; s/^BodyWeb: //p' "$WORK/open.out"
}

nd create kb.nsf > /dev/null || fail "create kb.nsf"

# Each case: its name, the task that saves, the fields of the stored
# document (Body as rich text, as a text item or a MIME message of the post),
# the editor's mode, and whether the post's import fails.
CASES=(
  "webtables http rich html yes"
  "clienttables notes rich html yes"
  "webtextbody http text html no"
  "clienttextbody notes text html no"
  "mimetables http mime mime yes"
)
pages=
for entry in "${CASES[@]}"; do
  read -r name task body mode failing <<<"$entry"
  post "$name" "$failing" "$WORK/post.html"
  fields=(--text '$Vortan' Notes --text BodyWeb '<p>Earlier rendering</p>')
  case $body in
    rich) fields+=(--file Body "$WORK/old.cd" --as records) ;;
    text) fields+=(--text Body 'Old rich text') ;;
    mime) mime_of "$WORK/post.html" "$WORK/post.eml"; fields+=(--file Body "$WORK/post.eml" --as mime) ;;
  esac
  [ "$mode" = mime ] && fields+=(--text '$VortProperties' "VortEditor='Java'")
  doc=$(new_doc kb.nsf "${fields[@]}")
  before=$(stored "$doc")
  posted=(--text '$Vortan' Web)
  [ "$mode" = html ] && posted+=(--file BodyWeb "$WORK/post.html" --as text)
  mark=$(log_mark)
  check_refused_save "$name" "$doc" "$before" "$mark" nd update kb.nsf "$doc" --task "$task" "${posted[@]}"
  if [ "$task" = notes ]; then
    grep -q '^message: .*the save is refused' "$WORK/save.err" || fail "$name: the client's user was not told"
  fi
  [ "$mode" = html ] || continue
  page=$(reader_page "$doc" "$name")
  grep -q 'onerror' <<<"$page" && fail "$name: the reader gets the post: ${page:0:200}"
  pages+="<div id=\"$name\">$page</div>"
done

# A document stored with the browser's HTML and the marker "Web", as an
# earlier version left a failed save: the web task renders it from the rich
# text, in memory only.
post legacy no "$WORK/post.html"
doc=$(new_doc kb.nsf --text '$Vortan' Web --file Body "$WORK/old.cd" --as records --file BodyWeb "$WORK/post.html" --as text)
before=$(stored "$doc")
page=$(reader_page "$doc" legacy)
grep -q 'Old rich text' <<<"$page" || fail "legacy: the open did not render the rich text: ${page:0:200}"
grep -q 'onerror' <<<"$page" && fail "legacy: the reader gets the post: ${page:0:200}"
[ "$(stored "$doc")" = "$before" ] || fail "legacy: the open wrote the document"
pages+="<div id=\"legacy\">$page</div>"

# The readers' pages, and beside them the bare post of the last case.
post control no "$WORK/control.html"
check_no_handler_ran "$pages" "$WORK/control.html" 'Old rich text'

finish "refused saves and never-imported posts end to end"
