#!/usr/bin/env bash
# Installs what the project needs, builds it and runs the whole test suite.
#   scripts/test.sh              the build users get (build/)
#   scripts/test.sh --sanitize   the same suite under AddressSanitizer and
#                                UndefinedBehaviorSanitizer (build-sanitize/)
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
if [ "$sanitize" = ON ]; then build_type=Debug; fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=$build_type -DCMAKE_CXX_FLAGS_DEBUG="-O1" -DVORTAN_SANITIZE=$sanitize >/dev/null
cmake --build "$build" -j"$jobs"

if [ "$sanitize" = ON ]; then
  # Any report ends the test program with a failure status.
  export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:exitcode=86"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
fi

cd "$build"
ctest --output-on-failure -j"$jobs" "$@"
