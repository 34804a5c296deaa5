# Shared set-up of the end-to-end tests that run notesdb with the host
# libraries, sourced with BIN set to the build's bin folder: a private data
# folder removed on exit, its notes.ini (the server add-in and the log, then
# the lines given on standard input), the log, and the helpers fail and nd.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
INI=$WORK/notes.ini
LOG=$WORK/log.txt
{ printf 'EXTMGR_ADDINS=%s/libvortanem.so\nStandInLogFile=%s\n' "$BIN" "$LOG"; cat; } > "$INI"
: > "$LOG"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
nd() { "$BIN/notesdb" --data "$WORK" --ini "$INI" "$@"; }
