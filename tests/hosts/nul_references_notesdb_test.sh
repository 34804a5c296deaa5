#!/bin/bash
# Character references to NUL (decimal, hexadecimal, with leading zeros, and
# the values the parser would wrap to 0 at 2^32) in a link's address, its
# title and the text, saved through the web task: each reads as U+FFFD, and
# nothing after it is lost, in the page Chromium loads from the rendering.
# labels: hosts import output
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
need_browser

nd create kb.nsf > /dev/null || fail "create kb.nsf"
REFERENCES=('&#0;' '&#x0;' '&#00000;' '&#X0000;' '&#00' '&#4294967296;' '&#x100000000;'
            "&#$(printf '0%.0s' {1..140})4294967296;")
page=
for r in "${REFERENCES[@]}"; do
  page+="<p><a href=\"http://x.org/a${r}b?c=1\" title=\"t${r}u\">link</a> t${r}u end</p>"
done
doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
rendered=$(web_save kb.nsf "$doc" "$page")
[ -n "$rendered" ] || fail "nothing rendered"

printf '<html><head><meta charset="utf-8"></head><body>%s</body></html>' "$rendered" > "$WORK/page.html"
browser_dom "$WORK/page.html" "$WORK/page.dom"
verdict=$(python3 - "$WORK/page.dom" "${#REFERENCES[@]}" <<'PY'
import sys, html.parser
dom = open(sys.argv[1], encoding='utf-8').read()
count = int(sys.argv[2])
class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.text = ''
    def handle_starttag(self, tag, attrs):
        if tag == 'a':
            self.links.append(dict(attrs))
    def handle_data(self, data):
        self.text += data
page = Page()
page.feed(dom)
problems = []
hrefs = [a.get('href') for a in page.links]
titles = [a.get('title') for a in page.links]
if hrefs != ['http://x.org/a%EF%BF%BDb?c=1'] * count:
    problems.append('addresses %r' % hrefs)
if titles != ['t\ufffdu'] * count:
    problems.append('titles %r' % titles)
if page.text.count('link t\ufffdu end') != count:
    problems.append('text %r' % page.text)
print('\n'.join(problems) if problems else 'ok')
PY
)
[ "$verdict" = ok ] || fail "$verdict"

[ "$failures" = 0 ] || exit 1
echo "references to NUL through the web task: ok"
