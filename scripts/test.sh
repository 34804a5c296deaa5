#!/usr/bin/env bash
# Installs what the project needs, builds it and runs the whole test suite.
#   scripts/test.sh              the build users get (build/)
#   scripts/test.sh --sanitize   the same suite under AddressSanitizer and
#                                UndefinedBehaviorSanitizer (build-sanitize/),
#                                built with clang, with the fuzz targets and
#                                their short runs (label fuzz)
# Further arguments go to ctest (for example -L platform).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build=build
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=ON
  build=build-sanitize
  shift
fi

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
build_type=Release
compilers=()
if [ "$sanitize" = ON ]; then
  build_type=Debug
  # The sanitizer build is the clang build: libFuzzer comes with clang, so the
  # fuzz targets share this one instrumented build.
  compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVORTAN_FUZZ=ON -DVORTAN_BUILD_BENCH=OFF)
  # A build folder configured for another compiler cannot switch in place.
  if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-14' "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=$build_type -DCMAKE_CXX_FLAGS_DEBUG="-O1" -DVORTAN_SANITIZE=$sanitize \
  "${compilers[@]}" >/dev/null
cmake --build "$build" -j"$jobs"

if [ "$sanitize" = ON ]; then
  # Any report ends the test program with a failure status.
  export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:exitcode=86"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
  # The picture library's worker threads make the leak checker's own thread
  # crash while it scans them at exit, now and then; with one thread the
  # library runs no pool, and the check sees only the program's own threads.
  export MAGICK_THREAD_LIMIT=1
fi

cd "$build"
ctest --output-on-failure -j"$jobs" "$@"
