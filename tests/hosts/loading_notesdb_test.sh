#!/bin/bash
# What loading the add-in brings into the web task: the host libraries need
# neither the HTML parser nor the picture library, so an open, which renders
# and never parses HTML, loads no parser; the first save that imports HTML
# loads it. (The stand-in itself links the picture library for its bitmap
# converter, so only the libraries' own needs are checked for that one.)
# And what the work leaves behind: after a save that imports or renders, the
# add-in still unloads at the task's end and its unload callback takes its
# hooks away, which no thread-exit call registered by the engine may prevent.
# labels: hosts import generate
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
for library in libvortanem.so libvortanapi.so; do
  needed=$(readelf -d "$BIN/$library" | grep NEEDED)
  grep -Eqi 'tidy|magick' <<<"$needed" && fail "$library needs the parser or the picture library: $needed"
  # A thread_local with a destructor registers it with this call, which keeps
  # the library loaded until the process ends.
  nm -D --undefined-only "$BIN/$library" | grep -q '__cxa_thread_atexit' &&
    fail "$library registers thread-exit calls, so it cannot be unloaded"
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
grep -q 'hook registrations' "$LOG" && fail "the add-in stayed loaded after a save that imports: $(cat "$LOG")"
nd update kb.nsf "$doc" --task http --text '$Vortan' Notes > "$WORK/out.txt" 2>&1 || fail "render save: $(cat "$WORK/out.txt")"
grep -q 'hook registrations' "$LOG" && fail "the add-in stayed loaded after a save that renders: $(cat "$LOG")"
libraries=$(loaded open kb.nsf "$doc" --task http --print BodyWeb)
grep -q 'Saved from the web' "$WORK/out.txt" || fail "the open did not render: $(cat "$WORK/out.txt")"
grep -q 'libvortanem' <<<"$libraries" || fail "the open did not load the add-in: $libraries"
grep -q 'libtidy' <<<"$libraries" && fail "the open loaded the HTML parser"
[ "$failures" = 0 ] && echo "ok"
exit $((failures > 0))
