#!/usr/bin/env bash
# Builds stemdesk (installing what is missing) and starts it.
# Arguments are handed to the app (Qt's own options, e.g. -platform).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target stemdesk -j"$(nproc)"
exec build/stemdesk "$@"
