#!/usr/bin/env bash
# Times the command-line ducking repair on four generated 4-minute stems
# (44.1 kHz, 16-bit stereo: drums with kicks, vocals, bass and melody with
# tones) and reports wall time and peak resident memory per run, then the
# median. Needs python3 and GNU time (Debian package "time").
#
# Usage: bench/run_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  a build with stemdesk-cli; configured and built as
#              RelWithDebInfo when it has none (default: build-bench)
#   WORK_DIR   where the stems are made once and repaired (default:
#              $TMPDIR/stemdesk-bench)
#   RUNS=N     runs to time (default 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
work=${2:-${TMPDIR:-/tmp}/stemdesk-bench}
runs=${RUNS:-5}
cli=$build/stemdesk-cli

if [ ! -x /usr/bin/time ]; then
    echo "GNU time is missing: apt-get install time" >&2
    exit 2
fi
if [ ! -x "$cli" ]; then
    cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTEMDESK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target stemdesk-cli -j2 >/dev/null
fi
if [ ! -f "$work/melody.wav" ]; then
    python3 "$here/make_stems.py" "$work"
fi

echo "stemdesk-cli repair $work  ($(nproc) cores)"
walls=()
for i in $(seq "$runs"); do
    report=$(mktemp)
    /usr/bin/time -v -o "$report" "$cli" repair "$work" >/dev/null
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$report" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$report")
    cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$report")
    rm -f "$report"
    printf 'run %d: wall %s s, cpu %s s, peak %d MB\n' "$i" "$wall" "$cpu" $((rss / 1024))
    walls+=("$wall")
done
printf 'median wall: %s s\n' "$(printf '%s\n' "${walls[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')"
