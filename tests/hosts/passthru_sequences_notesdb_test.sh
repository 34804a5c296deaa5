#!/bin/bash
# Pass-thru HTML a web save brings, in any rich-text field, never reaches
# readers as markup, whatever saves, markers and pairs come after: each web
# save judges every rich-text field it changes, whatever its marker and its
# pairs. Sequences of saves post pass-thru with a handler in a field X that
# no pair names, then pair X with XWeb (by the next web save, by the
# designer outside the web task, with a marker that enables the document
# only later, on a document the web task created); the field posted in two
# items, the pass-thru in the second; pairs chained so that one pair renders
# the field another pair's HTML field replaces afterwards. Every save is
# written, the field keeps the posted text without a pass-thru mark, and no
# page the web task then serves runs a handler in Chromium, nor one of a
# database whose file's path starts with "~" opened through a server.
#
# What stays: an author's pass-thru (a table and a link), stored by the
# client, renders as markup after a web save that leaves Body as stored,
# whatever the stored marker (none, one that enables nothing, Notes-Client,
# Notes) and whatever the post (Subject with the form's marker or without,
# Body as stored).
# labels: hosts platform
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
need_browser
need_python

rich_records "$WORK/old.cd" '<p>Old rich text</p>'
nd create kb.nsf > /dev/null || fail "create kb.nsf"
pair=(--text '$VortanFlds' X --text '$VortanFldsH' XWeb)

# ---- Sequences of saves ------------------------------------------------------
pages=
for name in nextsave designer latermarker newdoc newmarked twoitems chain chainweb chainmime chainnew chainthree; do
  field=X served_field=XWeb
  rich_records "$WORK/$name.cd" "$(handler "$name")"
  posted=(--file X "$WORK/$name.cd" --as records --text Subject "$name")
  case $name in
    nextsave)  # the next web save names the pair
      doc=$(new_doc kb.nsf --text '$Vortan' Notes-Server --file Body "$WORK/old.cd" --as records)
      web "$doc" "${posted[@]}"
      web "$doc" "${pair[@]}" --text Subject again ;;
    designer)  # the designer names the pair, then a web save of Subject
      doc=$(new_doc kb.nsf --text '$Vortan' Notes-Server --file Body "$WORK/old.cd" --as records)
      web "$doc" "${posted[@]}"
      designer "$doc" "${pair[@]}"
      web "$doc" --text Subject again ;;
    latermarker)  # no marker posted or stored; the designer marks and pairs
      doc=$(new_doc kb.nsf --file Body "$WORK/old.cd" --as records)
      web "$doc" "${posted[@]}"
      designer "$doc" --text '$Vortan' Notes "${pair[@]}" ;;
    newdoc)  # a new document the web task creates, no marker
      doc=$(nd new kb.nsf --task http "${posted[@]}" 2> "$WORK/save.out" | cut -d' ' -f1)
      [ -n "$doc" ] || fail "$name: the new document was refused: $(head -c 300 "$WORK/save.out")"
      designer "$doc" --text '$Vortan' Notes "${pair[@]}" ;;
    newmarked)  # a new document the web task creates, marked, X in no pair
      doc=$(nd new kb.nsf --task http --text '$Vortan' Notes "${posted[@]}" 2> "$WORK/save.out" | cut -d' ' -f1)
      [ -n "$doc" ] || fail "$name: the new document was refused: $(head -c 300 "$WORK/save.out")"
      web "$doc" "${pair[@]}" --text Subject again ;;
    chain*)  # Body is the rich-text field of the first pair and the HTML field
             # of the second: the first renders it before the second replaces it
      field=Body served_field=BodyWeb
      chained=(--list '$VortanFlds' Body --list '$VortanFlds' X --list '$VortanFldsH' BodyWeb
               --list '$VortanFldsH' Body --file Body "$WORK/$name.cd" --as records --file X "$WORK/old.cd" --as records
               --text Subject "$name")
      stored=Notes-Server
      case $name in
        chainweb) stored=Web-Server ;;
        chainmime) chained+=(--text '$Vortan' Web --text '$VortProperties' "VortEditor='Java'") ;;
        chainthree)  # a third pair renders X into the second's rich-text field
          chained=(--list '$VortanFlds' Body --list '$VortanFlds' X --list '$VortanFlds' Y
                   --list '$VortanFldsH' BodyWeb --list '$VortanFldsH' Body --list '$VortanFldsH' X
                   --file Body "$WORK/$name.cd" --as records --file X "$WORK/$name.cd" --as records
                   --file Y "$WORK/old.cd" --as records --text Subject "$name") ;;
      esac
      if [ $name = chainnew ]; then
        doc=$(nd new kb.nsf --task http --text '$Vortan' Notes "${chained[@]}" 2> "$WORK/save.out" | cut -d' ' -f1)
        [ -n "$doc" ] || fail "$name: the new document was refused: $(head -c 300 "$WORK/save.out")"
      else
        doc=$(new_doc kb.nsf --text '$Vortan' "$stored" --file Body "$WORK/old.cd" --as records)
        web "$doc" "${chained[@]}"
      fi
      # Three pairs would leave the posted pass-thru in Body for good: the
      # designer puts the pairs back as they were, and an honest save of
      # another field renders the document again.
      if [ $name = chainthree ]; then
        designer "$doc" --remove '$VortanFlds' --remove '$VortanFldsH'
        web "$doc" --text Subject honest
      fi ;;
    twoitems)  # Body posted in two items, the pass-thru in the second
      field=Body served_field=BodyWeb
      rich_records "$WORK/$name.cd" "$(handler "$name")" after 60000
      doc=$(new_doc kb.nsf --text '$Vortan' Notes-Server --file Body "$WORK/old.cd" --as records)
      web "$doc" --file Body "$WORK/$name.cd" --as records ;;
  esac
  [ -n "$doc" ] || continue
  records=$(nd records kb.nsf "$doc" "$field" --items 2>&1)
  [ "$name" != twoitems ] || grep -q '^# item 2 ' <<<"$records" || fail "$name: Body is stored in one item"
  # (A chain's Body ends as a pair's rendering of X: the engine's own marks.)
  [[ $name == chain* ]] || ! has_passthru "$records" || fail "$name: $field keeps the posted pass-thru HTML"
  nd text kb.nsf "$doc" Subject > /dev/null 2>&1 || [ $name = twoitems ] || fail "$name: the save was not written"
  page=$(served "$doc" "$name" "$served_field")
  [ -n "$page" ] || fail "$name: nothing served from $served_field"
  grep -qF "$(handler "$name")" <<<"$page" && fail "$name: the posted pass-thru is served as markup"
  [[ $name == chain* ]] || grep -qF "$(handler "$name" | sed 's/</\&lt;/; s/>/\&gt;/')" <<<"$page" ||
    fail "$name: the posted text is not served as text: $(tail -c 300 <<<"$page")"
  pages+="<div id=\"$name\">$page</div>"
done
# A database whose file's path starts with "~" is not the engine's, however
# it is opened: a save through its own path and an open through a server's.
nd create '~tilde.nsf' > /dev/null || fail "create ~tilde.nsf"
rich_records "$WORK/tilde.cd" "$(handler tilde)"
doc=$(new_doc '~tilde.nsf' --text '$Vortan' Notes --file Body "$WORK/old.cd" --as records)
nd update '~tilde.nsf' "$doc" --task http --file Body "$WORK/tilde.cd" --as records > /dev/null 2>&1 ||
  fail "tilde: the save failed"
nd open 'srv!!~tilde.nsf' "$doc" --task http --print BodyWeb > "$WORK/open.out" 2>&1 || fail "tilde: open"
grep -q '^BodyWeb: (absent)' "$WORK/open.out" ||
  fail "tilde: an open through a server converted the document: $(head -c 300 "$WORK/open.out")"
pages+="<div id=\"tilde\">$(sed -n 's/^BodyWeb text: //p' "$WORK/open.out")</div>"

handler control > "$WORK/control.html"
check_no_handler_ran "$pages" "$WORK/control.html" 'Hello'

# ---- What stays: an author's pass-thru, saves that leave Body as stored -----
# Stored markers: none, one that enables nothing (empty), Notes-Client,
# Notes; posts: Subject with the form's marker Notes, Subject alone, Body as
# stored with the marker. Body keeps its marks; where the document is
# enabled, the page served holds the table and the link as markup.
AUTHOR='<table class="author"><tr><td>cell</td></tr></table><a class="author" href="http://example.org/">link</a>'
rich_records "$WORK/author.cd" "$AUTHOR"
for stored in none empty Notes-Client Notes; do
  for post in marked subject body; do
    name="author $stored $post"
    marker=()
    case $stored in
      none) ;;
      empty) marker=(--text '$Vortan' '') ;;
      *) marker=(--text '$Vortan' "$stored") ;;
    esac
    doc=$(new_doc kb.nsf "${marker[@]}" --file Body "$WORK/author.cd" --as records)
    case $post in
      marked) web "$doc" --text Subject edited --text '$Vortan' Notes ;;
      subject) web "$doc" --text Subject edited ;;
      body) web "$doc" --text '$Vortan' Notes --file Body "$WORK/author.cd" --as records ;;
    esac
    has_passthru "$(nd records kb.nsf "$doc" Body 2>&1)" || fail "$name: the author's pass-thru was taken out"
    page=$(served "$doc" "$name")
    if [ $post != subject ] || [[ $stored == Notes* ]]; then
      grep -qF "$AUTHOR" <<<"$page" || fail "$name: the author's pass-thru is not served as markup: $page"
    fi
  done
done

finish "pass-thru HTML a web save brings stays text in every later save"
