#!/bin/bash
# End to end through notesdb: the MIME editors ("Best Fit for OS", "Java")
# open a document in the web task, which renders its rich text into MIME part
# items; the message those items make must parse with Python's email parser.
# labels: mime output import
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
NOTE_HOOK_DRIVERS=$BIN/libvortanapi.so
VortanDebug=2
INI

# A paragraph of text and a GIF picture (graphic, image header, one segment).
python3 - "$WORK/doc.cd" "$WORK/picture.gif" <<'PY'
import struct, sys
gif = (b'GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x00\x00\x00\x00\x00'
       b'\x2c\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00\x3b')
def word(sig, body):
    rec = struct.pack('<HH', sig, 4 + len(body)) + body
    return rec + (b'\x00' if len(rec) % 2 else b'')
def long(sig, body):
    rec = struct.pack('<HI', sig, 6 + len(body)) + body
    return rec + (b'\x00' if len(rec) % 2 else b'')
text = b'The document text'
records = b'\x81\x02' + word(0xFF85, struct.pack('<BBBB', 1, 0, 0, 10) + text)
records += long(0x99, bytes(28))
header = bytearray(22)
struct.pack_into('<H', header, 0, 1)           # type word at record offset 6: GIF
struct.pack_into('<I', header, 6, len(gif))     # picture size at record offset 12
records += long(0x7D, bytes(header))
segment = struct.pack('<HH', len(gif), len(gif) + len(gif) % 2) + gif + (b'\x00' if len(gif) % 2 else b'')
records += long(0x7C, segment)
open(sys.argv[1], 'wb').write(records)
open(sys.argv[2], 'wb').write(gif)
PY

nd create kb.nsf > /dev/null || fail "create kb.nsf"
for editor in 'Best Fit for OS' 'Java'; do
  doc=$(nd new kb.nsf --text '$Vortan' Notes --text '$VortProperties' "VortEditor='$editor'" \
          --file Body "$WORK/doc.cd" --as records | cut -d' ' -f1)
  mark=$(wc -l < "$LOG")
  nd open kb.nsf "$doc" --task http --print-mime Body > "$WORK/message.eml" || fail "$editor: open"
  tail -n +$((mark + 1)) "$LOG" | grep -q 'not available' && fail "$editor: a step is not available"
  verdict=$(python3 - "$WORK/message.eml" "$WORK/picture.gif" <<'PY'
import sys, re, email, email.policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
gif = open(sys.argv[2], 'rb').read()
problems = []
if msg.get_content_type() != 'multipart/related':
    problems.append('not multipart/related: ' + msg.get_content_type())
if msg.defects:
    problems.append('defects %r' % msg.defects)
html = None
parts = {}
for part in msg.walk():
    if part.get_content_type() == 'text/html':
        html = part.get_content()
    elif part.get_content_maintype() == 'image':
        parts[(part['Content-ID'] or '').strip('<>')] = part.get_payload(decode=True)
if html is None or 'The document text' not in html:
    problems.append('the HTML part lacks the text')
if gif not in parts.values():
    problems.append('no part holds the picture')
for cid in re.findall(r'cid:([^"\' >]+)', html or ''):
    if cid not in parts:
        problems.append('cid:%s names no part' % cid)
print('; '.join(problems) if problems else 'ok')
PY
)
  [ "$verdict" = ok ] || fail "$editor: $verdict"
done

# AttachedFile= of a document's own properties names a server file: it is
# never attached.
doc=$(nd new kb.nsf --text '$Vortan' Notes --text '$VortProperties' "VortEditor='Java' AttachedFile='$WORK/picture.gif'" \
        --file Body "$WORK/doc.cd" --as records | cut -d' ' -f1)
nd open kb.nsf "$doc" --task http --print-mime Body > /dev/null || fail "AttachedFile=: open"
nd open kb.nsf "$doc" --task http --print '$FILE' | grep -q '(absent)' || fail "AttachedFile= attached a file"

# A MIME rendering that fails (the document's own Overwrite='No' keeps its
# rich text from being replaced) is logged; on save the document is not
# marked as converted. A save that posts an HTML field the rendering cannot
# replace is refused: the marker a MIME rendering writes would have the web
# task serve the field as posted.
doc=$(nd new kb.nsf --text '$Vortan' Notes --text '$VortProperties' "VortEditor='Java' Overwrite='No'" \
        --file Body "$WORK/doc.cd" --as records | cut -d' ' -f1)
mark=$(wc -l < "$LOG")
nd open kb.nsf "$doc" --task http > /dev/null || fail "failing MIME rendering: open"
tail -n +$((mark + 1)) "$LOG" | grep -q "could not be rendered as MIME" || fail "open: the failed MIME rendering is not logged"
mark=$(wc -l < "$LOG")
out=$(nd update kb.nsf "$doc" --task notes --text '$Vortan' Web --print '$Vortan' 2>/dev/null)
tail -n +$((mark + 1)) "$LOG" | grep -q "could not be rendered as MIME" || fail "save: the failed MIME rendering is not logged"
grep -q '^\$Vortan: Web$' <<<"$out" || fail "save: a failed MIME rendering marked the document converted: $out"
mark=$(wc -l < "$LOG")
nd update kb.nsf "$doc" --task notes --text '$Vortan' Web --text BodyWeb '<p>edited</p>' > /dev/null 2>&1 &&
  fail "save: a post the HTML rendering cannot replace was written"
tail -n +$((mark + 1)) "$LOG" | grep -q "could not be rendered into 'BodyWeb'; the save is refused" ||
  fail "save: the refusal is not logged: $(tail -n +$((mark + 1)) "$LOG")"
nd open kb.nsf "$doc" --task server --print BodyWeb | grep -q 'edited' && fail "save: the refused post was stored"

# Every corpus message stored with --as mime prints back byte for byte
# (every line ended by CR LF, a last line without its line end kept so).
corpus=
for dir in "${VORTAN_CORPUS_DIR:-}" "$2/../shared/corpus" "$2/../../shared/corpus"; do
  if [ -n "$dir" ] && [ -d "$dir/mime" ]; then
    corpus=$dir/mime
    break
  fi
done
if [ -n "$corpus" ]; then
  count=0
  while IFS= read -r -d '' message; do
    count=$((count + 1))
    store=$(nd new kb.nsf | cut -d' ' -f1)
    nd set-item kb.nsf "$store" Body "$message" --as mime > /dev/null || { fail "set-item --as mime: $message"; continue; }
    python3 -c 'import sys; d = open(sys.argv[1], "rb").read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"); sys.stdout.buffer.write(d)' \
      "$message" > "$WORK/expected.eml"
    nd mime kb.nsf "$store" Body | cmp -s - "$WORK/expected.eml" || fail "notesdb mime does not give the stored message back: $message"
  done < <(find "$corpus" -name '*.eml' -print0 | sort -z)
  [ "$count" -gt 0 ] || fail "no message found under $corpus"
else
  echo "note: corpus folder absent; messages are not stored as MIME"
fi

# A message stored as MIME opens in the client with Body turned into rich
# text holding the message's text.
if [ -n "$corpus" ] && [ -f "$corpus/php-mime-mail-parser/eml/m0008.eml" ]; then
  message=$corpus/php-mime-mail-parser/eml/m0008.eml
  doc=$(nd new kb.nsf --text '$Vortan' Web --text '$VortProperties' "VortEditor='Java'" | cut -d' ' -f1)
  nd set-item kb.nsf "$doc" Body "$message" --as mime || fail "set-item --as mime"
  out=$(nd open kb.nsf "$doc" --task notes --print Body --print BodyWeb 2>/dev/null)
  grep -q '^Body: rich text' <<<"$out" || fail "the MIME field did not become rich text: $out"
  grep -q '^Body text: .*This message is just to let you know' <<<"$out" || fail "the message's text is missing: $out"
  # The HTML field is rendered from the converted rich text.
  grep -q '^BodyWeb text: .*This message is just to let you know.*<img src="[^"]*/Body/' <<<"$out" || fail "the HTML field was not rendered with the text and the picture: $out"
else
  echo "note: corpus message absent; the client's MIME import is not checked"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
