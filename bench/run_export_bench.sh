#!/usr/bin/env bash
# Times "Export Mix…" with a tempo change: six 4-minute stems (make_stems.py,
# guitar and piano as copies) exported at 80 % to WAV, five runs each,
# the median of the whole process's wall time (GNU time):
#   - one stretcher over the whole song (export_bench PARTS=1), on 4 cores;
#   - the export as it runs (parts side by side, three per usable core) on
#     2 cores (taskset -c 4,5) and on 4 (taskset -c 4-7);
#   - the rubberband command (Debian package rubberband-cli) on the same mix
#     written once at 100 %, with our engine's options: -3 (the finer
#     engine), --window-short, --centre-focus (channels together), on 4
#     cores (it uses one).
# Also prints each run's CPU time and peak memory.
#
# Usage: bench/run_export_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  a build configured with -DSTEMDESK_BUILD_BENCH=ON (default:
#              build-bench; configured as RelWithDebInfo when it has no
#              export_bench)
#   WORK_DIR   where the stems are made once (default: $TMPDIR/stemdesk-exportbench)
#   RUNS=N     runs of each (default 5); CORES2, CORES4 the taskset lists
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
work=${2:-${TMPDIR:-/tmp}/stemdesk-exportbench}
runs=${RUNS:-5}
two=${CORES2:-4,5}
four=${CORES4:-4-7}
bench=$build/bench/export_bench
. "$here/bench_common.sh"

for tool in /usr/bin/time rubberband; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install time rubberband-cli)" >&2; exit 2; }
done
if [ ! -x "$bench" ]; then
    cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTEMDESK_BUILD_BENCH=ON \
        -DSTEMDESK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target export_bench -j2 >/dev/null
fi
if [ ! -f "$work/six/piano.wav" ]; then
    python3 "$here/make_stems.py" "$work/six" --seconds 240
    cp "$work/six/vocals.wav" "$work/six/guitar.wav"
    cp "$work/six/melody.wav" "$work/six/piano.wav"
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/stemdesk-exportout.XXXXXX")
trap 'rm -rf "$out"' EXIT
"$bench" premix "$work/six" "$out/premix.wav" >/dev/null

# LABEL CORES COMMAND...: RUNS runs; prints each and the median wall time.
measure() {
    local label=$1 cores=$2
    shift 2
    local walls=()
    for run in $(seq "$runs"); do
        /usr/bin/time -f '%e %U %S %M' -o "$out/time" taskset -c "$cores" "$@" >/dev/null 2>&1
        read -r wall user sys rss <"$out/time"
        printf '  %-34s run %d: wall %s s, cpu %.2f s, peak %d MB\n' "$label" "$run" "$wall" \
            "$(echo "$user + $sys" | bc)" $((rss / 1024))
        walls+=("$wall")
    done
    median_wall=$(printf '%s\n' "${walls[@]}" | median)
    printf '%-36s median wall %s s\n' "$label" "$median_wall"
}

echo "== six 4-minute stems at 80 % to WAV, $runs runs each"
measure "one stretcher (4 cores)" "$four" "$bench" "$work/six" "$out/one.wav" 80 1
one=$median_wall
measure "parts side by side, 2 cores" "$two" "$bench" "$work/six" "$out/two.wav" 80 0
on_two=$median_wall
measure "parts side by side, 4 cores" "$four" "$bench" "$work/six" "$out/four.wav" 80 0
on_four=$median_wall
measure "rubberband -3 (4 cores)" "$four" rubberband -q -3 --window-short --centre-focus -T 0.8 \
    "$out/premix.wav" "$out/rubberband.wav"
echo "== against one stretcher: 2 cores $(echo "scale=3; $on_two / $one" | bc), 4 cores $(echo "scale=3; $on_four / $one" | bc)"
