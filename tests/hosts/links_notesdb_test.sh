#!/bin/bash
# Links saved from the browser through the web task and rendered again: the
# rich text holds URL hotspots, a doclink and no script link, and a browser
# reading the HTML rendered from it finds the same targets and texts; a page
# of links in several scripts keeps them over three saves, and so do links to
# attachments named in several scripts; a section keeps its title over a save.
# labels: output import links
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

# ---- A page of links saved three times --------------------------------------
# Named places, links to them, relative, root-relative, absolute and long
# addresses, pages, views, files, searches, agents and commands under the
# database's own path and under a database elsewhere (another server, or the
# output's server hint), a link to that database, in several scripts; every
# save keeps each link's target, frame, title and text, and each anchor's
# name, as the first save has them. A target is compared as a browser
# follows it: percent escapes decoded.
links_of() {
  python3 -c '
import sys, html.parser, urllib.parse
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True); self.open = None; self.out = []
    def handle_starttag(self, tag, attrs):
        if tag != "a": return
        a = dict(attrs)
        if "name" in a: self.out.append("NAME " + a["name"])
        if "href" in a: self.open = [urllib.parse.unquote(a["href"]), a.get("target") or "", a.get("title") or "", ""]
    def handle_data(self, data):
        if self.open is not None: self.open[3] += data.replace("\xa0", " ")
    def handle_endtag(self, tag):
        if tag == "a" and self.open is not None:
            self.out.append("LINK " + " | ".join(self.open)); self.open = None
p = P(); p.feed(sys.stdin.read()); print("\n".join(p.out))'
}
long="http://example.org/long/$(printf 'x%.0s' $(seq 1 5000))?end=1"
page='<p><a name="top">Top</a> <a name="s:1/2">Colon</a> <a name="my anchor">Blank</a>'
page+=' <a name="名前">Name</a> <a name="раздел">Part</a></p>'
page+='<p><a href="#top">to top</a> <a href="#s:1/2">to s:1/2</a> <a href="#my%20anchor">to my anchor</a>'
page+=' <a href="#%E5%90%8D%E5%89%8D">to 名前</a> <a href="#раздел"><b>к</b> разделу</a></p>'
page+='<p><a href="page.htm">relative</a> <a href="../up/page.htm?a=1:2">up</a>'
page+=' <a href="/other/page.htm">root-relative</a></p>'
page+='<p><a href="/kb.nsf/MyPage?OpenPage">page</a> <a href="/kb.nsf/AllDocs?OpenView&amp;Count=30">view</a>'
page+=' <a href="/kb.nsf/images/logo.gif">file</a> <a href="/kb.nsf/AllDocs?SearchView&amp;Query=x">search</a>'
page+=' <a href="/kb.nsf/Cleanup?OpenAgent">agent</a>'
page+=' <a href="/kb.nsf/0/0123456789ABCDEF0123456789ABCDEF?EditDocument">edit</a></p>'
elsewhere=__89ABCDEF01234567.nsf
other_document=$elsewhere/0123456789ABCDEF0123456789ABCDEF/FEDCBA9876543210FEDCBA9876543210?OpenDocument
page+="<p><a href=\"http://other.example/$elsewhere/MyPage?OpenPage\">other page</a>"
page+=" <a href=\"/Server/$elsewhere/AllDocs?OpenView&amp;Count=30\">other view</a>"
page+=" <a href=\"/Server/$elsewhere/images/logo.gif\">other file</a>"
page+=" <a href=\"http://other.example/$other_document\">other document</a>"
page+=" <a href=\"http://other.example/$elsewhere\"><img src=\"/icons/dblink.gif\"></a></p>"
page+='<p><a href="http://example.org/a b/c:d/é?q=中文&amp;x=1" target="_blank" title="Über: ünïcödé 中文">'
page+='absolute</a> <a href="'$long'" target="ウィンドウ">long</a> after</p>'
doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
posted=$page
first=
for save in 1 2 3; do
  out=$(nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$posted" --print BodyWeb)
  posted=$(sed -n 's/^BodyWeb text: //p' <<<"$out")
  [ -n "$posted" ] || { fail "save $save rendered nothing: $out"; break; }
  links=$(links_of <<<"$posted")
  if [ "$save" = 1 ]; then
    first=$links
  elif [ "$links" != "$first" ]; then
    fail "save $save changed the links: $(diff <(echo "$first") <(echo "$links"))"
  fi
done
for want in 'NAME top' 'NAME s:1/2' 'NAME my anchor' 'NAME 名前' 'NAME раздел' \
            'LINK page.htm |  |  | relative' 'LINK ../up/page.htm?a=1:2 |  |  | up' \
            'LINK /other/page.htm |  |  | root-relative' \
            'LINK /kb.nsf/MyPage?OpenPage |  |  | page' 'LINK /kb.nsf/AllDocs?OpenView&Count=30 |  |  | view' \
            'LINK /kb.nsf/images/logo.gif |  |  | file' 'LINK /kb.nsf/AllDocs?SearchView&Query=x |  |  | search' \
            'LINK /kb.nsf/Cleanup?OpenAgent |  |  | agent' \
            'LINK /kb.nsf/0/0123456789ABCDEF0123456789ABCDEF?EditDocument |  |  | edit' \
            "LINK http://other.example/$elsewhere/MyPage?OpenPage |  |  | other page" \
            "LINK /Server/$elsewhere/AllDocs?OpenView&Count=30 |  |  | other view" \
            "LINK /Server/$elsewhere/images/logo.gif |  |  | other file" \
            "LINK http://other.example/$other_document |  |  | other document" \
            "LINK $elsewhere?OpenDatabase |  |  | " \
            'LINK http://example.org/a b/c:d/é?q=中文&x=1 | _blank | Über: ünïcödé 中文 | absolute' \
            "LINK $long | ウィンドウ |  | long"; do
  grep -qxF "$want" <<<"$first" || fail "the first save lacks: ${want:0:120}; it has: $(sed "s/x\{40,\}/x.../" <<<"$first")"
done
for want in '#top |  |  | to top' '#s:1/2 |  |  | to s:1/2' '#my anchor |  |  | to my anchor' \
            '#名前 |  |  | to 名前' '#раздел |  |  | к разделу'; do
  grep -q "OpenDocument${want}\$" <<<"$first" || fail "the first save lacks the link ending: $want"
done

# ---- A section's title through the web task ---------------------------------
# Opened for the browser, the section renders its title; saved back, the
# title is text of the document.
python3 - "$WORK/section.b64" <<'PY'
import base64, struct, sys
def word(sig, body): return struct.pack('<HH', sig, 4 + len(body)) + body
def byte(sig, body): return struct.pack('<BB', sig & 0xFF, 2 + len(body)) + body
def pad(r): return r + (b'\0' if len(r) & 1 else b'')
def text(t): return word(0xFF85, struct.pack('<BBBB', 1, 0, 0, 10) + t.encode('latin-1'))
bracket = lambda b, named: byte(b, struct.pack('<HH', 1, named))
title = b'Installation notes\0'
records = [byte(0x81, b''), byte(0x83, struct.pack('<H', 1)), text('Before'),
           bracket(0xDD, 0xFFAD), word(0xFFAD, struct.pack('<HIH', 12, 8, 0)),
           bracket(0xDD, 0xFFAC), word(0xFFAC, struct.pack('<IBBBBH', 0x14000000, 1, 0, 0, 10, 0) + title),
           bracket(0xDE, 0xFFAC), byte(0x81, b''), byte(0x83, struct.pack('<H', 1)), text('Inside the section'),
           byte(0xAE, b''), bracket(0xDE, 0xFFAD), byte(0x81, b''), byte(0x83, struct.pack('<H', 1)), text('After')]
open(sys.argv[1], 'w').write(base64.b64encode(b''.join(pad(r) for r in records)).decode())
PY
doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
nd set-item kb.nsf "$doc" Body "$WORK/section.b64" --as records --base64 || fail "set the section item"
rendered=$(nd open kb.nsf "$doc" --task http --print BodyWeb | sed -n 's/^BodyWeb text: //p')
grep -q 'Installation notes' <<<"$rendered" || fail "the section's title is not rendered: $rendered"
nd update kb.nsf "$doc" --task http --text '$Vortan' Web --text BodyWeb "$rendered" > /dev/null ||
  fail "the rendering was not saved"
saved=$(nd text kb.nsf "$doc" Body 2>/dev/null | tr -d '\000')
grep -q 'Installation notes' <<<"$saved" || fail "the save lost the section's title: $saved"
grep -q 'Inside the section' <<<"$saved" || fail "the save lost the section's text: $saved"

# ---- Links to attachments named in three scripts --------------------------
# Links to the document's own attachments as a browser saves them (names
# percent-encoded as UTF-8) become file hotspots; each rendering writes the
# same addresses, saved three times, and a browser reads the names back from
# them.
doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
unid=$(nd list kb.nsf | awk -v id="$doc" '$1 == id { print $2 }')
names=('café.txt' '日本.txt' 'Ελλάδα.txt')
page='<p>'
want=
for name in "${names[@]}"; do
  printf 'the file %s\n' "$name" > "$WORK/$name"
  nd attach kb.nsf "$doc" "$WORK/$name" || fail "attach $name"
  encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$name")
  page+="<a href=\"/kb.nsf/0/$unid/\$FILE/$encoded\">$name</a> "
  want+="/kb.nsf/0/${unid,,}/\$FILE/$encoded"$'\n'
done
page+='</p>'
hrefs_of() { grep -o 'href="[^"]*"' | sed 's/^href="//; s/"$//'; }
posted=$page
for save in 1 2 3; do
  posted=$(web_save kb.nsf "$doc" "$posted")
  [ -n "$posted" ] || { fail "attachment links: save $save rendered nothing"; break; }
  hotspots=$(nd records kb.nsf "$doc" Body | grep -c '^0xFFA9')
  [ "$hotspots" = 3 ] || fail "attachment links: save $save made $hotspots file hotspots, not 3"
  [ "$(hrefs_of <<<"$posted")" = "${want%$'\n'}" ] ||
    fail "attachment links: save $save wrote $(hrefs_of <<<"$posted" | tr '\n' ' '), not $(tr '\n' ' ' <<<"$want")"
done
if [ -x "$CHROMIUM" ] && [ -n "$posted" ]; then
  printf '<html><body>%s<script>document.body.setAttribute("data-paths", Array.prototype.map.call(document.links,
    function (a) { try { return decodeURIComponent(new URL(a.href).pathname); } catch (e) { return "undecodable " +
    a.href; } }).join("|"));</script></body></html>' "$posted" > "$WORK/attachments.html"
  browser_dom "$WORK/attachments.html" "$WORK/attachments.dom"
  paths=$(sed -n 's/.*data-paths="\([^"]*\)".*/\1/p' "$WORK/attachments.dom")
  expected=$(printf "/kb.nsf/0/${unid,,}/\$FILE/%s|" "${names[@]}")
  [ "$paths" = "${expected%|}" ] || fail "attachment links: the browser reads $paths, not ${expected%|}"
else
  echo "note: chromium absent; the attachment links are not read by a browser"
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
