#!/usr/bin/env bash
# notesdb end to end: databases, documents, items from files, record listings,
# attachments, views, and opening and saving notes as server and client tasks
# with the test add-in and hook driver loaded.
# Run as: bash notesdb_test.sh <bin dir> <source dir>
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NOTES_DATA_DIR=$work/data NOTES_INI=$work/notes.ini TZ=UTC
mkdir -p "$NOTES_DATA_DIR"
printf '[Notes]\nStandInLogFile=%s\n' "$work/standin.log" > "$NOTES_INI"
cd "$work"

db() { "$bin/notesdb" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
same() { [ "$1" == "$2" ] || fail "$3"$'\nexpected:\n'"$2"$'\ngot:\n'"$1"; }
# Runs a command that must fail with the given exit status and one line "notesdb: ..." on stderr.
fails() {
  local want=$1 what=$2
  shift 2
  local status=0
  "$bin/notesdb" "$@" > /dev/null 2> err.txt || status=$?
  [ "$status" -eq "$want" ] || fail "$what: exit $status, expected $want"
  [ "$(wc -l < err.txt)" -eq 1 ] || fail "$what: not one line: $(cat err.txt)"
  grep -q '^notesdb: ' err.txt || fail "$what: message $(cat err.txt)"
}

# ---- Databases and documents ----
replica=$(db create kb.nsf --title 'Knowledge base')
[[ $replica =~ ^[0-9A-F]{16}$ ]] || fail "replica id $replica"
read -r id unid < <(db new kb.nsf --text Subject 'Grüße aus Köln €' --list Tags alpha --list Tags 'béta' \
  --number Count 42.5 --time When '2024-03-01 10:20:30' --text Gone x --remove Gone)
same "$id" 0x4 "first note id"
[[ $unid =~ ^[0-9A-F]{32}$ ]] || fail "UNID $unid"

same "$(db items kb.nsf "$id")" "1 Subject type=0x0500 text flags=0x0004 length=20
2 Tags type=0x0501 text-list flags=0x0004 length=17
3 Count type=0x0300 number flags=0x0004 length=10
4 When type=0x0400 time flags=0x0004 length=10" "items"
same "$(db text kb.nsf "$id" Subject)" 'Grüße aus Köln €' "text round trip"
same "$(db text kb.nsf "$unid" tags)" $'alpha\nbéta' "text list by UNID"
same "$(db text kb.nsf 4 Count)" "42.5" "number"
same "$(db text kb.nsf 0x4 When)" "2024-03-01 10:20:30" "time"

# ---- Items from files ----
# WORD 1, a paragraph record (0x81, length 2), a text record (0xFF85, length 11, padded).
printf '\x01\x00\x81\x02\x85\xff\x0b\x00\x00\x00\x00\x00Hi!\x00' > rich.cd
db set-item kb.nsf "$id" Body rich.cd --as rich
same "$(db records kb.nsf "$id" Body)" $'0x0081 2\n0xFF85 11' "rich records"
same "$(db text kb.nsf "$id" Body)" $'\nHi!' "rich text as text"

# 3000 records of 40 bytes, base64: split into items of at most 49,022 bytes.
python3 - <<'PY'
import base64, struct
rec = struct.pack('<HH', 0xFF85, 40) + b'\0' * 36
open('big.b64', 'w').write(base64.b64encode(rec * 3000).decode())
PY
db set-item kb.nsf "$id" Big big.b64 --as records --base64
same "$(db records kb.nsf "$id" Big --items | grep '^#')" "# item 1 length 49002
# item 2 length 49002
# item 3 length 22002" "split into items"
same "$(db records kb.nsf "$id" Big | wc -l)" 3000 "all records kept"

printf '\x00\x05raw text' > raw.bin
db set-item kb.nsf "$id" Raw raw.bin --as raw
same "$(db text kb.nsf "$id" Raw)" "raw text" "raw value"
printf 'plain ünïcode\n' > note.txt
db set-item kb.nsf "$id" FromFile note.txt
same "$(db text kb.nsf "$id" FromFile)" 'plain ünïcode' "text from a file"
# A text longer than one item holds becomes text items of 60,000 bytes.
python3 -c "open('long.txt', 'w').write('x' * 130000)"
db set-item kb.nsf "$id" Long long.txt
same "$(db items kb.nsf "$id" | grep ' Long ' | cut -d' ' -f2-)" "Long type=0x0500 text flags=0x0000 length=60002
Long type=0x0500 text flags=0x0000 length=60002
Long type=0x0500 text flags=0x0000 length=10002" "a long text in items"

# A Readers item: a text list with the readers flag beside the summary flag;
# a later entry is appended to the names already there.
db create guarded.nsf > /dev/null
read -r guarded _ < <(db new guarded.nsf --text Subject guarded --readers DocReaders 'Ärzte' --readers DocReaders bob)
same "$(db items guarded.nsf "$guarded" | grep DocReaders)" \
  "2 DocReaders type=0x0501 text-list flags=0x0404 length=16" "a Readers item"
same "$(db text guarded.nsf "$guarded" DocReaders)" $'Ärzte\nbob' "the names of a Readers item"

# ---- Attachments, views, listing ----
head -c 300000 /dev/urandom > payload.bin
db attach kb.nsf "$id" payload.bin --name 'report é.pdf'
db items kb.nsf "$id" | grep -q '\$FILE type=0x0003 object flags=0x0007 length=50$' || fail "attachment item"

# Views need the stand-in's formula compiler; without it new-view must say so.
if view_out=$(db new-view kb.nsf 'By Subject|bysubject' --select 'Form = "Memo"' --key Subject 2> err.txt); then
  read -r view view_unid <<< "$view_out"
  same "$(db list kb.nsf --class 8)" "$view $view_unid class=0x0008 title=By Subject|bysubject" "view listed"
  same "$(db items kb.nsf "$view" | cut -d' ' -f2-4)" $'$TITLE type=0x0500 text\n$Flags type=0x0500 text
$Formula type=0x0600 formula\n$KeyColumns type=0x0501 text-list' "view items"
  fails 1 "bad selection formula" new-view kb.nsf Broken --select '@NoSuchFunction(1)'
  views=2
else
  grep -q 'status 3095: the formula compiler is not available' err.txt || fail "new-view: $(cat err.txt)"
  echo "skipped: views (no formula compiler)"
  views=1
fi
db list kb.nsf | grep -q "^$id $unid class=0x0001 title=$" || fail "document listed"
read -r profile _ < <(db new kb.nsf --profile 'Settings/Ann' --text Color red)
db list kb.nsf | grep -q "^$profile " || fail "profile note listed"

# ---- Tasks with the add-in and the driver ----
addin=(--set EXTMGR_ADDINS=standin_test_addin --set NOTE_HOOK_DRIVERS=standin_test_driver)
same "$(db "${addin[@]}" open kb.nsf "$id" --task http --print AddinOpened --print Body --print Missing \
  --print Tags --print DriverOpened)" "AddinOpened: event 5
Body: rich text, 1 items
  0x0081 2
  0xFF85 11
Body text: Hi!
Missing: (absent)
Tags: alpha; béta
DriverOpened: (absent)" "open as http"
same "$(db "${addin[@]}" open kb.nsf "$id" --task server --extended --print AddinOpened)" "AddinOpened: event 64" \
  "open with flags"
same "$(db "${addin[@]}" open kb.nsf "$unid" --task notes --print AddinOpened --print DriverOpened)" \
  $'AddinOpened: event 10\nDriverOpened: yes' "open by UNID as notes"
# Nothing of an open is saved.
same "$(db text kb.nsf "$id" AddinOpened 2>/dev/null || true)" "" "open saved nothing"

same "$(db "${addin[@]}" update kb.nsf "$id" --task http --text Status Done --print AddinSaved --print Status)" \
  $'AddinSaved: yes\nStatus: Done' "update as http"
db "${addin[@]}" --log update kb.nsf "$id" --task server --event 102 --flags 0x10000 2> log.txt > /dev/null
grep -q 'addin: event 102 before flags 0x10000' log.txt || fail "extended update: $(cat log.txt)"
same "$(db "${addin[@]}" update kb.nsf "$id" --task notes --remove AddinSaved --print DriverSaved --print AddinSaved)" \
  $'DriverSaved: yes\nAddinSaved: yes' "update as notes"
fails 1 "update cancelled by the add-in" "${addin[@]}" update kb.nsf "$id" --task http --text AddinCancel 1
same "$(db text kb.nsf "$id" AddinCancel 2>/dev/null || true)" "" "cancelled update wrote nothing"
# Without the add-in setting nothing runs.
same "$(db open kb.nsf "$id" --task http --print AddinOpened)" "AddinOpened: (absent)" "no add-in"

# ---- Delete ----
db delete kb.nsf "$unid"
fails 1 "deleted note" text kb.nsf "$id" Subject
grep -q 'status 3080' err.txt || fail "deleted note status: $(cat err.txt)"

# ---- Failures ----
fails 1 "missing database" items missing.nsf 4
fails 1 "escaping path" items ../kb.nsf 4
printf 'not a database' > "$NOTES_DATA_DIR/junk.nsf"
fails 1 "junk database" items junk.nsf 4
fails 1 "existing database" create kb.nsf
fails 1 "missing item" text kb.nsf "$profile" Nothing
fails 1 "not rich text" records kb.nsf "$profile" Color
fails 1 "missing file" set-item kb.nsf "$profile" X no-such-file
printf '\x02\x00\x81\x02' > notcd.cd
fails 1 "not a composite-data file" set-item kb.nsf "$profile" X notcd.cd --as rich
printf '\x85\xff\x40\x00abc' > damaged.rec
fails 1 "damaged records" set-item kb.nsf "$profile" X damaged.rec --as records
printf '!!!' > bad.b64
fails 1 "bad base64" set-item kb.nsf "$profile" X bad.b64 --base64
fails 1 "overlong item name" new kb.nsf --text "$(printf 'n%.0s' {1..300})" x
fails 2 "no command"
fails 2 "unknown command" frobnicate
fails 2 "unknown option" items kb.nsf 4 --bogus
fails 2 "bad note id" items kb.nsf 12zz
fails 2 "bad number" new kb.nsf --number N abc
fails 2 "bad time" new kb.nsf --time T '2024-02-30 10:00:00'
fails 2 "missing task" open kb.nsf "$profile"
fails 2 "bad --as" set-item kb.nsf "$profile" X note.txt --as pdf
same "$(db list kb.nsf | wc -l)" "$views" "failures stored nothing"
echo "notesdb end-to-end: ok"
