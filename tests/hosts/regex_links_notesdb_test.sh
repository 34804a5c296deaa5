#!/bin/bash
# End to end through notesdb: a document saved from the browser with
# $VortanRegex gets its links from the server host's regular-expression step,
# and a pattern that runs into the engine's match limits leaves the imported
# text without links.
# labels: matching
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
nd create kb.nsf > /dev/null || { echo "FAIL: no database"; exit 1; }

doc=$(nd new kb.nsf --text '$Vortan' Web --text '$VortanRegex' 'ticket-([0-9]+)' \
        --text '$VortanRegexPattern' 'https://tracker.example/issue/$1' | cut -d' ' -f1)
out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web \
        --text BodyWeb '<p>See ticket-12 and ticket-345 now.</p>' --print '$Vortan' --print BodyWeb)
grep -q '^\$Vortan: Web-Server' <<<"$out" || fail "the save did not finish: $out"
links=$(nd records kb.nsf "$doc" Body | grep -c '^0xFFAD')
[ "$links" = 2 ] || fail "expected a URL hotspot around each of the two matches, found $links"
grep -q 'ticket-345' <<<"$out" || fail "the HTML field was not rendered again: $out"
# The rendered field shows each match as a link to its address.
for n in 12 345; do
  grep -Eq "<a [^>]*href=[\"']https://tracker.example/issue/$n[\"']" <<<"$out" || fail "no link to issue $n: $out"
done

# A catastrophic pattern: the step's limit status is logged, Body holds the
# imported text without links, and the HTML field is rendered.
doc=$(nd new kb.nsf --text '$Vortan' Web --text '$VortanRegex' '(a+)+$' \
        --text '$VortanRegexPattern' 'https://tracker.example/$1' | cut -d' ' -f1)
many=$(printf 'a%.0s' $(seq 1 4000))
: > "$LOG"
out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "<p>${many}!</p>" \
        --print '$Vortan' --print BodyWeb)
status=$?
[ "$status" = 0 ] || fail "notesdb exited $status"
grep -q "regular expression '(a+)+\$' gave no links" "$LOG" || fail "the limit status was not logged: $(cat "$LOG")"
records=$(nd records kb.nsf "$doc" Body)
grep -q '^0xFFAD' <<<"$records" && fail "links were made past the limit"
grep -q '^0xFF85 4009' <<<"$records" || fail "Body does not hold the imported text: $records"
grep -q "${many}!" <<<"$out" || fail "the HTML field was not rendered"

[ "$failures" = 0 ] && echo "all passed"
exit "$failures"
