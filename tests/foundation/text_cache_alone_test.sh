#!/usr/bin/env bash
# The text cache stands on its own: neither its header nor its source takes
# the session, which holds the cache and not the other way round.
set -euo pipefail
root="$2"
for file in include/corvel/text_cache.h engine/foundation/text_cache.cpp; do
  if [ ! -f "$root/$file" ]; then
    echo "$file is missing" >&2
    exit 1
  fi
  if grep -nE '#[[:space:]]*include[[:space:]]*"corvel/(session|rt_item|rt_chunk)\.h"' "$root/$file"; then
    echo "$file includes the session (above)" >&2
    exit 1
  fi
done
