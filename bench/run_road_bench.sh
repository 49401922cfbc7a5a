#!/usr/bin/env bash
# Times each stage of `stemdesk-cli separate --repair --drum-details` on a
# generated song, with a separator that only copies (bench/copying_separator:
# the song decoded once to 44.1 kHz WAV and copied as the four stems), so
# that what is left is stemdesk's own time: start-up, intake, repair and
# drum details, and the whole road around the separator (the whole process
# less the separation). A table of the medians at the end. A benchmark, not
# a test: the figures depend on the machine and its load.
#
# Usage: bench/run_road_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR   a build with stemdesk-cli; configured and built as
#               RelWithDebInfo when it has none (default: build-bench)
#   WORK_DIR    where the song is made once and separated (default:
#               $TMPDIR/stemdesk-road-bench)
#   MINUTES=N   the song's length in minutes (default 4)
#   RUNS=N      runs to time (default 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_common.sh"
build=${1:-$here/../build-bench}
work=${2:-${TMPDIR:-/tmp}/stemdesk-road-bench}
runs=${RUNS:-5}
minutes=${MINUTES:-4}
cli=$build/stemdesk-cli

build_cli_if_missing "$here/.." "$build"

# The song: the repair benchmark's four stems mixed and encoded as MP3.
song=$work/song_${minutes}min.mp3
if [ ! -f "$song" ]; then
    stems=$work/stems_${minutes}min
    python3 "$here/make_stems.py" "$stems" --minutes "$minutes"
    ffmpeg -nostdin -v error -y -i "$stems/drums.wav" -i "$stems/vocals.wav" -i "$stems/bass.wav" \
        -i "$stems/melody.wav" -filter_complex amix=inputs=4:normalize=0 -c:a libmp3lame -b:a 192k "$song"
    rm -r "$stems"
fi

runs_dir=$work/runs
rm -rf "$runs_dir"
echo "stemdesk-cli separate --repair --drum-details on a ${minutes}-minute MP3 ($(nproc) cores)"
PATH="$here/copying_separator:$PATH" python3 "$here/road_stages.py" "$runs" "$runs_dir" \
    "$cli" --repair --drum-details "$song"
rm -rf "$runs_dir"
