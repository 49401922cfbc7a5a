#!/usr/bin/env bash
# Measures the stem mixer on generated stems (see make_stems.py):
#   - waveform overviews of four 4-minute stems, computed in the background
#     from disk as the window does (three runs);
#   - Play on six 4-minute stems, three of them with a repaired version
#     (A/B), into a private PulseAudio null sink: the time from Play to the
#     first audio handed to the sink, and the CPU share while playing;
#   - the same with 16-minute stems, for the peak resident memory against
#     the song's length;
#   - practice: six 4-minute stems playing at 75 % and -2 semitones (the
#     stretcher on the mix) beside 100 % and 0 semitones; the tempo of a
#     4-minute drums stem (stemdesk-cli tempo); a mix of the six stems
#     rendered at 80 % (stemdesk-cli mix) from 4- and 16-minute stems, for
#     its time and its peak memory against the song's length.
# Whole-process figures come from GNU time. Needs python3, ffmpeg (to make
# the repaired versions), pulseaudio and GNU time (Debian package "time").
#
# Usage: bench/run_mixer_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  a build configured with -DSTEMDESK_BUILD_BENCH=ON; made as
#              RelWithDebInfo when it has no mixer_bench (default: build-bench)
#   WORK_DIR   where the stems are made once (default: $TMPDIR/stemdesk-mixbench,
#              about 2.5 GB)
#   PLAY_SECONDS=N  how long each playing run lasts (default 20)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
work=${2:-${TMPDIR:-/tmp}/stemdesk-mixbench}
seconds=${PLAY_SECONDS:-20}
bench=$build/bench/mixer_bench
cli=$build/stemdesk-cli

if [ ! -x /usr/bin/time ]; then
    echo "GNU time is missing: apt-get install time" >&2
    exit 2
fi
if [ ! -x "$bench" ]; then
    cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTEMDESK_BUILD_BENCH=ON \
        -DSTEMDESK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target mixer_bench -j2 >/dev/null
fi
if [ ! -x "$cli" ]; then
    cmake --build "$build" --target stemdesk-cli -j2 >/dev/null
fi

# FOLDER SECONDS: four stems, then guitar and piano as copies, and repaired
# versions of vocals, bass and melody at 48 kHz, 24-bit, as the repair writes.
make_six() {
    local folder=$1 length=$2
    [ -f "$folder/repaired/melody_repaired.wav" ] && return
    python3 "$here/make_stems.py" "$folder" --seconds "$length"
    cp "$folder/vocals.wav" "$folder/guitar.wav"
    cp "$folder/melody.wav" "$folder/piano.wav"
    mkdir -p "$folder/repaired"
    for stem in vocals bass melody; do
        ffmpeg -loglevel error -y -i "$folder/$stem.wav" -af volume=1.3 -ar 48000 -c:a pcm_s24le \
            "$folder/repaired/${stem}_repaired.wav"
    done
}
if [ ! -f "$work/four/melody.wav" ]; then
    python3 "$here/make_stems.py" "$work/four"
fi
make_six "$work/six" 240
make_six "$work/six-long" 960

timed() {
    local report
    report=$(mktemp)
    /usr/bin/time -v -o "$report" "$@"
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$report")
    cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$report")
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$report")
    rm -f "$report"
    printf '  process: wall %s s, cpu %s s, peak %d MB\n' "$wall" "$cpu" $((rss / 1024))
}

echo "== overviews, four 4-minute stems ($(nproc) cores)"
for run in 1 2 3; do
    timed "$bench" overviews "$work/four"
done

pulse=$(mktemp -d "${TMPDIR:-/tmp}/stemdesk-pulse.XXXXXX")
trap 'sh "$here/../tests/pulse_fixture.sh" stop "$pulse" >/dev/null; rm -rf "$pulse"' EXIT
sh "$here/../tests/pulse_fixture.sh" start "$pulse" >/dev/null
export XDG_RUNTIME_DIR=$pulse PULSE_SERVER=unix:$pulse/pulse/native PULSE_COOKIE=$pulse/cookie

echo "== play six 4-minute stems (three with A/B) for $seconds s"
timed "$bench" play "$work/six" "$seconds"
echo "== play six 16-minute stems (three with A/B) for $seconds s"
timed "$bench" play "$work/six-long" "$seconds"

echo "== practice: play six 4-minute stems for $seconds s at 100 % / 0 st, then at 75 % / -2 st"
timed "$bench" play "$work/six" "$seconds" 100 0
timed "$bench" play "$work/six" "$seconds" 75 -2

echo "== practice: tempo of a 4-minute drums stem (three runs)"
for run in 1 2 3; do
    timed "$cli" tempo "$work/six/drums.wav"
done

out=$(mktemp -d "${TMPDIR:-/tmp}/stemdesk-mixout.XXXXXX")
trap 'sh "$here/../tests/pulse_fixture.sh" stop "$pulse" >/dev/null; rm -rf "$pulse" "$out"' EXIT
echo "== practice: render six 4-minute stems at 80 % to FLAC"
timed "$cli" mix --tempo 80 --out "$out/four.flac" "$work/six"
echo "== practice: render six 16-minute stems at 80 % to FLAC (memory against length)"
timed "$cli" mix --tempo 80 --out "$out/sixteen.flac" "$work/six-long"
