#!/bin/bash
# End to end through notesdb: a document saved from the browser with
# $VortanRegex gets its links from the server host's regular-expression step
# (and opened in the client, from the client host's), on text of any script;
# expressions and templates are read whole; a pattern that runs into the
# engine's match limits or its run's budget leaves the imported text without
# links.
# labels: matching engine chunk foundation process import output
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
NOTE_HOOK_DRIVERS=$BIN/libvortanapi.so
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

# A thousand paragraphs that each cost the pattern a quarter of a million
# steps: the run's budget ends it, with the same log line and the same text.
doc=$(nd new kb.nsf --text '$Vortan' Web --text '$VortanRegex' '(a+)+$' \
        --text '$VortanRegexPattern' 'https://tracker.example/$1' | cut -d' ' -f1)
page=$(for i in $(seq 1 1000); do printf '<p>aaaaaaaaaaaaaaaaaa!</p>'; done)
: > "$LOG"
out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$page" --print '$Vortan')
grep -q '^\$Vortan: Web-Server' <<<"$out" || fail "the save of the thousand paragraphs did not finish: $out"
grep -q "regular expression '(a+)+\$' gave no links" "$LOG" || fail "the spent budget was not logged: $(cat "$LOG")"
nd records kb.nsf "$doc" Body | grep -q '^0xFFAD' && fail "links were made past the run's budget"

# A paragraph of 60,000 a's and a "Y": each step of '[^Z]*+Y' scans the rest
# of it, from every place of it. Few steps, but the bytes they scan end the
# run, with the same log line; a plain pattern over the same text runs to its
# end.
page="<p>$(printf 'a%.0s' $(seq 1 60000))Y</p>"
for expression in '[^Z]*+Y' 'b'; do
  doc=$(nd new kb.nsf --text '$Vortan' Web --text '$VortanRegex' "$expression" \
          --text '$VortanRegexPattern' 'https://tracker.example/x' | cut -d' ' -f1)
  : > "$LOG"
  out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$page" --print '$Vortan')
  grep -q '^\$Vortan: Web-Server' <<<"$out" || fail "$expression: the save did not finish: $out"
  if [ "$expression" = b ]; then
    grep -q "gave no links" "$LOG" && fail "a plain pattern was refused: $(cat "$LOG")"
  else
    grep -q "regular expression '\[^Z\]\*+Y' gave no links" "$LOG" ||
      fail "the scanned bytes did not end the run: $(cat "$LOG")"
  fi
done

# Text in other scripts: matches take whole characters, the text stays as it
# was typed, and the addresses are UTF-8, percent-encoded; in the server's
# save and in the client's open.
html='<p>ticket-ж, ticket-λόγος and ticket-é; idж ok</p>'
for task in http notes; do
  doc=$(nd new kb.nsf --text '$Vortan' Web --text '$VortanRegex' 'ticket-(.\w*)' \
          --text '$VortanRegexPattern' 'https://t/$1' --text BodyWeb "$html" | cut -d' ' -f1)
  if [ "$task" = http ]; then
    out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$html" --print BodyWeb)
    [ "$(nd text kb.nsf "$doc" Body)" = 'ticket-ж, ticket-λόγος and ticket-é; idж ok' ] ||
      fail "the save changed the text: $(nd text kb.nsf "$doc" Body)"
  else
    out=$(nd open kb.nsf "$doc" --task notes --print BodyWeb 2>/dev/null)
  fi
  for address in https://t/%D0%B6 https://t/%CE%BB%CF%8C%CE%B3%CE%BF%CF%82 https://t/%C3%A9; do
    grep -q "href=\"$address\"" <<<"$out" || fail "$task: no link to $address: $out"
  done
  grep -q 'ticket-&#1078;</u>' <<<"$out" || fail "$task: the link does not show the whole match: $out"
  grep -q 'id&#1078; ok' <<<"$out" || fail "$task: the text after the links changed: $out"
done

# An expression and a template longer than 255 characters are read whole:
# cut, the expression would not compile and the address would be another.
long="(?:$(printf 'y%.0s' $(seq 1 260)))?ticket-([0-9]+)"
path=$(printf 'p%.0s' $(seq 1 300))
doc=$(nd new kb.nsf --text '$Vortan' Web --text '$VortanRegex' "$long" \
        --text '$VortanRegexPattern' "https://tracker.example/$path/\$1" | cut -d' ' -f1)
: > "$LOG"
out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb '<p>See ticket-12 now.</p>' \
        --print BodyWeb)
grep -q "href=\"https://tracker.example/$path/12\"" <<<"$out" || fail "no link to the whole address: $out $(cat "$LOG")"

[ "$failures" = 0 ] && echo "all passed"
exit "$failures"
