#!/usr/bin/env bash
# The server host's web save of Subject as a document's fields and pairs
# grow: the wall time of `notesdb update kb.nsf DOC --task http --text
# Subject edited` with the add-in loaded, on two kinds of document.
#
#   bench/save_scale.sh [--sizes NxP,...] [--pairs P,...] [--runs R]
#                       [--callgrind [--callgrind-limit S]] BIN [ADDIN]
#
# BIN is the build's bin folder (notesdb and the stand-in); ADDIN the add-in
# to load, by default BIN/libvortanem.so.
#
# - "N fields x P pairs" (--sizes, by default 1000x1000,2000x2000,3000x3000):
#   a document marked `$Vortan` = Notes with N rich-text fields F1..FN of one
#   short paragraph each, $VortanFlds the list F1..FP and $VortanFldsH the
#   list F1Web..FPWeb. It is created without the add-in and rendered once by
#   an untimed web save of Subject (so its HTML fields exist, as after any
#   earlier save); the next web save of Subject is timed.
# - "P pairs alone" (--pairs, by default 4000,8000,16000): a document marked
#   Notes whose one rich-text field is Body, of one short paragraph, with P
#   pairs of one name, $VortanFlds and $VortanFldsH both the same list of
#   two-character names (i in base 36, modulo 1296, so that 16,000 names fit
#   the longest list an item holds), and none of their fields. The web task
#   converts such a pair only when the save imports, so the save's cost is the
#   reading and deciding of the pairs (Body among them: what the pairs make
#   of it).
#
# Each of the R runs of a case (--runs, by default 3) saves a fresh copy of
# the case's data folder, copied before the timed command. Prints for each
# case how long its set-up took; each run's wall seconds, exit status and
# whether the save was written (Subject reads "edited" afterwards, where the
# rendering save wrote "rendered"); the runs' minimum and median; and the
# machine's load after the runs. An empty list (--sizes '' or --pairs '')
# leaves those cases out. The environment's SAVE_SCALE_SIZES,
# SAVE_SCALE_PAIRS and SAVE_SCALE_RUNS are the defaults of the options.
#
# --callgrind also counts the instructions of one more run of each case
# under callgrind (about 50 times slower), but only of a case whose fastest
# run took at most --callgrind-limit seconds (by default 5): a save of
# minutes would take hours there. A quick run:
#
#   bench/save_scale.sh --sizes 100x100,200x200 --pairs 400 --runs 1 --callgrind build/bin
set -euo pipefail

usage() {
  echo "usage: $0 [--sizes NxP,...] [--pairs P,...] [--runs R] [--callgrind [--callgrind-limit S]] BIN [ADDIN]" >&2
  exit 2
}
sizes=${SAVE_SCALE_SIZES-1000x1000,2000x2000,3000x3000}
pairs=${SAVE_SCALE_PAIRS-4000,8000,16000}
runs=${SAVE_SCALE_RUNS-3}
callgrind=0
limit=5
positional=()
while [ $# -gt 0 ]; do
  case $1 in
    --sizes) [ $# -ge 2 ] || usage; sizes=$2; shift 2 ;;
    --pairs) [ $# -ge 2 ] || usage; pairs=$2; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --callgrind) callgrind=1; shift ;;
    --callgrind-limit) [ $# -ge 2 ] || usage; limit=$2; shift 2 ;;
    --*) usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
(( ${#positional[@]} >= 1 && ${#positional[@]} <= 2 )) || usage
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage
[[ $sizes =~ ^([1-9][0-9]*x[1-9][0-9]*(,[1-9][0-9]*x[1-9][0-9]*)*)?$ ]] || usage
[[ $pairs =~ ^([1-9][0-9]*(,[1-9][0-9]*)*)?$ ]] || usage
bin=$(cd "${positional[0]}" && pwd)
addin=${positional[1]:-$bin/libvortanem.so}
[ -x "$bin/notesdb" ] || { echo "no notesdb in $bin" >&2; exit 1; }
[ -f "$addin" ] || { echo "no add-in at $addin" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '\x81\x02\x85\xff\x1c\x00\x01\x00\x00\x0aOne short paragraph.' > "$work/small.cd"
printf 'StandInLogFile=%s/log.txt\n' "$work" > "$work/without.ini"
printf 'EXTMGR_ADDINS=%s\nStandInLogFile=%s/log.txt\n' "$addin" "$work" > "$work/with.ini"
nd() {  # data folder, ini, then the command
  "$bin/notesdb" --data "$work/$1" --ini "$work/$2.ini" "${@:3}"
}
now() { echo "$EPOCHREALTIME"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
# The items of the document of the name, the item's type being the second word.
count_items() {  # data folder, note, pattern of the name, type
  nd "$1" without items kb.nsf "$2" |
    pattern="^$3\$" awk -v t="$4" '$2 ~ ENVIRON["pattern"] && $4 == t { n++ } END { print n + 0 }'
}
count_entries() {  # data folder, note, name of the list: the count word of its stored value
  python3 - "$work/$1/kb.nsf" "$2" "$3" <<'PY'
import sqlite3, struct, sys
db = sqlite3.connect(sys.argv[1])
row = db.execute('select value from items where note_id = ? and name = ? and type = 1281 order by seq',
                 (int(sys.argv[2], 16), sys.argv[3].encode())).fetchone()
print(struct.unpack_from('<H', bytes(row[0]))[0] if row and len(row[0]) >= 2 else 0)
PY
}

# Times the web save of Subject on R fresh copies of the data folder, then
# (with --callgrind) counts the instructions of one more.
measure() {  # note
  local note=$1 run start seconds status written times=()
  for ((run = 1; run <= runs; run++)); do
    rm -rf "$work/copy"
    cp -r "$work/data" "$work/copy"
    status=0
    start=$(now)
    nd copy with update kb.nsf "$note" --task http --text Subject edited > /dev/null 2> "$work/err" || status=$?
    seconds=$(since "$start")
    times+=("$seconds")
    written=no
    [ "$(nd copy without text kb.nsf "$note" Subject 2> /dev/null)" = edited ] && written=yes
    printf '  run %d: %10s s  exit %d  written %s\n' "$run" "$seconds" "$status" "$written"
    [ "$status" -eq 0 ] || sed 's/^/    /' "$work/err"
  done
  printf '%s\n' "${times[@]}" | sort -g |
    awk '{ t[NR] = $1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
                              printf "  minimum %.3f s  median %.3f s  (%d runs)\n", t[1], m, NR }'
  if [ "$callgrind" -eq 1 ]; then
    local fastest
    fastest=$(printf '%s\n' "${times[@]}" | sort -g | head -n 1)
    if awk -v f="$fastest" -v l="$limit" 'BEGIN { exit !(f <= l) }'; then
      rm -rf "$work/copy"
      cp -r "$work/data" "$work/copy"
      printf '  callgrind: %s instructions\n' "$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$bin/notesdb" --data "$work/copy" --ini "$work/with.ini" update kb.nsf "$note" --task http \
        --text Subject edited 2>&1 > /dev/null | sed -n 's/.*Collected : //p')"
    else
      printf '  callgrind: left out (fastest run %s s, above %s s)\n' "$fastest" "$limit"
    fi
  fi
  rm -rf "$work/copy"
  echo "  load: $(uptime)"
}

fresh_data() {
  rm -rf "$work/data"
  mkdir "$work/data"
  nd data without create kb.nsf > /dev/null
}

echo "add-in $addin"
echo "load: $(uptime)"

IFS=, read -r -a size_list <<< "$sizes"
for size in "${size_list[@]}"; do
  fields=${size%x*} count=${size#*x}
  echo "$fields fields x $count pairs"
  start=$(now)
  fresh_data
  arguments=(--text '$Vortan' Notes)
  for ((i = 1; i <= fields; i++)); do arguments+=(--file "F$i" "$work/small.cd" --as records); done
  for ((i = 1; i <= count; i++)); do arguments+=(--list '$VortanFlds' "F$i"); done
  for ((i = 1; i <= count; i++)); do arguments+=(--list '$VortanFldsH' "F${i}Web"); done
  note=$(nd data without new kb.nsf "${arguments[@]}" | cut -d' ' -f1)
  created=$(since "$start")
  rich=$(count_items data "$note" 'F[0-9]+' composite)
  names=$(count_entries data "$note" '$VortanFlds')
  html=$(count_entries data "$note" '$VortanFldsH')
  if [ "$rich" -ne "$fields" ] || [ "$names" -ne "$count" ] || [ "$html" -ne "$count" ]; then
    echo "  the document holds $rich fields, $names and $html names in its lists; left out"
    continue
  fi
  status=0
  nd data with update kb.nsf "$note" --task http --text Subject rendered > /dev/null 2> "$work/err" || status=$?
  rendered=$(count_items data "$note" 'F[0-9]+Web' composite)
  if [ "$status" -ne 0 ] || [ "$(nd data without text kb.nsf "$note" Subject)" != rendered ]; then
    echo "  the rendering save failed (exit $status); left out"
    sed 's/^/    /' "$work/err"
    continue
  fi
  printf '  set-up %s s (created in %s s: %d fields, lists of %d and %d names; rendered %d HTML fields)\n' \
    "$(since "$start")" "$created" "$rich" "$names" "$html" "$rendered"
  measure "$note"
done

IFS=, read -r -a pair_list <<< "$pairs"
for count in "${pair_list[@]}"; do
  echo "$count pairs alone"
  start=$(now)
  fresh_data
  # The list as one value (type word, count, lengths, names): appended
  # entry by entry, a list of thousands takes minutes to build.
  python3 - "$count" "$work/names.list" <<'PY'
import struct, sys
count, digits = int(sys.argv[1]), '0123456789abcdefghijklmnopqrstuvwxyz'
names = [(digits[i % 1296 // 36] + digits[i % 36]).encode() for i in range(count)]
with open(sys.argv[2], 'wb') as out:
    out.write(struct.pack('<HH', 0x0501, count) + b''.join(struct.pack('<H', len(n)) for n in names) + b''.join(names))
PY
  arguments=(--text '$Vortan' Notes --file Body "$work/small.cd" --as records
             --file '$VortanFlds' "$work/names.list" --as raw --file '$VortanFldsH' "$work/names.list" --as raw)
  note=$(nd data without new kb.nsf "${arguments[@]}" | cut -d' ' -f1)
  names=$(count_entries data "$note" '$VortanFlds')
  html=$(count_entries data "$note" '$VortanFldsH')
  lists=$(count_items data "$note" '\$VortanFldsH?' text-list)
  if [ "$names" -ne "$count" ] || [ "$html" -ne "$count" ] || [ "$lists" -ne 2 ]; then
    echo "  the document holds $lists lists of $names and $html names; left out"
    continue
  fi
  printf '  set-up %s s (lists of %d and %d names)\n' "$(since "$start")" "$names" "$html"
  measure "$note"
done
