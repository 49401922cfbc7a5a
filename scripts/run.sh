#!/usr/bin/env bash
# Builds stemdesk and stemdesk-cli (installing what is missing), sets up
# Demucs when stemdesk finds no separator, and starts the app.
#   scripts/run.sh [--no-separator] [Qt's own options, e.g. -platform offscreen]
# The separator's set-up (stemdesk-cli setup-demucs) downloads Demucs 4.1 and
# PyTorch from PyPI once, about 3.2 GB, into ~/.local/share/stemdesk/demucs;
# --no-separator skips it. Where PyPI cannot be reached it says so, and the
# window starts all the same ("Set Up Demucs…" tries again).
set -euo pipefail
cd "$(dirname "$0")/.."
set_up=1
if [[ "${1:-}" == "--no-separator" ]]; then
  set_up=0
  shift
fi
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Everything a user runs: the window and the command-line companion.
cmake --build build --target stemdesk stemdesk-cli -j"$(nproc)"
if [[ $set_up -eq 1 ]]; then
  build/stemdesk-cli setup-demucs --if-missing ||
    echo "stemdesk: Demucs is not set up; the window starts without it (Set Up Demucs… tries again)." >&2
fi
exec build/stemdesk "$@"
