#!/usr/bin/env bash
# Demo of the server host: a document whose HTML field was edited in a
# browser is saved by the web task. vortanem, loaded as the task's add-in,
# imports the HTML into the rich-text field and renders the HTML field again
# from the new rich text. Prints the rich text's records and the new HTML.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target notesdb vortanem vortanapi >/dev/null

bin=$PWD/build/bin
data=$PWD/build/demo-data
rm -rf "$data"
mkdir -p "$data"
ini=$data/notes.ini
log=$data/log.txt
cat > "$ini" <<INI
EXTMGR_ADDINS=$bin/libvortanem.so
StandInLogFile=$log
VortanDebug=2
INI
notesdb() { "$bin/notesdb" --data "$data" --ini "$ini" "$@"; }

cat > "$data/page.html" <<'HTML'
<html>
<head><title>Release notes</title></head>
<body>
<h1>Release notes</h1>
<p>This page was <b>edited in the browser</b>. It has <i>italic</i>,
<u>underlined</u> and <span style="color:#c00000">red</span> text.</p>
<ul>
  <li>First point</li>
  <li>Second point with a <a href="https://example.org/">link</a></li>
</ul>
<table border="1">
  <tr><th>Item</th><th>State</th></tr>
  <tr><td>Import</td><td>done</td></tr>
</table>
</body>
</html>
HTML

notesdb create demo.nsf --title "Vortan demo" >/dev/null
# The marker "Web" says the browser edited the HTML field last.
doc=$(notesdb new demo.nsf --text Subject "Release notes" --text '$Vortan' Web \
        --file BodyWeb "$data/page.html" | cut -d' ' -f1)
echo "Document $doc in $data/demo.nsf; saving it as the web task (http)..."
notesdb update demo.nsf "$doc" --task http --print '$Vortan' >/dev/null

echo
echo "== Host log"
cat "$log"
# Steps outside the conversion itself (pass-thru marking, link steps) may be
# missing; the connection, the rendering and the import may not.
if grep -Eq '(connection to a rich-text field|rendering into HTML|HTML import) is not available in this build' "$log"; then
  echo >&2
  echo "This build's engine lacks a step of the conversion (see the host log above); the document is left as it was." >&2
  exit 1
fi
echo
echo "== Marker"
notesdb text demo.nsf "$doc" '$Vortan'
echo
echo "== Records of the rich-text field Body"
if ! notesdb records demo.nsf "$doc" Body --items; then
  echo "The document has no rich text: this build's engine cannot convert yet (see the host log above)." >&2
  exit 1
fi
echo
echo "== The HTML field BodyWeb, rendered again from the rich text"
notesdb text demo.nsf "$doc" BodyWeb
