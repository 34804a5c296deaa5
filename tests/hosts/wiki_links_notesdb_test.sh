#!/bin/bash
# End to end through notesdb: a document saved from the browser with
# WikiView= in $VortProperties gets its wiki links from the server host's wiki
# step: a page the view lists becomes a doclink, a missing page a hotspot that
# composes it; a second save gives the same rich text.
# labels: matching engine chunk foundation process import output generate
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
nd create kb.nsf > /dev/null || { echo "FAIL: no database"; exit 1; }
nd new kb.nsf --text Form Page --text Subject Home > /dev/null || fail "the page"
nd new-view kb.nsf Pages --select 'Form = "Page"' --key Subject > /dev/null || fail "the view"

doc=$(nd new kb.nsf --text '$Vortan' Web --text '$VortProperties' "WikiView='Pages' Form='Page'" | cut -d' ' -f1)
html='<p>See ((Home)) and ((Missing)) now.</p>'
out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$html" \
        --print '$Vortan' --print BodyWeb)
grep -q '^\$Vortan: Web-Server' <<<"$out" || fail "the save did not finish: $out"
records=$(nd records kb.nsf "$doc" Body)
[ "$(grep -c '^0xFF92' <<<"$records")" = 1 ] || fail "no doclink to Home: $records"
[ "$(grep -c '^0xFFAD' <<<"$records")" = 2 ] || fail "not a doclink hotspot and a compose hotspot: $records"
grep -q 'wiki links of view' "$LOG" && fail "the wiki step failed: $(cat "$LOG")"
grep -q '((Missing))\|((Home))' <<<"$out" && fail "source text left in the HTML: $out"
grep -q 'Missing' <<<"$out" || fail "the HTML field lost the missing page's name: $out"

# A second save of the same page gives the same records.
nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$html" > /dev/null
again=$(nd records kb.nsf "$doc" Body)
[ "$again" = "$records" ] || fail "a second save changed the rich text: $again"

# Addresses made from text of other scripts are UTF-8, percent-encoded; a
# wiki text that would show nothing stays as it was typed.
doc=$(nd new kb.nsf --text '$Vortan' Web --text '$VortProperties' "WikiView='Pages' Form='Page'" | cut -d' ' -f1)
html='<p>((google:ж)) ((https://t/λόγος|λόγος)) ((corvel:café)) ((Gone|)) (())</p>'
out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$html" --print BodyWeb)
for address in 'https://www.google.com/search?q=%D0%B6' 'https://t/%CE%BB%CF%8C%CE%B3%CE%BF%CF%82' \
               '/help/corvel.nsf/search?SearchView&amp;Query=caf%C3%A9'; do
  grep -qF "href=\"$address\"" <<<"$out" || fail "no link to $address: $out"
done
grep -q 'Action Hotspot' <<<"$out" && fail "a wiki text was replaced by a hotspot's label: $out"
grep -qF '((Gone|)) (())' <<<"$(nd text kb.nsf "$doc" Body)" || fail "the texts without a shown text changed: $out"

[ "$failures" = 0 ] && echo "all passed"
exit "$failures"
