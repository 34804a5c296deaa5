#!/bin/bash
# A span of class NotesPassthruHTML whose text is markup, from outside: saved
# through the web task into the HTML field, and in the HTML body of a mail
# that the web task opens. Its text becomes pass-thru HTML, which reaches
# every reader unescaped, only for a browser save and only when notes.ini
# VortanAllowPassthruHTML is 1; absent or 0, and always for a mail, the text
# stays text. Chromium loads every rendering: a handler runs exactly where
# pass-thru HTML is allowed, and elsewhere the markup reads as text.
# labels: hosts import output
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
need_browser

nd create kb.nsf > /dev/null || fail "create kb.nsf"

# The span of one case, whose handler, when it runs, marks the page's body
# with the case's own name.
span() { printf '<span class="NotesPassthruHTML">&lt;img src=x onerror=document.body.dataset.%s=1&gt;</span>' "$1"; }

# A mail whose HTML body holds the given HTML, stored as MIME into Body.
mail_document() {
  printf 'From: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' > "$WORK/mail.eml"
  printf 'Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>%s</body></html>\r\n' "$1" >> "$WORK/mail.eml"
  local doc
  doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
  nd set-item kb.nsf "$doc" Body "$WORK/mail.eml" --as mime > /dev/null || fail "set-item --as mime"
  echo "$doc"
}

# Each case: its name (the body mark), the setting (- when absent), the
# source, and whether the span becomes pass-thru HTML.
CASES=(
  "webabsent - web no"
  "webzero 0 web no"
  "webone 1 web yes"
  "mailabsent - mail no"
  "mailone 1 mail no"
)
pages=
for entry in "${CASES[@]}"; do
  read -r name setting source expected <<<"$entry"
  sed -i '/^VortanAllowPassthruHTML=/d' "$INI"
  [ "$setting" = - ] || echo "VortanAllowPassthruHTML=$setting" >> "$INI"
  html="<p>x$(span "$name")y</p>"
  if [ "$source" = web ]; then
    doc=$(nd new kb.nsf --text '$Vortan' Notes | cut -d' ' -f1)
    rendered=$(web_save kb.nsf "$doc" "$html")
    records=$(nd records kb.nsf "$doc" Body)
  else
    # Opening converts the note in memory only: its records are printed.
    doc=$(mail_document "$html")
    opened=$(nd open kb.nsf "$doc" --task http --print Body --print BodyWeb)
    rendered=$(sed -n 's/^BodyWeb text: //p' <<<"$opened")
    records=$(sed -n '/^Body: rich text/,/^Body text: /s/^  //p' <<<"$opened")
  fi
  [ -n "$rendered" ] || { fail "$name: nothing rendered"; continue; }
  grep -q '^0xFF85' <<<"$records" || fail "$name: no records of Body"
  if [ "$expected" = yes ]; then
    grep -q '^0xFFCC' <<<"$records" || fail "$name: the span made no pass-thru HTML"
  else
    grep -q '^0xFFCC' <<<"$records" && fail "$name: the span made pass-thru HTML"
  fi
  pages+="<div id=\"$name\">$rendered</div>"
done

printf '<html><body>%s</body></html>' "$pages" > "$WORK/page.html"
browser_dom "$WORK/page.html" "$WORK/page.dom"
verdict=$(python3 - "$WORK/page.dom" "${CASES[@]}" <<'PY'
import sys, html.parser
dom = open(sys.argv[1], encoding='utf-8').read()
class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.body = {}
        self.images = 0
        self.text = ''
    def handle_starttag(self, tag, attrs):
        if tag == 'body':
            self.body = dict(attrs)
        if tag == 'img' and dict(attrs).get('src') == 'x':
            self.images += 1
    def handle_data(self, data):
        self.text += data
page = Page()
page.feed(dom)
problems = []
allowed = 0
for entry in sys.argv[2:]:
    name, setting, source, expected = entry.split()
    passes = expected == 'yes'
    allowed += passes
    ran = 'data-' + name in page.body
    markup = '<img src=x onerror=document.body.dataset.%s=1>' % name
    if ran != passes:
        problems.append('%s: the handler %s' % (name, 'ran' if ran else 'did not run'))
    if passes == (markup in page.text):
        problems.append('%s: the markup %s text' % (name, 'is' if passes else 'is not'))
if page.images != allowed:
    problems.append('%d pictures of the span, %d expected' % (page.images, allowed))
print('\n'.join(problems) if problems else 'ok')
PY
)
[ "$verdict" = ok ] || fail "$verdict"

[ "$failures" = 0 ] || exit 1
echo "pass-thru spans from a browser and from a mail: ok"
