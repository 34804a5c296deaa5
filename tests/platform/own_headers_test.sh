#!/usr/bin/env bash
# The stand-in is the ground floor: nothing under platform/ may name a header
# of the engine, and its build is given no engine include folder.
set -euo pipefail
root="$2"
if grep -rnE '#[[:space:]]*include[[:space:]]*[<"]corvel/' "$root/platform"; then
  echo "platform/ includes engine headers (above)" >&2
  exit 1
fi
if grep -nE 'PROJECT_SOURCE_DIR\}/include' "$root/platform/CMakeLists.txt"; then
  echo "the stand-in's build reaches into the engine's include folder" >&2
  exit 1
fi
