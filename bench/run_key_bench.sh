#!/usr/bin/env bash
# The song's key (stemdesk-cli key), measured:
#   1. accuracy on generated songs (key_bench accuracy): every major key with
#      I-V-vi-IV, ii-V-I and the blues, every minor key with i-iv-v, at 90
#      and 140 BPM and a quarter-tone sharp and flat; the wrong ones named
#      as what they are to the right key (relative, dominant, parallel...);
#   2. the same progressions played by FluidSynth's General MIDI sounds
#      (key_midi.py writes a MIDI file per part, each rendered alone as its
#      stem), when fluidsynth and fluid-soundfont-gm are installed;
#   3. the wall time and peak memory of the whole process for a song of 1,
#      4 and 8 minutes in six stems (key_bench song), key against tempo
#      (the beat search), median of RUNS runs.
#
# Usage: bench/run_key_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  a build configured with -DSTEMDESK_BUILD_BENCH=ON (default:
#              build-bench; configured as RelWithDebInfo when it has no
#              key_bench)
#   WORK_DIR   where the songs are made once (default: $TMPDIR/stemdesk-keybench)
#   RUNS=N     timed runs of each (default 5); CORES the taskset list (4-7)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
work=${2:-${TMPDIR:-/tmp}/stemdesk-keybench}
runs=${RUNS:-5}
cores=${CORES:-4-7}
bench=$build/bench/key_bench
cli=$build/stemdesk-cli
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
. "$here/bench_common.sh"

command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
if [ ! -x "$bench" ] || [ ! -x "$cli" ]; then
    cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTEMDESK_BUILD_BENCH=ON \
        -DSTEMDESK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target key_bench stemdesk-cli -j4 >/dev/null
fi
mkdir -p "$work"

echo "== generated songs"
taskset -c "$cores" "$bench" accuracy "$work/generated" | tee "$work/generated.txt" | grep -v ' right$' || true

echo "== FluidSynth"
if command -v fluidsynth >/dev/null && [ -f "$soundfont" ]; then
    render_fluid_songs "$work/fluid" "$soundfont"
    right=0 clear=0 total=0
    for song in "$work"/fluid/*/; do
        name=$(basename "$song")
        expected=${name%_*}
        found=$(taskset -c "$cores" "$cli" key "$song")
        key=$(echo "$found" | sed -n 1p) confidence=$(echo "$found" | sed -n 2p)
        # "Bbm" is "B♭ minor"; the answer's letters and accidentals are
        # compared as the same spelling.
        short=$(echo "$key" | sed -e 's/♭/b/; s/♯/#/; s/ minor/m/; s/ major//' \
            -e 's/^C#m$/Dbm/; s/^F#m$/Gbm/; s/^G#m$/Abm/; s/^F#$/Gb/; s/^Ebm$/Ebm/')
        total=$((total + 1))
        [ "$key" != "key unclear" ] && clear=$((clear + 1))
        if [ "$short" = "$expected" ]; then
            right=$((right + 1))
        else
            echo "  $name: $key ($confidence)"
        fi
    done
    echo "  right $right of $total; clear $clear of $total"
else
    echo "  skipped: apt-get install fluidsynth fluid-soundfont-gm"
fi

echo "== time and peak memory (whole process, median of $runs, taskset -c $cores)"
for minutes in 1 4 8; do
    song=$work/long-$minutes
    [ -f "$song/guitar.wav" ] || "$bench" song "$minutes" "$song"
    for command in key tempo; do
        read -r wall peak < <(median_wall_and_peak "$runs" "$cores" "$work/time" "$cli" "$command" "$song")
        printf '  %d min, %-5s wall %s s, peak %d MB\n' "$minutes" "$command" "$wall" "$peak"
    done
done
