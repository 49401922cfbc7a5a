#!/usr/bin/env bash
# Times `stemdesk-cli songs` over a generated library: SONGS song folders
# laid out as separations leave them (<subfolder>/<model>/<song>/ with four
# stems; every third of another model, every fifth with repaired stems,
# every seventh with drum details), each stem a real file of its own (a
# short tone, copied, not linked). Warm: the median of RUNS runs with the
# files in the page cache. Cold: the same after the kernel's caches are
# dropped before each run, which needs root; without it only warm figures
# are printed. A benchmark, not a test: the figures depend on the machine,
# its disk and its load.
#
# Usage: bench/run_library_bench.sh [BUILD_DIR]
#   BUILD_DIR   a build with stemdesk-cli; configured and built as
#               RelWithDebInfo when it has none (default: build-bench)
#   SONGS=N     songs in the library (default 1000)
#   RUNS=N      runs of each kind (default 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_common.sh"
build=${1:-$here/../build-bench}
songs=${SONGS:-1000}
runs=${RUNS:-5}
cli=$build/stemdesk-cli

build_cli_if_missing "$here/.." "$build"

work=$(mktemp -d "${TMPDIR:-/tmp}/stemdesk-library-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
tone=$work/tone.wav
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=220:duration=0.2" -ac 2 -ar 44100 "$tone"

library=$work/recordings
for i in $(seq 1 "$songs"); do
    model=htdemucs
    [ $((i % 3)) -eq 0 ] && model=mdx_extra
    song="$library/Song $i/$model/Song_$i"
    mkdir -p "$song"
    for stem in drums bass vocals other; do
        cp "$tone" "$song/$stem.wav"
    done
    if [ $((i % 5)) -eq 0 ]; then
        mkdir -p "$song/repaired"
        for stem in vocals bass melody; do
            cp "$tone" "$song/repaired/${stem}_repaired.wav"
        done
    fi
    if [ $((i % 7)) -eq 0 ]; then
        for detail in kick snare hihat percussion; do
            cp "$tone" "$song/drums_$detail.wav"
        done
    fi
done

timed() { /usr/bin/time -f %e -o "$work/time" "$cli" songs --out "$library" >"$work/list" && cat "$work/time"; }

listed=$(timed >/dev/null; wc -l <"$work/list")
echo "stemdesk-cli songs over $songs generated songs ($listed lines listed, $(nproc) cores)"
warm=()
for _ in $(seq "$runs"); do
    warm+=("$(timed)")
done
printf 'warm: %s s (median of %d: %s)\n' "$(printf '%s\n' "${warm[@]}" | median)" "$runs" "${warm[*]}"

if [ -w /proc/sys/vm/drop_caches ]; then
    cold=()
    for _ in $(seq "$runs"); do
        sync
        echo 3 >/proc/sys/vm/drop_caches
        cold+=("$(timed)")
    done
    printf 'cold: %s s (median of %d: %s)\n' "$(printf '%s\n' "${cold[@]}" | median)" "$runs" "${cold[*]}"
else
    echo "cold: not measured (dropping the page cache needs root)"
fi
