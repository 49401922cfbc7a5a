#!/usr/bin/env bash
# The command-line ducking repair against its numpy/scipy model
# (bench/duck_model.py, the same steps in memory), side by side on the same
# generated stems (bench/make_stems.py): the two run one after the other,
# RUNS times, so that both see the same load. Each run is timed as a whole
# process with /usr/bin/time -v; at the end the medians of wall time and the
# largest peak memory of each, the ratio of the model's median to
# stemdesk's, and how far their repaired files are apart (the resamplers
# differ: libsoxr in stemdesk, resample_poly in the model).
# The model first checks its steps against the golden vectors.
# A benchmark, not a test: the figures depend on the machine and its load.
# Needs GNU time and Debian's python3-numpy and python3-scipy.
#
# Usage: bench/run_repair_model_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR   a build with stemdesk-cli; configured and built as
#               RelWithDebInfo when it has none (default: build-bench)
#   WORK_DIR    where the stems are made once and repaired
#               (default: $TMPDIR/stemdesk-model-bench)
#   MINUTES=N   the stems' length in minutes (default 4)
#   RUNS=N      runs of each (default 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_common.sh"
build=${1:-$here/../build-bench}
work=${2:-${TMPDIR:-/tmp}/stemdesk-model-bench}
runs=${RUNS:-5}
minutes=${MINUTES:-4}
cli=$build/stemdesk-cli
# Debian's Python, which the numpy and scipy packages belong to.
python=/usr/bin/python3

build_cli_if_missing "$here/.." "$build"
"$python" "$here/duck_model.py" --golden "$here/../tests/data/golden/duck" >/dev/null ||
    { echo "the model does not match the golden vectors" >&2; exit 1; }

stems=$work/stems_${minutes}min
if [ ! -f "$stems/melody.wav" ]; then
    python3 "$here/make_stems.py" "$stems" --minutes "$minutes"
fi

# Runs a command under /usr/bin/time -v; prints "wall_seconds peak_kb".
timed() {
    local report
    report=$(mktemp)
    /usr/bin/time -v -o "$report" "$@" >/dev/null 2>&1
    local wall rss
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$report" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$report")
    rm -f "$report"
    echo "$wall $rss"
}

echo "repair of four ${minutes}-minute stems: stemdesk-cli and the numpy/scipy model ($(nproc) cores)"
ours=() theirs=() ours_peak=0 theirs_peak=0
for i in $(seq "$runs"); do
    rm -rf "$work/model" "$work/stemdesk"
    mkdir -p "$work/stemdesk"
    read -r wall rss < <(timed "$python" "$here/duck_model.py" "$stems" "$work/model")
    theirs+=("$wall") theirs_peak=$((rss > theirs_peak ? rss : theirs_peak))
    printf 'run %d: model %s s, %d MB;' "$i" "$wall" $((rss / 1024))
    read -r wall rss < <(timed "$cli" repair --drums "$stems/drums.wav" --vocals "$stems/vocals.wav" \
        --bass "$stems/bass.wav" --melody "$stems/melody.wav" --out "$work/stemdesk")
    ours+=("$wall") ours_peak=$((rss > ours_peak ? rss : ours_peak))
    printf ' stemdesk-cli %s s, %d MB\n' "$wall" $((rss / 1024))
done
"$python" "$here/duck_model.py" --compare "$work/model" "$work/stemdesk"
rm -rf "$work/model" "$work/stemdesk"

model=$(printf '%s\n' "${theirs[@]}" | median)
stemdesk=$(printf '%s\n' "${ours[@]}" | median)
echo
echo "| | Wall (median of $runs) | Peak memory (largest) |"
echo "|---|---|---|"
printf '| numpy/scipy model | %s s | %d MB |\n' "$model" $((theirs_peak / 1024))
printf '| stemdesk-cli repair | %s s | %d MB |\n' "$stemdesk" $((ours_peak / 1024))
awk -v m="$model" -v s="$stemdesk" 'BEGIN { printf "stemdesk-cli is %.1f times the speed of the model\n", m / s }'
