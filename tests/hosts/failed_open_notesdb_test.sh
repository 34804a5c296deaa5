#!/bin/bash
# A reader of the web task never gets an HTML field the engine did not
# write. A document stored with the marker "Web" (by an earlier version, or
# without the add-in) holds the browser's post in its HTML fields; the web
# task renders them from the rich text when it opens it, and when that
# rendering fails (here: the picture folder cannot be made, a file stands in
# its place) the field is left out of the opened document, logged, and
# nothing stored changes; so it is when the rich-text field cannot be read
# or, for a MIME editor, rendered as MIME or copied. A pair rendered before
# the failing one leaves the marker changed in memory: the failing pair's
# field is left out all the same. So is it when the document's own
# Overwrite='No' makes the rendering fail, and when a MIME editor is served
# the rich-text field and the HTML field is not rendered at all (rich text
# rendered as MIME, or a field stored as MIME already); the rich-text field
# stays. Chromium loads what readers get: no handler of a post runs.
# labels: hosts
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
need_browser
need_python

# "Summary": one paragraph. "Body": text, a 4 x 3 bitmap, text: rendered
# on disk, the bitmap needs the picture folder.
python3 - "$WORK/summary.cd" <<'PY'
import struct, sys
text = b'\x01\x00\x00\x0a' + b'Summary text'
open(sys.argv[1], 'wb').write(b'\x81\x02' + struct.pack('<HH', 0xFF85, 4 + len(text)) + text)
PY
picture_body "$WORK/picture.cd"
# The post of a field: a handler that marks the reader's page with the name.
post_of() { printf '<p>Posted</p><img src=x onerror=document.body.dataset.%s=1>' "$1"; }
# A field as the web task's open leaves it in the opened note (a text, the
# text of rich text, or "(absent)").
field_of() { sed -n "s/^$1 text: //p; s/^$1: //p" "$2"; }

nd create kb.nsf > /dev/null || fail "create kb.nsf"
# Pictures go on disk into domino/html/pics, where a file stands.
PROPS="ImageHandling='Disk' ImageDirectory='pics'"
mkdir -p "$WORK/domino/html"
echo 'not a folder' > "$WORK/domino/html/pics"
LEFT_OUT="'BodyWeb' holds the browser's post as it came and is left out of the opened document"

# The pairs (Summary, SummaryWeb) and (Body, BodyWeb), in that order, of a
# document stored marked "Web" with a post in each HTML field.
doc=$(new_doc kb.nsf --text '$Vortan' Web --text '$VortProperties' "$PROPS" \
      --text '$VortanFlds' Summary --list '$VortanFlds' Body \
      --text '$VortanFldsH' SummaryWeb --list '$VortanFldsH' BodyWeb \
      --file Summary "$WORK/summary.cd" --as records --file Body "$WORK/picture.cd" --as records \
      --text SummaryWeb "$(post_of summaryweb)" --text BodyWeb "$(post_of bodyweb)")
before=$(stored "$doc")
mark=$(log_mark)
nd open kb.nsf "$doc" --task http --print SummaryWeb --print BodyWeb > "$WORK/open.out" 2>&1 ||
  fail "open: $(cat "$WORK/open.out")"
summary=$(field_of SummaryWeb "$WORK/open.out")
body=$(field_of BodyWeb "$WORK/open.out")
grep -q 'Summary text' <<<"$summary" || fail "the first pair was not rendered: ${summary:0:200}"
[ "$body" = '(absent)' ] || fail "the reader gets the field that could not be rendered: ${body:0:200}"
log_since "$mark" | grep -q "could not be rendered into 'BodyWeb'; $LEFT_OUT" ||
  fail "the log does not say the field is left out: $(log_since "$mark")"
[ "$(stored "$doc")" = "$before" ] || fail "the open wrote the document"
pages="<div id=\"summary\">$summary</div>"
[ "$body" = '(absent)' ] || pages+="<div id=\"body\">$body</div>"

# Other conversions of the pair that fail over a post, or leave its HTML
# field unrendered: a rich-text field that is text cannot be read; damaged
# records cannot be rendered as MIME (a MIME editor), nor copied into the
# HTML field (a MIME editor's forced open); the document's own
# Overwrite='No' fails the rendering over the field that is there; a MIME
# editor is given the rich text as MIME, or the field stored as MIME already.
printf '\x01\x00\x81\x02\x85\xff\x40\x00\x01\x00\x00\x0aabc' > "$WORK/damaged.value"
printf 'From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Message text</p>\r\n' \
  > "$WORK/message.eml"
JAVA=(--text '$VortProperties' "VortEditor='Java'")
SERVED="'Body' is not rendered into 'BodyWeb': the rich text is served as MIME"
for name in textbody mime forcedmime overwrite mimerendered storedmime storedmimebestfit; do
  kept=
  case $name in
    textbody) fields=(--text Body Old) failure="'Body' could not be read" ;;
    mime) fields=("${JAVA[@]}" --file Body "$WORK/damaged.value" --as raw)
      failure="'Body' could not be rendered as MIME" ;;
    forcedmime) fields=("${JAVA[@]}" --text '$VortanForceOpen' Yes --file Body "$WORK/damaged.value" --as raw)
      failure="'Body' could not be copied into 'BodyWeb'" ;;
    overwrite) fields=(--text '$VortProperties' "Overwrite='No'" --file Body "$WORK/summary.cd" --as records)
      failure="'Body' could not be rendered into 'BodyWeb'" ;;
    mimerendered) fields=("${JAVA[@]}" --file Body "$WORK/summary.cd" --as records) failure=$SERVED ;;
    storedmime) fields=("${JAVA[@]}" --file Body "$WORK/message.eml" --as mime) failure=$SERVED kept='Message text' ;;
    storedmimebestfit) fields=(--text '$VortProperties' "VortEditor='Best Fit for OS'"
      --file Body "$WORK/message.eml" --as mime) failure=$SERVED kept='Message text' ;;
  esac
  doc=$(new_doc kb.nsf --text '$Vortan' Web "${fields[@]}" --text BodyWeb "$(post_of "$name")")
  before=$(stored "$doc")
  mark=$(log_mark)
  prints=(--print BodyWeb)
  [ -z "$kept" ] || prints+=(--print-mime Body)
  nd open kb.nsf "$doc" --task http "${prints[@]}" > "$WORK/open.out" 2>&1
  body=$(field_of BodyWeb "$WORK/open.out")
  # The MIME editor still gets the message stored in the rich-text field.
  [ -z "$kept" ] || grep -qF "$kept" "$WORK/open.out" ||
    fail "$name: the rich-text field is not served: $(cat "$WORK/open.out")"
  [ "$body" = '(absent)' ] || { fail "$name: the reader gets the post: ${body:0:200}"; pages+="<div>$body</div>"; }
  log_since "$mark" | grep -qF "$failure; $LEFT_OUT" || fail "$name: the log does not say the field is left out: $(log_since "$mark")"
  [ "$(stored "$doc")" = "$before" ] || fail "$name: the open wrote the document"
done

# The readers' page, and beside it the bare post.
post_of control > "$WORK/control.html"
check_no_handler_ran "$pages" "$WORK/control.html" 'Summary text'

finish "failed renderings of the web task's open end to end"
