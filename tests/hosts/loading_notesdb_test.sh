#!/bin/bash
# What loading the add-in brings into the web task: the host libraries need
# neither the HTML parser nor the picture library, so an open, which renders
# and never parses HTML, loads no parser; the first save that imports HTML
# loads it. (The stand-in itself links the picture library for its bitmap
# converter, so only the libraries' own needs are checked for that one.)
# labels: hosts import generate
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
for library in libvortanem.so libvortanapi.so; do
  needed=$(readelf -d "$BIN/$library" | grep NEEDED)
  grep -Eqi 'tidy|magick' <<<"$needed" && fail "$library needs the parser or the picture library: $needed"
done

# The libraries a notesdb command loaded, from the dynamic loader's trace.
loaded() {
  rm -f "$WORK"/ld.*
  LD_DEBUG=files LD_DEBUG_OUTPUT=$WORK/ld nd "$@" > "$WORK/out.txt" 2>&1 || fail "notesdb $*: $(cat "$WORK/out.txt")"
  cat "$WORK"/ld.* 2>/dev/null | sed -n 's/.*file=\([^ ]*\) .*/\1/p' | sort -u
}

nd create kb.nsf > /dev/null || fail "create kb.nsf"
doc=$(nd new kb.nsf --text '$Vortan' Web --text BodyWeb '<p>Saved from the web</p>' | cut -d' ' -f1)
libraries=$(loaded update kb.nsf "$doc" --task http --text '$Vortan' Web)
grep -q 'libtidy' <<<"$libraries" || fail "the save that imports HTML did not load the parser: $libraries"
libraries=$(loaded open kb.nsf "$doc" --task http --print BodyWeb)
grep -q 'Saved from the web' "$WORK/out.txt" || fail "the open did not render: $(cat "$WORK/out.txt")"
grep -q 'libvortanem' <<<"$libraries" || fail "the open did not load the add-in: $libraries"
grep -q 'libtidy' <<<"$libraries" && fail "the open loaded the HTML parser"
[ "$failures" = 0 ] && echo "ok"
exit $((failures > 0))
