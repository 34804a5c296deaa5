#!/usr/bin/env bash
# The server host's cost per document: whole `notesdb open` and `notesdb
# update` commands of the web task with the add-in and without it, on a
# rich-text item of about 0.5 MB built from the corpus's text (paragraphs of
# about 300 bytes, every seventh word bold, every eleventh italic) and on a
# document of one short paragraph.
#
#   bench/host_cost.sh BIN [ADDIN]
#
# BIN is the build's bin folder (notesdb and the stand-in); ADDIN the add-in
# to load, by default BIN/libvortanem.so. Prints, for each command, the
# instructions of the whole process (callgrind) and its page faults
# (/usr/bin/time), the command without the add-in beside it. The figures of
# bench/README.md were taken with this set-up.
set -euo pipefail
bin=$(cd "$1" && pwd)
addin=${2:-$bin/libvortanem.so}
corpus=$(cd "$(dirname "$0")/.." && pwd)/../shared/corpus
[ -d "$corpus/cd" ] || { echo "the corpus is not at $corpus; nothing measured"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The item of 0.5 MB, in words of the corpus, and the document of one paragraph.
python3 "$(dirname "$0")/../scripts/paragraph_records.py" "$work/large.cd" 318000 --corpus "$corpus"
printf '\x81\x02\x85\xff\x1c\x00\x01\x00\x00\x0aOne short paragraph.' > "$work/small.cd"

printf 'StandInLogFile=%s/log.txt\n' "$work" > "$work/without.ini"
printf 'EXTMGR_ADDINS=%s\nStandInLogFile=%s/log.txt\n' "$addin" "$work" > "$work/with.ini"
nd() { "$bin/notesdb" --data "$work/data" --ini "$work/$1.ini" "${@:2}"; }
mkdir "$work/data"
nd without create kb.nsf > /dev/null
large=$(nd without new kb.nsf --text '$Vortan' Notes --file Body "$work/large.cd" --as records | cut -d' ' -f1)
small=$(nd without new kb.nsf --text '$Vortan' Notes --file Body "$work/small.cd" --as records | cut -d' ' -f1)
# The web saves' documents: their HTML fields rendered by a save in the web
# task, the item of 0.5 MB and the paragraph.
saved=$(nd without new kb.nsf --text '$Vortan' Notes --file Body "$work/large.cd" --as records | cut -d' ' -f1)
nd with update kb.nsf "$saved" --task http --text '$Vortan' Notes > /dev/null
savedsmall=$(nd without new kb.nsf --text '$Vortan' Notes --file Body "$work/small.cd" --as records | cut -d' ' -f1)
nd with update kb.nsf "$savedsmall" --task http --text '$Vortan' Notes > /dev/null
# What a browser may post in the rich-text field beside the page: a
# paragraph with pass-thru HTML, which the import puts back as stored.
printf '\x81\x02\x85\xff\x0e\x00\x01\x00\x00\x0aPosted\xcc\xff\x08\x00\x00\x00\x00\x00\x85\xff\x13\x00\x01\x00\x00\x0a<b>bold</b>\x00\xcd\xff\x08\x00\x00\x00\x00\x00' > "$work/passthru.cd"
# Each command works on a copy of its own, so that what one writes never
# changes what another reads.
for copy in with without; do cp -r "$work/data" "$work/data-$copy"; done

measure() {  # ini, then the command's arguments
  local ini=$1 instructions faults
  shift
  instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
                   "$bin/notesdb" --data "$work/data-$ini" --ini "$work/$ini.ini" "$@" 2>&1 >/dev/null |
                 sed -n 's/.*Collected : //p')
  faults=$(/usr/bin/time -f %R "$bin/notesdb" --data "$work/data-$ini" --ini "$work/$ini.ini" "$@" 2>&1 >/dev/null |
           tail -n 1)
  printf '%-8s %14s instructions %6s page faults\n' "$ini" "$instructions" "$faults"
}
for case in "open 0.5 MB:open kb.nsf $large --task http" \
            "open one paragraph:open kb.nsf $small --task http" \
            "save 0.5 MB, rich text newer (render):update kb.nsf $large --task http --text \$Vortan Notes" \
            "web save 0.5 MB (import, render):update kb.nsf $saved --task http --text \$Vortan Web" \
            "web save 0.5 MB bringing pass-thru in Body (import, render):update kb.nsf $saved --task http --text \$Vortan Web --file Body $work/passthru.cd --as records" \
            "web save of Subject, 0.5 MB (render):update kb.nsf $saved --task http --text Subject edited" \
            "web save of Subject, one paragraph (render):update kb.nsf $savedsmall --task http --text Subject edited"; do
  echo "${case%%:*}"
  read -r -a arguments <<< "${case#*:}"
  measure with "${arguments[@]}"
  measure without "${arguments[@]}"
done
