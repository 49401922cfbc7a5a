#!/usr/bin/env bash
# The chords of each beat (stemdesk-cli chords), measured:
#   1. accuracy on generated songs (chords_bench accuracy): every
#      progression in all twelve keys at 90 and 140 BPM, per quality;
#   2. the key bench's progressions played by FluidSynth's General MIDI
#      sounds (key_midi.py, each part rendered alone as its stem), their
#      beats found as the Mixer finds them, when fluidsynth and
#      fluid-soundfont-gm are installed;
#   3. the wall time and peak memory of the whole process for a song of 1,
#      4 and 8 minutes in six stems (key_bench song): tempo (the beat
#      search), key, and chords (which runs the beat search first), median
#      of RUNS runs.
#
# Usage: bench/run_chords_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  a build configured with -DSTEMDESK_BUILD_BENCH=ON (default:
#              build-bench)
#   WORK_DIR   where the songs are made once (default: $TMPDIR/stemdesk-chordsbench)
#   RUNS=N     timed runs of each (default 5); CORES the taskset list (4-7)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
work=${2:-${TMPDIR:-/tmp}/stemdesk-chordsbench}
runs=${RUNS:-5}
cores=${CORES:-4-7}
bench=$build/bench/chords_bench
songs=$build/bench/key_bench
cli=$build/stemdesk-cli
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
. "$here/bench_common.sh"

command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
if [ ! -x "$bench" ] || [ ! -x "$songs" ] || [ ! -x "$cli" ]; then
    cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTEMDESK_BUILD_BENCH=ON \
        -DSTEMDESK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target chords_bench key_bench stemdesk-cli -j4 >/dev/null
fi
mkdir -p "$work"

echo "== generated songs"
taskset -c "$cores" "$bench" accuracy "$work/generated"

echo "== FluidSynth"
if command -v fluidsynth >/dev/null && [ -f "$soundfont" ]; then
    render_fluid_songs "$work/fluid" "$soundfont"
    taskset -c "$cores" "$bench" folders "$work"/fluid/*/
else
    echo "  skipped: apt-get install fluidsynth fluid-soundfont-gm"
fi

echo "== time and peak memory (whole process, median of $runs, taskset -c $cores)"
for minutes in 1 4 8; do
    song=$work/long-$minutes
    [ -f "$song/guitar.wav" ] || "$songs" song "$minutes" "$song"
    for command in tempo key chords; do
        read -r wall peak < <(median_wall_and_peak "$runs" "$cores" "$work/time" "$cli" "$command" "$song")
        printf '  %d min, %-6s wall %s s, peak %d MB\n' "$minutes" "$command" "$wall" "$peak"
    done
done
