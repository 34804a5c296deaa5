#!/bin/bash
# Links saved from the browser through the web task and rendered again: the
# rich text holds URL hotspots, a doclink and no script link, and a browser
# reading the HTML rendered from it finds the same targets and texts.
# labels: links
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI

nd create kb.nsf > /dev/null || fail "create kb.nsf"
doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
html='<p><a href="http://example.org/a?b=1&amp;c=2">Absolute</a> <a href="page.htm">Relative</a>'
html+=' <a name="top">Here</a> <a href="#top">Up</a> <a href="javascript:alert(1)">Script</a> tail</p>'
out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$html" --print BodyWeb)
records=$(nd records kb.nsf "$doc" Body)
[ "$(grep -c '^0xFFF6' <<<"$records")" = 3 ] || fail "not three link resources: $records"
grep -q '^0xFF92' <<<"$records" || fail "no doclink for #top: $records"
grep -q '^0xFFCB' <<<"$records" || fail "no anchor record: $records"

rendered=$(sed -n 's/^BodyWeb text: //p' <<<"$out")
[ -n "$rendered" ] || fail "BodyWeb was not rendered again: $out"
if command -v chromium > /dev/null; then
  printf '<html><body>%s</body></html>' "$rendered" > "$WORK/page.html"
  dom=$(timeout 60 chromium --headless --no-sandbox --disable-gpu --dump-dom "file://$WORK/page.html" 2>/dev/null)
  anchors=$(python3 - "$dom" <<'PY'
import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.href = None; self.text = ''
    def handle_starttag(self, tag, attrs):
        if tag == 'a': self.href = dict(attrs).get('href'); self.text = ''
    def handle_data(self, data):
        if self.href is not None: self.text += data
    def handle_endtag(self, tag):
        if tag == 'a' and self.href is not None: print(self.href, '|', self.text); self.href = None
P().feed(sys.argv[1])
PY
)
  grep -qx 'http://example.org/a?b=1&c=2 | Absolute' <<<"$anchors" || fail "absolute link: $anchors"
  grep -q 'page.htm | Relative$' <<<"$anchors" || fail "relative link: $anchors"
  grep -q '?OpenDocument#top | Up$' <<<"$anchors" || fail "anchor link: $anchors"
  grep -qi 'javascript' <<<"$anchors" && fail "a script link came back: $anchors"
  grep -q 'Script' <<<"$dom" && grep -q 'tail' <<<"$dom" || fail "text after the links lost: $dom"
else
  echo "note: chromium absent; the rendered page is not read by a browser"
fi

# ---- Real rich text with a note link, opened in the web task ----------------
# The corpus sits beside the checkout (a worktree one level deeper finds it
# too), unless VORTAN_CORPUS_DIR names it.
CORPUS=
for dir in "${VORTAN_CORPUS_DIR:-}" "${2:-.}/../shared/corpus" "${2:-.}/../../shared/corpus"; do
  if [ -n "$dir" ] && [ -f "$dir/cd/apiug/b64/apiug_004_off405654.b64" ]; then
    CORPUS=$dir/cd/apiug/b64/apiug_004_off405654.b64
    break
  fi
done
if [ -n "$CORPUS" ] && command -v chromium > /dev/null; then
  python3 - "$WORK/links.bin" <<'PY'
import struct, sys
link = struct.pack('<II', 0x33334444, 0x11112222)
link += struct.pack('<IIII', 0xA0A0A0A1, 0xA0A0A0A2, 0xA0A0A0A3, 0xA0A0A0A4)
link += struct.pack('<IIII', 0xB0B0B0B1, 0xB0B0B0B2, 0xB0B0B0B3, 0xB0B0B0B4)
open(sys.argv[1], 'wb').write(struct.pack('<HH', 0, 2) + link + link)
PY
  doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
  nd set-item kb.nsf "$doc" Body "$CORPUS" --as records --base64 || fail "set the corpus item"
  nd set-item kb.nsf "$doc" '$Links' "$WORK/links.bin" --as raw || fail "set \$Links"
  rendered=$(nd open kb.nsf "$doc" --task http --print BodyWeb | sed -n 's/^BodyWeb text: //p')
  printf '<html><body>%s</body></html>' "$rendered" > "$WORK/corpus.html"
  dom=$(timeout 60 chromium --headless --no-sandbox --disable-gpu --dump-dom "file://$WORK/corpus.html" 2>/dev/null)
  want='__1111222233334444.nsf/A0A0A0A2A0A0A0A1A0A0A0A4A0A0A0A3/B0B0B0B2B0B0B0B1B0B0B0B4B0B0B0B3?OpenDocument'
  grep -q "<a href=\"$want\"><font[^>]*>QNOTES user profile</font></a>" <<<"$dom" ||
    fail "the note link is not a link to its document"
  grep -q 'ACLS created in library QNTCSDK' <<<"$dom" || fail "the text after the link is lost"
else
  echo "note: corpus or chromium absent; the corpus document is not checked"
fi

[ "$failures" = 0 ] || exit 1
echo "links through the web task: ok"
