#!/usr/bin/env bash
# The disk a song's stems take in each output format: separates one
# generated song (44.1 kHz stereo, a chord of tones over soft noise, of the
# length asked for) with the stand-in separator of the tests, which writes
# its stems with the real ffmpeg as Demucs names them, through
# "stemdesk-cli separate --format ...", and prints a table of the stems'
# bytes per format and what each saves against 16-bit WAV, for all stems
# and for two. A benchmark, not a test: the stand-in's stems are filtered
# copies of the song, not Demucs's; FLAC's figure depends on the material.
#
# Usage: bench/run_format_bench.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR   a build with stemdesk-cli (default: build-test)
#   WORK_DIR    where the song and its stems go (default: $TMPDIR/stemdesk-format-bench)
#   MINUTES=N   the song's length in minutes (default: 4)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-test}
work=${2:-${TMPDIR:-/tmp}/stemdesk-format-bench}
minutes=${MINUTES:-4}
cli=$build/stemdesk-cli
[ -x "$cli" ] || { echo "no stemdesk-cli in $build: build it first" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work"
song=$work/song.wav
seconds=$((minutes * 60))
ffmpeg -nostdin -loglevel error -f lavfi \
    -i "aevalsrc=0.2*sin(2*PI*110*t)*(0.6+0.4*sin(2*PI*2*t))+0.15*sin(2*PI*277*t)+0.12*sin(2*PI*330*t)+0.08*sin(2*PI*440*t)*(0.5+0.5*sin(2*PI*t/3)):s=44100:d=$seconds" \
    -f lavfi -i "anoisesrc=d=$seconds:c=pink:a=0.03:r=44100" \
    -filter_complex "[0][1]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo" "$song"

export PATH="$here/../tests/bin:$PATH"
bytes_of() { du -sb --apparent-size "$1" | cut -f1; }
printf '| Stems | Format | Bytes | Against 16-bit WAV |\n|---|---|---|---|\n'
for stems in all vocals; do
    base=
    for format in wav wav24 wav32f flac mp3:320 mp3:192 mp3:128; do
        args=(--format "${format%%:*}")
        [ "$format" != "${format#mp3:}" ] && args+=(--mp3-bitrate "${format#mp3:}")
        [ "$stems" = all ] || args+=(--two-stems "$stems")
        out=$work/out-$stems-${format/:/-}
        "$cli" separate "${args[@]}" --out "$out" "$song" >/dev/null
        size=$(bytes_of "$out/song/htdemucs/song")
        [ -n "$base" ] || base=$size
        label=$stems; [ "$stems" = all ] && label="all four" || label="$stems / no $stems"
        printf '| %s | %s | %s | %s%% |\n' "$label" "$format" "$size" "$(awk -v a="$size" -v b="$base" 'BEGIN { printf "%.1f", 100 * a / b }')"
    done
done
