#!/bin/bash
# A rendering the save itself writes into a pair's HTML field keeps the
# pass-thru marks the engine gives it (PassthruHTML='All', the editors'
# default): the field is one the save replaced, never pass-thru the browser
# brings. Each case posts a pair whose HTML field the note already holds as
# rich text (a stored rendering, or one the browser sent), so that the plan
# leaves the field to the pair; after the save the field holds the pass-thru
# marks of the new rendering, and no line says it was kept as text.
# labels: hosts
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
need_python

rich_records "$WORK/old.cd" '<p>Old rich text</p>'
printf 'From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Edited</p>\r\n' \
  > "$WORK/post.eml"
printf '\x81\x02\x85\xff\x13\x00\x01\x00\x00\x0aEdited text\x00' > "$WORK/edited.cd"
rich_records "$WORK/posted.cd" '<p>Sent as a rendering</p>' rendering
nd create kb.nsf > /dev/null || fail "create kb.nsf"

# Each case: name, how the document comes to be (stored: rendered once by a
# web save; new: created by the web task), the document's own properties
# ("-" for none, "+" between keys), then the items of the save.
CASES=(
  "render stored - --file Body $WORK/edited.cd --as records"
  "renderpostedhtml stored - --file Body $WORK/edited.cd --as records --file BodyWeb $WORK/posted.cd --as records"
  "mimeimport stored VortEditor='Java'+PassthruHTML='All' --text \$Vortan Web --file Body $WORK/post.eml --as mime"
  "newdoc new - --text \$Vortan Notes --file Body $WORK/edited.cd --as records --file BodyWeb $WORK/posted.cd --as records"
)
for entry in "${CASES[@]}"; do
  read -r name how own rest <<<"$entry"
  read -r -a save <<<"$rest"
  props=()
  [ "$own" = - ] || props=(--text '$VortProperties' "${own//+/ }")
  mark=$(log_mark)
  if [ "$how" = stored ]; then
    doc=$(new_doc kb.nsf --text '$Vortan' Notes "${props[@]}" --file Body "$WORK/old.cd" --as records)
    nd update kb.nsf "$doc" --task http --text Subject first > /dev/null 2>&1 || fail "$name: the first save failed"
    has_passthru "$(nd records kb.nsf "$doc" BodyWeb 2>&1)" || fail "$name: the first rendering has no marks"
    mark=$(log_mark)
    nd update kb.nsf "$doc" --task http "${save[@]}" > "$WORK/save.out" 2>&1 ||
      fail "$name: the save was refused: $(head -c 300 "$WORK/save.out")"
  else
    doc=$(nd new kb.nsf --task http "${props[@]}" "${save[@]}" | cut -d' ' -f1)
    [ -n "$doc" ] || fail "$name: the new document was refused"
  fi
  has_passthru "$(nd records kb.nsf "$doc" BodyWeb 2>&1)" ||
    fail "$name: the save's own rendering lost its pass-thru marks"
  log_since "$mark" | grep -q "'BodyWeb' holds pass-thru HTML the save brings" &&
    fail "$name: the save's own rendering was judged as a post: $(log_since "$mark" | tail -n 3)"
done

finish "a save's own rendering keeps its pass-thru marks"
