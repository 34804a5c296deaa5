#!/bin/bash
# Attribute values built to break out of their attribute (quotes of both
# kinds, ">", line breaks, entities, "javascript:") on every attribute the
# import carries into records: pictures (a picture of the field, plain and
# with an id-name record of its own), tables and cells, links, anchors and
# layers, saved through the web task and rendered again. Chromium loading the
# rendered page runs none of the handlers, which would mark the body; the
# page holds no handler and no element of the values; alternate texts,
# targets and anchor names read back as given; sizes and spacing that are no
# numbers are dropped.
# labels: hosts output generate import links
set -u
BIN=$1
CHROMIUM=/usr/bin/chromium
if [ ! -x "$CHROMIUM" ]; then
  echo "skipped: $CHROMIUM is not installed"
  exit 77
fi
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI

nd create kb.nsf > /dev/null || fail "create kb.nsf"
# What a handler would do if it ran: no quotes and no blanks, so that it
# fits every way out of a value.
RAN='document.body.dataset.ran=777*1001'
VALUES=(
  "1' onerror='$RAN' x='"
  "1\" onerror=\"$RAN\" x=\""
  "\"><img src=x onerror=$RAN>"
  "'><svg onload=$RAN>"
  "1 onerror=$RAN"
  "1
onerror=$RAN"
  "&#39; onerror=&#39;$RAN"
  "&quot;><img src=x onerror=$RAN>"
  "javascript:$RAN"
)
# The values as they stand in the page: escaped for a double-quoted
# attribute, so that they reach the import whole.
ESCAPED=()
for value in "${VALUES[@]}"; do
  value=${value//&/\&amp;}
  value=${value//\"/\&quot;}
  value=${value//\'/\&#39;}
  value=${value//</\&lt;}
  ESCAPED+=("${value//>/\&gt;}")
done


# The address of the first picture of a rendering, as a page holds it.
picture() { grep -o 'src="[^"]*FieldElemFormat[^"]*"' <<<"$1" | head -1 | sed 's/^src="//; s/"$//'; }

GIF=R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==
pages=
renderings=0
for kind in plain spaced; do
  doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
  src=$(picture "$(web_save kb.nsf "$doc" "<p>a<img src=\"data:image/gif;base64,$GIF\">b</p>")")
  [ -n "$src" ] || { fail "$kind: the picture is not addressed in the field"; continue; }
  # A picture with spacing of its own has an id-name record, whose attribute
  # text the next save changes in place.
  if [ $kind = spaced ]; then
    src=$(picture "$(web_save kb.nsf "$doc" "<p>a<img src=\"$src\" hspace=\"5\">b</p>")")
    nd records kb.nsf "$doc" Body | grep -q '^0xFF7A' || fail "$kind: no id-name record"
  fi
  page='<p>'
  for value in "${ESCAPED[@]}"; do
    page+="<img src=\"$src\" hspace=\"$value\" vspace=\"$value\" width=\"$value\" height=\"$value\""
    page+=" border=\"$value\" alt=\"$value\" title=\"$value\" align=\"$value\" usemap=\"$value\">"
    page+="<table border=\"$value\" width=\"$value\" id=\"$value\" class=\"$value\" style=\"$value\"><tr>"
    page+="<td bgcolor=\"$value\" align=\"$value\" valign=\"$value\" width=\"$value\" colspan=\"$value\""
    page+=" id=\"$value\" class=\"$value\" style=\"$value\">cell</td></tr></table>"
    page+="<a href=\"http://example.org/?q=$value\" target=\"$value\" title=\"$value\">link</a>"
    page+="<a name=\"$value\">anchor</a>"
    page+="<div style=\"position: absolute; left: $value\" id=\"$value\" class=\"$value\">layer</div>"
  done
  page+='end</p>'
  rendered=$(web_save kb.nsf "$doc" "$page")
  [ -n "$rendered" ] || fail "$kind: nothing rendered"
  pages+=$rendered
  renderings=$((renderings + 1))
done

# One browser run reads the renderings of both pictures.
printf '<html><body>%s</body></html>' "$pages" > "$WORK/page.html"
mkdir -p "$WORK/profile"
timeout 120 "$CHROMIUM" --headless --no-sandbox --disable-gpu --user-data-dir="$WORK/profile" \
  --dump-dom "file://$WORK/page.html" > "$WORK/page.dom" 2>/dev/null || fail "chromium"
verdict=$(python3 - "$WORK/page.dom" "$renderings" "${VALUES[@]}" <<'PY'
import sys, html.parser
dom = open(sys.argv[1], encoding='utf-8').read()
renderings = int(sys.argv[2])
values = sys.argv[3:]
class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = []
    def handle_starttag(self, tag, attrs):
        self.elements.append((tag, dict(attrs)))
page = Page()
page.feed(dom)
problems = []
body = [a for t, a in page.elements if t == 'body']
if not body or 'data-ran' in body[0]:
    problems.append('a handler ran')
for tag, attrs in page.elements:
    for name, value in attrs.items():
        if name.startswith('on'):
            problems.append('handler %s on %s' % (name, tag))
        if name in ('hspace', 'vspace', 'width', 'height', 'border', 'colspan') and not (value or '').rstrip('%').isdigit():
            problems.append('%s=%r on %s' % (name, value, tag))
        if (value or '').lower().startswith('javascript:') and name in ('href', 'src'):
            problems.append('script address %s=%r' % (name, value))
    if tag in ('svg', 'script') or (tag == 'img' and attrs.get('src') == 'x'):
        problems.append('element %s made of a value' % tag)
# What reads back as given: each value in each rendering.
def given(tag, name):
    return [a.get(name) for t, a in page.elements if t == tag and name in a]
for tag, name in (('img', 'alt'), ('a', 'target'), ('a', 'name')):
    got = given(tag, name)
    for value in values:
        if got.count(value) != renderings:
            problems.append('%s %s %r not read back: %r' % (tag, name, value, got[:3]))
shown = len(values) * renderings
if dom.count('>cell<') != shown or dom.count('>link<') != shown or dom.count('end<') != renderings:
    problems.append('text lost')
print('\n'.join(problems) if problems else 'ok')
PY
)
[ "$verdict" = ok ] || fail "$verdict"

[ "$failures" = 0 ] || exit 1
echo "hostile attribute values through the web task: ok"
