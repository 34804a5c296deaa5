#!/usr/bin/env bash
# Runs one fuzz target for a while:
#   fuzz/run.sh BIN_DIR TARGET SECONDS [more libFuzzer arguments]
# The seeds come from the shared corpus beside the checkout, read where it
# lies (composite-data items are decoded into the work folder, never into the
# source tree); the inputs libFuzzer finds go to BIN_DIR/../fuzz-work/TARGET.
# A crash, a leak, a sanitizer report or an input that runs for more than 10
# seconds ends the run with a failure status and leaves the input there.
set -euo pipefail
bin=$1
target=$2
seconds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
corpus=${VORTAN_CORPUS_DIR:-$here/../../shared/corpus}
[ -d "$corpus" ] || corpus=$here/../../../shared/corpus
work=$bin/../fuzz-work/$target
mkdir -p "$work/found" "$work/artifacts"

seeds=()
max_len=65536
case $target in
  records_output_fuzz | record_conversion_fuzz)
    if [ -d "$corpus/cd" ]; then
      mkdir -p "$work/seeds"
      for f in "$corpus"/cd/*/b64/*.b64; do
        out=$work/seeds/$(basename "$f" .b64)
        [ -s "$out" ] || base64 -d -i "$f" > "$out" 2>/dev/null || true
      done
      seeds=("$work/seeds")
    fi
    ;;
  html_import_fuzz)
    max_len=1048576
    [ -d "$corpus/html" ] && seeds=("$corpus"/html/*/html)
    ;;
  strings_fuzz | generation_options_fuzz)
    max_len=4096
    ;;
  picture_readers_fuzz)
    # The first byte picks the reader: 2 for bitmap records (the corpus
    # items), 0 and 1 for picture data (small pictures of each kind).
    # The picture library reserves blocks as large as a damaged chunk length
    # says (gigabytes) and never touches them; the sanitizer's allocator
    # takes seconds over each. A refusal is what the library then handles.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}max_allocation_size_mb=1024:allocator_may_return_null=1"
    mkdir -p "$work/seeds"
    if [ -d "$corpus/cd" ]; then
      for f in "$corpus"/cd/*/b64/*.b64; do
        out=$work/seeds/records-$(basename "$f" .b64)
        [ -s "$out" ] || { printf '\002'; base64 -d -i "$f" 2>/dev/null; } > "$out" || true
      done
    fi
    # A bitmap header (38 bytes) claiming 16,001 x 1 and 1 x 16,001 pixels,
    # then one segment of one grey run: once the picture library refused the
    # size, the converter ended the process.
    for seed in '16001x1 \201\076\001\000' '1x16001 \001\000\201\076'; do
      out=$work/seeds/records-bitmap-${seed%% *}
      [ -s "$out" ] || {
        printf '\002\225\000\046\000\000\000'; head -c 16 /dev/zero
        printf "${seed#* }"'\010\000\001\000\010\000\001\000\000\000\000\000'
        printf '\226\000\024\000\000\000'; head -c 10 /dev/zero; printf '\002\000\377\007'
      } > "$out"
    done
    if command -v convert > /dev/null; then
      for kind in gif jpg png bmp; do
        for selector in 0 1; do
          out=$work/seeds/picture-$selector.$kind
          [ -s "$out" ] || { printf "\\00$selector"; convert -size 7x5 gradient:red-blue "$kind:-"; } > "$out" 2> /dev/null || true
        done
      done
    fi
    seeds=("$work/seeds")
    ;;
  zip_archive_fuzz)
    # A few small archives of the kinds the reader must tell apart, made here.
    mkdir -p "$work/seeds"
    python3 - "$work/seeds" <<'PY' || true
import sys, zipfile
out = sys.argv[1]
def make(name, entries):
    with zipfile.ZipFile(out + '/' + name, 'w') as z:
        for entry, data, method in entries:
            z.writestr(zipfile.ZipInfo(entry) if method is None else entry, data,
                       compress_type=method if method is not None else zipfile.ZIP_STORED)
make('tree.zip', [('a/', b'', zipfile.ZIP_STORED), ('a/b.txt', b'text ' * 40, zipfile.ZIP_DEFLATED),
                  ('c.css', b'body{}', zipfile.ZIP_STORED), ('empty.txt', b'', zipfile.ZIP_DEFLATED)])
make('twice.zip', [('same.txt', b'1', zipfile.ZIP_STORED), ('same.txt', b'2', zipfile.ZIP_STORED)])
make('escape.zip', [('../up.txt', b'x', None), ('a\\..\\..\\b.txt', b'y', None)])
make('zeros.zip', [('zeros.bin', bytes(200000), zipfile.ZIP_DEFLATED)])
make('content.zip', [('mimetype', b'x', zipfile.ZIP_STORED), ('content.xml', b'<a/>', zipfile.ZIP_DEFLATED),
                     ('meta.xml', b'<m/>', zipfile.ZIP_DEFLATED)])
PY
    seeds=("$work/seeds")
    ;;
esac

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../scripts/lsan.supp:print_suppressions=0}
# The picture library's worker threads make the leak check at the end of a
# run crash inside the checker itself (a fault of the checker, not a report);
# with one thread the library runs no pool.
export MAGICK_THREAD_LIMIT=1
exec "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=4096 \
  -max_len="$max_len" -dict="$here/vortan.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$@" "$work/found" "${seeds[@]}"
