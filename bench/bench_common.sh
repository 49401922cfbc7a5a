# What the benchmark scripts share; sourced, not run.

# Configures and builds BUILD_DIR's stemdesk-cli as RelWithDebInfo, without
# the tests, when it has none yet.
# Usage: build_cli_if_missing SOURCE_DIR BUILD_DIR
build_cli_if_missing() {
    local source=$1 build=$2
    if [ ! -x "$build/stemdesk-cli" ]; then
        cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTEMDESK_BUILD_TESTS=OFF >/dev/null
        cmake --build "$build" --target stemdesk-cli -j2 >/dev/null
    fi
}

# The median of the numbers on standard input, one a line (the lower of
# the middle two for an even count).
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Runs a command RUNS times on the cores CORES and prints the median wall
# time in seconds and the median peak memory in MB of the whole process,
# as "WALL PEAK"; TIME_FILE is where /usr/bin/time writes each run's.
# Usage: median_wall_and_peak RUNS CORES TIME_FILE COMMAND [ARG...]
median_wall_and_peak() {
    local runs=$1 cores=$2 file=$3 run wall rss
    shift 3
    local walls=() peaks=()
    for run in $(seq "$runs"); do
        /usr/bin/time -f '%e %M' -o "$file" taskset -c "$cores" "$@" >/dev/null
        read -r wall rss <"$file"
        walls+=("$wall") peaks+=("$rss")
    done
    echo "$(printf '%s\n' "${walls[@]}" | median) $(($(printf '%s\n' "${peaks[@]}" | median) / 1024))"
}

# Writes the key bench's songs (key_midi.py, beside this file) into FOLDER
# as MIDI and renders each part alone with FluidSynth and SOUNDFONT, once:
# a FOLDER that holds them already is kept.
# Usage: render_fluid_songs FOLDER SOUNDFONT
render_fluid_songs() {
    local folder=$1 soundfont=$2 song part
    [ -f "$folder/Bm_minor/guitar.wav" ] && return 0
    python3 "$(dirname "${BASH_SOURCE[0]}")/key_midi.py" "$folder" --bpm 100
    for song in "$folder"/*/; do
        for part in bass piano guitar other vocals drums; do
            fluidsynth -ni -q -g 0.6 -r 44100 -F "$song/$part.wav" "$soundfont" "$song/$part.mid" >/dev/null 2>&1
        done
    done
}
