# Shared set-up of the end-to-end tests that run notesdb with the host
# libraries, sourced with BIN set to the build's bin folder: a private data
# folder removed on exit, its notes.ini (the server add-in and the log, then
# the lines given on standard input), the log, and the helpers fail, nd,
# web_save and finish.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
INI=$WORK/notes.ini
LOG=$WORK/log.txt
{ printf 'EXTMGR_ADDINS=%s/libvortanem.so\nStandInLogFile=%s\n' "$BIN" "$LOG"; cat; } > "$INI"
: > "$LOG"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
nd() { "$BIN/notesdb" --data "$WORK" --ini "$INI" "$@"; }
# The id of a new document (nd new's arguments); the log's line count, and
# its lines after such a count.
new_doc() { nd new "$@" | cut -d' ' -f1; }
log_mark() { wc -l < "$LOG"; }
log_since() { tail -n +$(( $1 + 1 )) "$LOG"; }
# need_python ends the test as skipped when /usr/bin/python3, which makes
# its fixtures or reads its stores, is not installed.
need_python() {
  [ -x /usr/bin/python3 ] && return 0
  echo "skipped: /usr/bin/python3 is not installed"
  exit 77
}
# Saves HTML into BodyWeb of a document (database, note, HTML) as the browser
# does through the web task (a web save marks the note, so each save asks for
# the import again) and prints what the web task rendered from it. It runs in
# a command substitution: a failed save is told on standard error and leaves
# the rendering empty.
web_save() {
  nd update "$1" "$2" --task http --text '$Vortan' Web --text BodyWeb "$3" --print BodyWeb > "$WORK/saved.out" ||
    fail "save: $(head -c 300 "$WORK/saved.out")" >&2
  sed -n 's/^BodyWeb text: //p' "$WORK/saved.out"
}
# A web save of the document $1 of kb.nsf (the rest: item options); its output in
# $WORK/save.out; a refusal fails the case $name.
web() {
  local doc=$1
  shift
  nd update kb.nsf "$doc" --task http "$@" > "$WORK/save.out" 2>&1 ||
    fail "$name: a web save was refused: $(head -c 300 "$WORK/save.out")"
}
# The designer's change to a document of kb.nsf, outside the web task (the agent manager, which the
# add-in does not serve here).
designer() {
  local doc=$1
  shift
  nd update kb.nsf "$doc" --task amgr "$@" > /dev/null 2>&1 || fail "$name: the designer's save failed"
}
# Headless Chromium for the tests that load a rendering in a browser:
# need_browser ends the test as skipped when it is not installed;
# browser_dom (page file, output file) writes the page's DOM as the browser
# leaves it after loading the page and running its handlers.
CHROMIUM=/usr/bin/chromium
need_browser() {
  [ -x "$CHROMIUM" ] && return 0
  echo "skipped: $CHROMIUM is not installed"
  exit 77
}
browser_dom() {
  mkdir -p "$WORK/profile"
  timeout 120 "$CHROMIUM" --headless --no-sandbox --disable-gpu --user-data-dir="$WORK/profile" \
    --dump-dom "file://$1" > "$2" 2>/dev/null || fail "chromium: $1"
}
# The page the web task's open serves from the HTML field $3 (BodyWeb when
# not given) of a document of kb.nsf (the text of a text or text list, the
# text of rich text, the HTML part of a MIME message; empty when the field
# is left out), with the open's print in $WORK/open.out; $2 names the case in
# a failure.
served() {
  local field=${3:-BodyWeb}
  nd open kb.nsf "$1" --task http --print "$field" --print '$Vortan' --print '$V2AttachmentOptions' \
    --print-mime "$field" > "$WORK/open.out" 2>&1 ||
    fail "$2: open: $(head -c 300 "$WORK/open.out")"
  /usr/bin/python3 - "$WORK/open.out" "$field" <<'PY'
import email, sys
lines = open(sys.argv[1], 'rb').read().decode('utf-8', 'replace').split('\n')
field = sys.argv[2]
head = lines[0]
if head.startswith(field + ': rich text'):
    print(next((l[len(field + ' text: '):] for l in lines if l.startswith(field + ' text: ')), ''))
elif head == field + ': ' and len(lines) > 2:
    message = email.message_from_string('\n'.join(lines[2:]))
    print(''.join(p.get_payload(decode=True).decode('utf-8', 'replace')
                  for p in message.walk() if p.get_content_type() == 'text/html'))
elif head != field + ': (absent)':
    print(head[len(field + ': '):])
PY
}
# What is stored of a document of kb.nsf: its row's sequence and every
# item, byte for byte (the stand-in's tables).
stored() {
  /usr/bin/python3 - "$WORK/kb.nsf" "$1" <<'PY'
import hashlib, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
note = int(sys.argv[2], 16)
row = db.execute('select sequence from notes where note_id = ?', (note,)).fetchone()
items = hashlib.sha256()
for name, kind, flags, value in db.execute(
        'select name, type, flags, value from items where note_id = ? order by seq', (note,)):
    items.update(bytes(name) + b'|%d|%d|' % (kind, flags) + bytes(value) + b'\n')
print(row, items.hexdigest())
PY
}
# What the Python scripts that write records of rich text begin with:
# record (a record of the given form, "long" or "word", padded to an even
# length) and text (a text record in the default font).
RECORDS_PY=$(cat <<'PY'
import struct, sys
def record(signature, payload, form):
    head = struct.pack('<HI', signature, 6 + len(payload)) if form == 'long' else \
           struct.pack('<HH', signature, 4 + len(payload))
    return head + payload + (b'\0' if len(payload) & 1 else b'')
def text(words):
    return record(0xFF85, b'\x01\x00\x00\x0a' + words, 'word')
PY
)
# Rich text as records: a paragraph, "Hello ", then the markup $2 as
# pass-thru HTML (begin, text, end), into the file $1. With $3 "rendering",
# only the pass-thru marks and the text, as a rendering writes an HTML field;
# with $3 "after" and a number $4, the pass-thru comes after text records of
# that many bytes in all, so that a field of them is stored in several items.
rich_records() {
  { printf '%s\n' "$RECORDS_PY"; cat; } <<'PY' | /usr/bin/python3 - "$@"
passthru = record(0xFFCC, bytes(4), 'word') + text(sys.argv[2].encode()) + record(0xFFCD, bytes(4), 'word')
form = sys.argv[3] if len(sys.argv) > 3 else ''
before = b''
if form == 'after':
    line = text(b'Words before the pass-thru, ' * 30)
    before = line * (int(sys.argv[4]) // len(line) + 1)
body = passthru if form == 'rendering' else b'\x81\x02' + before + text(b'Hello ') + passthru
open(sys.argv[1], 'wb').write(body)
PY
}
# Whether records, as `nd records` or a save's `--print NAME` prints them in
# $1, hold a pass-thru mark.
has_passthru() { grep -qE '^ *0xFFC[CD] ' <<<"$1"; }
# A handler that sets data-$1 on the body of the page it runs in.
handler() { printf '<img src=x onerror=document.body.dataset.%s=1>' "$1"; }
# Writes the records of a Body item into the file $1: text, a 4 x 3
# bitmap of one colour (header, colour table, one run code), text again.
# With a number $2, text records of that many bytes in all come first, so
# that a field of them is stored in several items, the picture in the last.
picture_body() {
  { printf '%s\n' "$RECORDS_PY"; cat; } <<'PY' | /usr/bin/python3 - "$@"
before = b''
if len(sys.argv) > 2:
    line = text(b'Words before the picture, ' * 30)
    before = line * (int(sys.argv[2]) // len(line) + 1)
graphic = bytearray(22)
graphic[18] = 2
header = bytearray(32)
struct.pack_into('<7H', header, 16, 4, 3, 8, 1, 8, 1, 1)
coded = bytes([0x80, 12, 0])
segment = bytearray(8) + struct.pack('<HH', 3, len(coded)) + coded
body = (b'\x81\x02' + before + text(b'Before the picture') + record(0x99, bytes(graphic), 'long') +
        record(0x95, bytes(header), 'long') + record(0x97, bytes([0x20, 0x80, 0xC0]), 'long') +
        record(0x96, bytes(segment), 'long') + text(b'After the picture'))
open(sys.argv[1], 'wb').write(body)
PY
}
# A save that must be refused: NAME, the document's stored form before it,
# the log mark before it, then the save's command. The save fails with the
# status it reports, the stored document is not written (`stored`), and the
# log says the save is refused. Its output is left in $WORK/save.out and
# save.err.
check_refused_save() {
  local name=$1 doc=$2 before=$3 mark=$4
  shift 4
  if "$@" > "$WORK/save.out" 2> "$WORK/save.err"; then
    fail "$name: the save went through"
  else
    grep -q 'update note: status [1-9]' "$WORK/save.err" || fail "$name: no status reported: $(cat "$WORK/save.err")"
  fi
  [ "$(stored "$doc")" = "$before" ] || fail "$name: the stored document was written"
  log_since "$mark" | grep -q 'the save is refused and the stored document stays as it was' ||
    fail "$name: the refusal is not logged: $(log_since "$mark")"
}
# The readers' pages ($1, a body's HTML) loaded beside the bare post ($2, a
# file whose handler sets data-control="1" on its body): the post's handler
# must run (a page that ran no handler is not a page that cannot), none may
# run in the readers' pages, and these must still show the text $3.
check_no_handler_ran() {
  printf '<html><body>%s</body></html>' "$1" > "$WORK/readers.html"
  browser_dom "$WORK/readers.html" "$WORK/readers.dom"
  browser_dom "$2" "$WORK/control.dom"
  grep -q 'data-control="1"' "$WORK/control.dom" || fail "the post's handler does not run in the browser"
  local ran
  ran=$(grep -o '<body[^>]*>' "$WORK/readers.dom")
  grep -q 'data-' <<<"$ran" && fail "a post's handler ran in a reader's page: $ran"
  grep -q "$3" "$WORK/readers.dom" || fail "the readers' pages lost their text"
}
# Ends the test: with the last $2 lines of the log (40 unless given) and
# failure where a check failed, else with "$1: all checks passed".
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "--- log"; tail -n "${2:-40}" "$LOG"
    exit 1
  fi
  echo "$1: all checks passed"
}
