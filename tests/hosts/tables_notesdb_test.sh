#!/bin/bash
# End to end through notesdb: corpus items with tables (plain ones, and one
# with nested tables) stored as Body with the marker Notes, opened in the web task, give a BodyWeb
# whose tables Chromium shows with the cells, spans and cell texts of the
# stored records. Skipped without the corpus or without Chromium.
# labels: tables
set -u
BIN=$1
SRC=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
CHROMIUM=/usr/bin/chromium
if [ ! -x "$CHROMIUM" ]; then
  echo "skipped: $CHROMIUM is not installed"
  exit 77
fi
# The corpus sits beside the checkout (a worktree finds it one level up too),
# unless VORTAN_CORPUS_DIR names it.
CORPUS=
for dir in "${VORTAN_CORPUS_DIR:-}" "$SRC/../shared/corpus" "$SRC/../../shared/corpus"; do
  if [ -n "$dir" ] && [ -d "$dir/cd" ]; then CORPUS=$dir; break; fi
done
if [ -z "$CORPUS" ]; then
  echo "skipped: corpus folder cd/ not found (set VORTAN_CORPUS_DIR)"
  exit 77
fi
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3
"$PYTHON" -c 'import html5lib' 2>/dev/null || { echo "skipped: python3-html5lib is not installed"; exit 77; }

. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
nd create kb.nsf > /dev/null || { echo "FAIL: no database"; exit 1; }

# Two apiug items with tables, the jnx items with nested tables, with tab
# labels, and one whose records start inside a table.
items=(apiug/b64/apiug_008_off521028.b64 apiug/b64/apiug_044_off1098052.b64
       jnx-fixtures/b64/dxl_testDbDesignEmbedded_embedded_date.xml__Body_1.b64
       jnx-fixtures/b64/dxl_testDbDesignForms_form-testls.xml__Body_1.b64
       jnx-fixtures/b64/dxl_testDbDesignForms_form-activityreport.xml__Body_1.b64)
checked=0
for item in "${items[@]}"; do
  file=$CORPUS/cd/$item
  if [ ! -f "$file" ]; then
    echo "note: $item is not in the corpus"
    continue
  fi
  name=$(basename "$item" .b64)
  doc=$(nd new kb.nsf --text '$Vortan' Notes --file Body "$file" --as records --base64 | cut -d' ' -f1)
  [ -n "$doc" ] || { fail "$name: not stored"; continue; }
  nd open kb.nsf "$doc" --task http --print BodyWeb > "$WORK/$name.out" || { fail "$name: open"; continue; }
  # The field's text follows "BodyWeb: " and runs to the end of the output.
  sed '1s/^BodyWeb: //' "$WORK/$name.out" > "$WORK/$name.htm"
  grep -q '<table' "$WORK/$name.htm" || { fail "$name: BodyWeb has no table: $(head -c 300 "$WORK/$name.out")"; continue; }
  mkdir -p "$WORK/profile"
  timeout 120 "$CHROMIUM" --headless --no-sandbox --disable-gpu --user-data-dir="$WORK/profile" \
    --dump-dom "file://$WORK/$name.htm" > "$WORK/$name.dom" 2>/dev/null || { fail "$name: chromium"; continue; }
  verdict=$(PYTHONPATH="$SRC/tests/support" "$PYTHON" - "$file" "$WORK/$name.dom" <<'PY'
import base64, struct, sys
import html5lib

records = base64.b64decode(open(sys.argv[1], 'rb').read())
dom = open(sys.argv[2], 'rb').read().decode('utf-8', 'replace')

def ascii_key(chars):
    # Letters and digits only: the records' text is LMBCS, the DOM's UTF-8,
    # and blanks and entities differ between the two.
    return ''.join(c for c in chars if c.isascii() and c.isalnum())

def lmbcs_ascii(data):
    out, i = [], 0
    while i < len(data):
        b = data[i]
        n = 2 if (1 <= b <= 6 or b in (8, 0x0B, 0x0F)) else 3 if 0x10 <= b <= 0x14 else 1
        if n == 1 and b < 0x80:
            out.append(chr(b))
        i += n
    return ''.join(out)

# The tables of the records in the order they begin: per table its shown
# cells (no covered flag 0x04 or 0x08) with their texts, and the spans.
BEGIN, CELL, END = (0xA3, 0xCF), (0xA4, 0xD0), (0xA5, 0xD1)
tables, open_tables, shown = [], [], []
at = 0
while at + 2 <= len(records):
    word = struct.unpack_from('<H', records, at)[0]
    if word >> 8 == 0xFF:
        signature, length = word, struct.unpack_from('<H', records, at + 2)[0]
    elif word >> 8 == 0:
        signature, length = word, struct.unpack_from('<I', records, at + 2)[0]
    else:
        signature, length = word & 0xFF, word >> 8
    if length == 0:
        break
    record = records[at:at + length]
    at += length + (length & 1)
    if signature in BEGIN:
        tables.append({'cells': [], 'spans': []})
        open_tables.append(len(tables) - 1)
        shown.append(False)
    elif not open_tables:
        continue
    elif signature in CELL:
        table = tables[open_tables[-1]]
        flags, rows, columns = record[11], record[14], record[15]
        shown[-1] = (flags & 0x0C) == 0
        if shown[-1]:
            table['cells'].append('')
            if rows > 1 or columns > 1:
                table['spans'].append((max(rows, 1), max(columns, 1)))
    elif signature in END:
        open_tables.pop()
        shown.pop()
    elif signature == 0xFF85 and shown[-1]:
        tables[open_tables[-1]]['cells'][-1] += ascii_key(lmbcs_ascii(record[8:]))

root = html5lib.parse(dom, namespaceHTMLElements=False)
from html_tables import own_text, cells
shown_tables = []
for table in root.iter('table'):
    found = cells(table)
    spans = []
    for cell in found:
        rows, columns = int(cell.get('rowspan', '1') or 1), int(cell.get('colspan', '1') or 1)
        if rows > 1 or columns > 1:
            spans.append((rows, columns))
    shown_tables.append({'cells': [ascii_key(own_text(cell)) for cell in found], 'spans': spans})

problems = []
if len(shown_tables) != len(tables):
    problems.append('%d tables shown, %d stored' % (len(shown_tables), len(tables)))
for n, (want, got) in enumerate(zip(tables, shown_tables), 1):
    if want['spans']:
        # Merged cells are written at the first position of their range.
        want_cells, got_cells = sorted(want['cells']), sorted(got['cells'])
    else:
        want_cells, got_cells = want['cells'], got['cells']
    if len(got['cells']) != len(want['cells']):
        problems.append('table %d: %d cells shown, %d stored' % (n, len(got['cells']), len(want['cells'])))
    elif got_cells != want_cells:
        first = next(i for i, (a, b) in enumerate(zip(want_cells, got_cells)) if a != b)
        problems.append('table %d cell %d: shown %r, stored %r' % (n, first + 1, got_cells[first][:40],
                                                                     want_cells[first][:40]))
    if sorted(got['spans']) != sorted(want['spans']):
        problems.append('table %d: spans shown %r, stored %r' % (n, got['spans'], want['spans']))
print('; '.join(problems) if problems else 'ok %d' % len(tables))
PY
)
  case "$verdict" in
    ok*) checked=$((checked + 1)); echo "$name: $verdict tables" ;;
    *) fail "$name: $verdict" ;;
  esac
done
[ "$checked" -gt 0 ] || echo "note: no corpus item was checked"

[ "$failures" = 0 ] && echo "all passed"
exit "$failures"
