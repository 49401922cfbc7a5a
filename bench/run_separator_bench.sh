#!/usr/bin/env bash
# What stemdesk adds to the real Demucs, and what a start of Demucs costs.
#
# The model is an untrained HTDemucs as large as htdemucs (41.5 M parameters,
# tests/models/make_test_models.py --full-size), in a models folder: it
# separates at htdemucs's speed (its stems are not music), offline.
#
#   1. one song of SECONDS (default 240): Demucs run directly, then through
#      `stemdesk-cli separate` (start, intake, staging, moving the folder),
#      RUNS times each (default 3), A B A B; the medians and their difference.
#   2. the start of Demucs (Python, PyTorch, the model): a run on a
#      half-second song, against the song of step 1.
#   3. SONGS songs (default 4) of BATCH_SECONDS (default 30): one
#      `stemdesk-cli separate` with all of them (one run of Demucs), against
#      one `stemdesk-cli separate` per song.
#
# Needs the Demucs environment the tests use (scripts/test.sh sets it up):
# DEMUCS_ENV, by default ~/.cache/stemdesk/test-demucs.
#   bench/run_separator_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

SECONDS_LONG=${SECONDS_LONG:-240}
RUNS=${RUNS:-3}
SONGS=${SONGS:-4}
BATCH_SECONDS=${BATCH_SECONDS:-30}
DEMUCS_ENV=${DEMUCS_ENV:-${XDG_CACHE_HOME:-$HOME/.cache}/stemdesk/test-demucs}
BUILD=${BUILD:-build-bench}
[ -x "$DEMUCS_ENV/bin/demucs" ] || { echo "no Demucs in $DEMUCS_ENV (run scripts/test.sh first)" >&2; exit 1; }
build_cli_if_missing "$PWD" "$BUILD"
cli="$PWD/$BUILD/stemdesk-cli"
demucs="$DEMUCS_ENV/bin/demucs"
python="$DEMUCS_ENV/bin/python3"

work=$(mktemp -d "${TMPDIR:-/tmp}/stemdesk-separator-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
models="${XDG_CACHE_HOME:-$HOME/.cache}/stemdesk/bench-models"
"$python" -P tests/models/make_test_models.py --full-size "$models" >/dev/null
"$python" - "$work" "$SECONDS_LONG" "$SONGS" "$BATCH_SECONDS" <<'EOF'
import sys
import numpy as np
import sphn
work, long_s, songs, batch_s = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
rate = 44100
def song(path, seconds, f):
    t = np.arange(int(rate * seconds)) / rate
    beat = (np.sin(2 * np.pi * 2 * t) > 0.95) * np.sin(2 * np.pi * 60 * t)
    x = np.stack([0.3 * np.sin(2 * np.pi * f * t) + 0.3 * beat, 0.3 * np.sin(2 * np.pi * 1.5 * f * t) + 0.3 * beat])
    sphn.write_wav(path, x.astype(np.float32), rate)
song(f"{work}/song.wav", long_s, 220)
song(f"{work}/short.wav", 0.5, 220)
for i in range(songs):
    song(f"{work}/batch {i + 1}.wav", batch_s, 200 + 40 * i)
EOF

# Wall seconds of one command, its output thrown away.
wall() { /usr/bin/time -f %e -o "$work/time" "$@" >/dev/null 2>&1; cat "$work/time"; }
export PATH="$DEMUCS_ENV/bin:$PATH"

direct=() through=()
for _ in $(seq "$RUNS"); do
  rm -rf "$work/direct" "$work/through"
  direct+=("$(wall "$demucs" --repo "$models" -n htdemucs_size -o "$work/direct" "$work/song.wav")")
  through+=("$(wall "$cli" separate --repo "$models" --model htdemucs_size --out "$work/through" "$work/song.wav")")
done
d=$(printf '%s\n' "${direct[@]}" | median)
t=$(printf '%s\n' "${through[@]}" | median)
echo "One song of ${SECONDS_LONG} s, median of $RUNS:"
echo "  Demucs directly           ${d} s"
echo "  stemdesk-cli separate     ${t} s"
echo "  stemdesk's part           $(echo "$t - $d" | bc -l | xargs printf '%.2f') s ($(echo "($t - $d) * 100 / $d" | bc -l | xargs printf '%.1f') %)"

starts=()
for _ in $(seq "$RUNS"); do
  rm -rf "$work/short"
  starts+=("$(wall "$demucs" --repo "$models" -n htdemucs_size -o "$work/short" "$work/short.wav")")
done
s=$(printf '%s\n' "${starts[@]}" | median)
echo "A start of Demucs (a half-second song): ${s} s, $(echo "$s * 100 / $d" | bc -l | xargs printf '%.1f') % of the song above"

batch_files=("$work"/batch*.wav)
together=() apart=()
for _ in $(seq "$RUNS"); do
  rm -rf "$work/together" "$work/apart"
  together+=("$(wall "$cli" separate --repo "$models" --model htdemucs_size --out "$work/together" "${batch_files[@]}")")
  start=$(date +%s.%N)
  for f in "${batch_files[@]}"; do
    "$cli" separate --repo "$models" --model htdemucs_size --out "$work/apart" "$f" >/dev/null 2>&1
  done
  apart+=("$(echo "$(date +%s.%N) - $start" | bc -l | xargs printf '%.2f')")
done
g=$(printf '%s\n' "${together[@]}" | median)
a=$(printf '%s\n' "${apart[@]}" | median)
echo "$SONGS songs of ${BATCH_SECONDS} s, median of $RUNS:"
echo "  one stemdesk-cli separate (one run of Demucs)  ${g} s"
echo "  one stemdesk-cli separate per song             ${a} s"
