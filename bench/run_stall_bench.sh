#!/usr/bin/env bash
# The longest stall of the window's event loop while it loads a 1-hour
# video and while it extracts the four drum details of a 1-hour drums stem
# (offscreen). Makes the media once with ffmpeg.
#
# Usage: bench/run_stall_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  a build configured with -DSTEMDESK_BUILD_BENCH=ON; made as
#              RelWithDebInfo when it has no stall_bench (default: build-bench)
#   WORK_DIR   where the media are made once (default: $TMPDIR/stemdesk-stallbench)
#   RUNS=N     runs (default 3)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
work=${2:-${TMPDIR:-/tmp}/stemdesk-stallbench}
runs=${RUNS:-3}
bench=$build/bench/stall_bench

if [ ! -x "$bench" ]; then
    cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTEMDESK_BUILD_BENCH=ON \
        -DSTEMDESK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target stall_bench -j2 >/dev/null
fi
mkdir -p "$work"
video="$work/one hour.mp4"
drums="$work/drums.wav"
if [ ! -f "$video" ]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc=size=160x120:rate=2" \
        -f lavfi -i "sine=frequency=220:sample_rate=44100" -t 3600 \
        -c:v libx264 -preset ultrafast -c:a aac -b:a 96k "$video"
fi
if [ ! -f "$drums" ]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=60:sample_rate=44100" \
        -af "volume='if(lt(mod(t,0.5),0.05),1,0.05)':eval=frame" -ac 2 -t 3600 "$drums"
fi
for i in $(seq "$runs"); do
    echo "run $i"
    HOME="$work/home" TMPDIR="$work" QT_QPA_PLATFORM=offscreen "$bench" "$video" "$drums"
done
