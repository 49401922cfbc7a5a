#!/usr/bin/env bash
# Builds stemdesk and stemdesk-cli (installing what is missing) and starts
# the app.
# Arguments are handed to the app (Qt's own options, e.g. -platform).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Everything a user runs: the window and the command-line companion.
cmake --build build --target stemdesk stemdesk-cli -j"$(nproc)"
exec build/stemdesk "$@"
