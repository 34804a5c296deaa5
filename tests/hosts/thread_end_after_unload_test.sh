#!/bin/bash
# A thread that saved through the add-in ends after a stop of the web task
# has unloaded it, in a process that links the platform alone, as a server
# does (thread_end_driver): what runs at the thread's end lives in
# libvortanlocks.so, which the add-in brought in, so that library must stay
# mapped when the add-in goes. Before, it went with the add-in, and the
# thread's end called into unmapped code.
# labels: hosts foundation process_locks
set -u
BIN=$1
. "$(dirname "$0")/notesdb_env.sh" <<INI
INI
[ -x "$BIN/thread_end_driver" ] || { echo "FAIL: $BIN/thread_end_driver is not built"; exit 1; }
NOTES_DATA_DIR=$WORK NOTES_INI=$INI "$BIN/thread_end_driver" > "$WORK/out.txt" 2> "$WORK/err.txt"
status=$?
[ "$status" = 0 ] || fail "the driver ended with status $status: $(cat "$WORK/err.txt")"
marker=$(cat "$WORK/out.txt")
if nm -D --defined-only "$BIN/libvortanem.so" | grep -q '_ZN11ZarnoRTItem22ConvertFromHTMLBackend'; then
  [ "$marker" = Web-Server ] || fail "the save was not converted: '$marker'"
elif [ "$failures" = 0 ]; then
  echo "skipped: the HTML import is not in this build"
  exit 77
fi
[ "$failures" = 0 ] || exit 1
echo "ok"
