#!/bin/bash
# The tests' heap helper (heap_in_use.h) builds with each compiler at hand,
# without a sanitizer and under AddressSanitizer and ThreadSanitizer: a
# program that calls it compiles and links. Before, it included a header of
# the sanitizers that only clang ships, so no host test built in a GCC
# sanitizer build.
set -u
SRC=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cat > "$WORK/heap.cpp" <<'CPP'
#include <cstdio>

#include "heap_in_use.h"

int main() { std::printf("%zu\n", vortan_test::HeapInUse()); }
CPP
failures=0
compilers=0
for cxx in g++ clang++-14; do
  command -v "$cxx" > /dev/null || continue
  compilers=$((compilers + 1))
  for sanitizer in none address thread; do
    flags=()
    [ "$sanitizer" = none ] || flags=(-fsanitize="$sanitizer")
    if ! "$cxx" -std=c++20 -I"$SRC/tests/support" "${flags[@]}" "$WORK/heap.cpp" -o "$WORK/heap" 2> "$WORK/err.txt"; then
      echo "FAIL: $cxx, sanitizer $sanitizer: $(head -c 400 "$WORK/err.txt")"
      failures=$((failures + 1))
    fi
  done
done
if [ "$compilers" = 0 ]; then
  echo "skipped: neither g++ nor clang++-14 is installed"
  exit 77
fi
[ "$failures" = 0 ] || exit 1
echo "ok"
