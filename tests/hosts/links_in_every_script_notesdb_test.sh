#!/bin/bash
# Links whose targets, frames and anchor names are written in Chinese,
# Cyrillic, Greek and accented Latin, saved from the browser through the web
# task and saved again from what the web task rendered: each rendering reads
# back, in a browser's parser, with the addresses, frames and names as given,
# and a save of a rendering stores the records the save before stored.
# labels: hosts output import links
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI

nd create kb.nsf > /dev/null || fail "create kb.nsf"
doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
TEXTS=("中文ä" "Привет мир" "Ελληνικά" "café Ñ")
page='<p>'
for text in "${TEXTS[@]}"; do
  page+="<a href=\"http://example.org/$text/x?q=$text\" target=\"$text\">link</a> <a name=\"$text\">here</a> "
done
page+='end</p>'


# The links of a rendering as a parser reads them, addresses decoded.
links() {
  python3 - "$1" <<'PY'
import sys, html.parser, urllib.parse
class Links(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag != 'a':
            return
        if 'href' in attrs:
            print('href', urllib.parse.unquote(attrs['href']), 'target', attrs.get('target'))
        if 'name' in attrs:
            print('name', attrs['name'])
Links(convert_charrefs=True).feed(sys.argv[1])
PY
}

# The first save from the browser, then two saves of what the web task
# rendered, each rendering read back as given; the round trip stays at its
# fixed point from the second save on.
rendered=$page
for round in 1 2 3; do
  rendered=$(web_save kb.nsf "$doc" "$rendered")
  read=$(links "$rendered")
  for text in "${TEXTS[@]}"; do
    grep -qxF "href http://example.org/$text/x?q=$text target $text" <<<"$read" || fail "$round: link of $text: $read"
    grep -qxF "name $text" <<<"$read" || fail "$round: anchor $text: $read"
  done
  records[$round]=$(nd records kb.nsf "$doc" Body)
done
[ "${records[3]}" = "${records[2]}" ] || fail "the third save stored other records than the second"

[ "$failures" = 0 ] || exit 1
echo "links in every script through the web task: ok"
