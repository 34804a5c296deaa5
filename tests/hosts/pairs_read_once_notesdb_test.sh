#!/bin/bash
# A web save reads its pairs once, before any step, and does what its plan
# counted on. A post whose first pair would render into one of the add-in's
# own items ($VortanFldsH, $VortanFlds, $Vortan), so that the second pair
# would be read from what the first wrote, is refused with words: the pass-thru
# HTML it brings in F, the second pair's HTML field, is never stored. Then F
# is paired by the designer outside the web task and a web save of Subject,
# or by the next web save itself: every page the web task serves runs no
# handler in Chromium. Outside the web task such a pair is not converted,
# and the other pairs are, by the names the document held.
#
# A MIME editor's import whose rich text cannot be read leaves the HTML
# field to a rendering that never comes: the pass-thru the browser posted
# there is made text before the note is written.
# labels: hosts
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
NOTE_HOOK_DRIVERS=$BIN/libvortanapi.so
INI
need_browser
need_python

rich_records "$WORK/old.cd" '<p>Old rich text</p>'
nd create kb.nsf > /dev/null || fail "create kb.nsf"

pages=
for own in '$VortanFldsH' '$VortanFlds' '$Vortan'; do
  for then in designer nextsave; do
    name="${own#\$}-$then"
    rich_records "$WORK/$name.cd" "$(handler "${name//-/}")"
    doc=$(new_doc kb.nsf --text '$Vortan' Notes-Server --file Body "$WORK/old.cd" --as records)
    before=$(stored "$doc")
    mark=$(log_mark)
    check_refused_save "$name" "$doc" "$before" "$mark" \
      nd update kb.nsf "$doc" --task http --list '$VortanFlds' Body --list '$VortanFlds' A \
      --list '$VortanFldsH' "$own" --list '$VortanFldsH' F --text Subject "$name" --file F "$WORK/$name.cd" --as records
    log_since "$mark" | grep -qF "names '$own', an item of the add-in's own, as a field the save would write" ||
      fail "$name: the refusal does not say why: $(log_since "$mark" | tail -n 3)"
    if nd records kb.nsf "$doc" F > /dev/null 2>&1; then fail "$name: F is stored"; fi
    case $then in
      designer)
        designer "$doc" --list '$VortanFlds' F --list '$VortanFldsH' FWeb
        web "$doc" --text Subject again ;;
      nextsave)
        web "$doc" --list '$VortanFlds' F --list '$VortanFldsH' FWeb --text Subject again ;;
    esac
    for field in FWeb BodyWeb; do
      page=$(served "$doc" "$name" "$field")
      grep -qF "$(handler "${name//-/}")" <<<"$page" && fail "$name: $field serves the posted pass-thru as markup"
      pages+="<div id=\"$name-$field\">$page</div>"
    done
  done
done

# Outside the web task (the client) the pair that names $VortanFldsH is left
# alone and the second is rendered by the names the document held: A into F.
name=client
rich_records "$WORK/a.cd" '<p>Text of A</p>'
doc=$(new_doc kb.nsf --text '$Vortan' Notes --file Body "$WORK/old.cd" --as records --file A "$WORK/a.cd" --as records)
mark=$(log_mark)
nd update kb.nsf "$doc" --task notes --list '$VortanFlds' Body --list '$VortanFlds' A \
  --list '$VortanFldsH' '$VortanFldsH' --list '$VortanFldsH' F > "$WORK/save.out" 2>&1 ||
  fail "client: the save was refused: $(head -c 300 "$WORK/save.out")"
log_since "$mark" | grep -qF "the pair 'Body' and '\$VortanFldsH' names an item of the add-in's own; not converted" ||
  fail "client: the pair is not said to be left: $(log_since "$mark" | tail -n 3)"
nd items kb.nsf "$doc" | grep -q ' \$VortanFldsH type=0x0501 text-list' || fail "client: \$VortanFldsH was written"
grep -q 'Text of A' <<<"$(nd text kb.nsf "$doc" F 2>&1)" || fail "client: A was not rendered into F"

# A pair that repeats one converted before it is passed over only while
# neither of its fields was written since: with a pair between that renders
# C into the same HTML field, the last pair renders A there again.
rich_records "$WORK/c.cd" '<p>Text of C</p>'
for case in "A C A:Text of A" "C A A:Text of A" "A A C:Text of C"; do
  read -r -a order <<<"${case%%:*}"
  name="repeat ${case%%:*}"
  doc=$(new_doc kb.nsf --text '$Vortan' Notes --file A "$WORK/a.cd" --as records --file C "$WORK/c.cd" --as records)
  pairs=()
  for rich in "${order[@]}"; do pairs+=(--list '$VortanFlds' "$rich" --list '$VortanFldsH' B); done
  web "$doc" "${pairs[@]}" --text Subject "$name"
  grep -q "${case#*:}" <<<"$(nd text kb.nsf "$doc" B 2>&1)" ||
    fail "$name: B is not the rendering of the last pair: $(nd text kb.nsf "$doc" B 2>&1 | head -c 200)"
done

# A MIME editor's import (marker Web) whose rich-text field the browser sent
# as text, which cannot be read as rich text: nothing renders BodyWeb, which
# holds the pass-thru the browser posted. It is made text before the note is
# written, and no page serves it as markup, nor a later rendering of it.
name=mimeunread
rich_records "$WORK/$name.cd" "$(handler "$name")"
doc=$(new_doc kb.nsf --text '$Vortan' Notes-Server --text '$VortProperties' "VortEditor='Java'" \
  --file Body "$WORK/old.cd" --as records)
web "$doc" --text '$Vortan' Web --text Body 'Sent as text' --file BodyWeb "$WORK/$name.cd" --as records
records=$(nd records kb.nsf "$doc" BodyWeb 2>&1)
has_passthru "$records" && fail "$name: BodyWeb keeps the posted pass-thru HTML"
grep -q 'onerror' <<<"$(nd text kb.nsf "$doc" BodyWeb 2>&1)" || fail "$name: the posted text was lost"
page=$(served "$doc" "$name")
grep -qF "$(handler "$name")" <<<"$page" && fail "$name: the posted pass-thru is served as markup"
pages+="<div id=\"$name\">$page</div>"
# The designer then pairs BodyWeb as rich text with another field, which the
# next web save renders from it.
designer "$doc" --text '$VortProperties' "VortEditor='FCKeditor'" --text '$Vortan' Notes \
  --list '$VortanFlds' BodyWeb --list '$VortanFldsH' Out
web "$doc" --text Subject again
page=$(served "$doc" "$name" Out)
grep -qF "$(handler "$name")" <<<"$page" && fail "$name: a later rendering serves the posted pass-thru as markup"
pages+="<div id=\"$name-later\">$page</div>"

handler control > "$WORK/control.html"
check_no_handler_ran "$pages" "$WORK/control.html" 'Hello'

finish "a web save reads its pairs once and does what its plan counted on"
