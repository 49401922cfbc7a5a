#!/usr/bin/env bash
# Times the command-line ducking repair on four generated stems (44.1 kHz,
# 16-bit stereo: drums with kicks, vocals, bass and melody with tones) of
# each length asked for, and reports wall time and peak resident memory per
# run as /usr/bin/time -v measures the whole process, then a table of the
# median wall time, the wall time per minute of audio and the largest peak.
# A benchmark, not a test: the figures depend on the machine and its load.
# Needs python3 and GNU time (Debian package "time").
#
# Usage: bench/run_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR   a build with stemdesk-cli; configured and built as
#               RelWithDebInfo when it has none (default: build-bench)
#   WORK_DIR    where the stems are made once per length and repaired
#               (default: $TMPDIR/stemdesk-bench); two hours of stems take
#               5 GB, their repaired copies 2.5 GB more
#   MINUTES="1 4 10 30 60 120"
#               the lengths to time, in minutes (default: 4)
#   RUNS=N      runs to time per length (default 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_common.sh"
build=${1:-$here/../build-bench}
work=${2:-${TMPDIR:-/tmp}/stemdesk-bench}
runs=${RUNS:-5}
minutes=${MINUTES:-4}
cli=$build/stemdesk-cli

if [ ! -x /usr/bin/time ]; then
    echo "GNU time is missing: apt-get install time" >&2
    exit 2
fi
build_cli_if_missing "$here/.." "$build"


table="| Length | Wall (median of $runs) | Wall per minute | Peak memory (largest) |
|---|---|---|---|"
for m in $minutes; do
    stems=$work/${m}min
    if [ ! -f "$stems/melody.wav" ]; then
        python3 "$here/make_stems.py" "$stems" --minutes "$m"
    fi
    echo "stemdesk-cli repair $stems  ($(nproc) cores)"
    walls=()
    peak=0
    for i in $(seq "$runs"); do
        report=$(mktemp)
        /usr/bin/time -v -o "$report" "$cli" repair "$stems" >/dev/null
        wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$report" |
            awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
        rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$report")
        cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$report")
        rm -f "$report"
        printf 'run %d: wall %s s, cpu %s s, peak %d MB\n' "$i" "$wall" "$cpu" $((rss / 1024))
        walls+=("$wall")
        peak=$((rss > peak ? rss : peak))
    done
    wall=$(printf '%s\n' "${walls[@]}" | median)
    printf 'median wall: %s s\n' "$wall"
    per_minute=$(awk -v w="$wall" -v m="$m" 'BEGIN { printf "%.3f", w / m }')
    table+=$(printf '\n| %d min | %s s | %s s | %d MB |' "$m" "$wall" "$per_minute" $((peak / 1024)))
done
echo
echo "$table"
