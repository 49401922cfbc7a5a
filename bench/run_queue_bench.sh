#!/usr/bin/env bash
# What the queue adds to the separator's own time: SONGS generated songs run
# once by the copying separator alone (bench/copying_separator, each song
# separately, as the queue runs them) and once through the queue
# (queue_bench: intake, the separator, the song's folder, the queue's file);
# the difference divided by the songs is the queue's time per song. A
# benchmark, not a test: the figures depend on the machine and its load.
#
# Usage: bench/run_queue_bench.sh [BUILD_DIR]   (a build with -DSTEMDESK_BUILD_BENCH=ON)
#   SONGS=N     songs (default 10)   SECONDS_EACH=N  their length (default 30)
#   KIND=wav|mp3  the songs' files (default wav): an uncompressed file's
#               length is read from its data, an MP3's is asked of ffprobe
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-test}
songs=${SONGS:-10}
length=${SECONDS_EACH:-30}
kind=${KIND:-wav}
work=$(mktemp -d "${TMPDIR:-/tmp}/stemdesk-queue-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/songs"
list=()
for i in $(seq 1 "$songs"); do
    f="$work/songs/Song $i.$kind"
    ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=$((200 + i * 20)):duration=$length" -ac 2 -ar 44100 "$f"
    list+=("$f")
done

export PATH="$here/copying_separator:$PATH"
start=$(date +%s.%N)
for f in "${list[@]}"; do
    demucs -n htdemucs -o "$work/alone" "$f" >/dev/null
done
alone=$(echo "$(date +%s.%N) - $start" | bc -l)

queued=$("$build/bench/queue_bench" "$work/queue.json" "$work/queued" "${list[@]}")

printf 'songs: %d of %d s, %s\n' "$songs" "$length" "$kind"
printf 'separator alone:  %.2f s\n' "$alone"
printf 'through the queue: %.2f s\n' "$queued"
printf 'queue per song:    %.3f s\n' "$(echo "($queued - $alone) / $songs" | bc -l)"
