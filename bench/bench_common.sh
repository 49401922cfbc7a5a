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
