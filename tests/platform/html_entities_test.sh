#!/usr/bin/env bash
# The checked-in entity table must be what its generator makes from the data file.
set -euo pipefail
python3 "$2/scripts/make_html_entities.py" --check
