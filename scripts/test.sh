#!/usr/bin/env bash
# Builds stemdesk and its tests (installing what is missing), sets up the
# real Demucs for the tests once per machine, and runs them.
#   scripts/test.sh              warnings as errors, build dir build-test/
#   scripts/test.sh --sanitize   the same with AddressSanitizer and
#                                UndefinedBehaviorSanitizer, build dir build-asan/
#   scripts/test.sh --threads    the same with ThreadSanitizer, build dir build-tsan/
#   (both without the tests of the real Demucs, see below)
# Extra arguments after the option go to ctest (e.g. -R test_helpers).
#
# The real Demucs (Demucs 4.1 with PyTorch, about 3.2 GB from PyPI) is set
# up by stemdesk-cli setup-demucs into STEMDESK_TEST_DEMUCS, by default
# ~/.cache/stemdesk/test-demucs, outside the clone; later runs reuse it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build-test
# Under the sanitizers, the tests that run the real Demucs are left out:
# their time is Python's (not instrumented), and the same code of ours
# runs with the stand-in separator in the other tests.
skip=()
# The benchmark programs are built too, so that they keep building.
# Debug information is line tables only (-g1): enough for the file and line
# of every frame a failure or a sanitizer prints, and a fifth of the size;
# with full information each of the eighty test programs is some 70 MB.
options=(-DSTEMDESK_WARNINGS_FATAL=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTEMDESK_BUILD_BENCH=ON
         "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
if [[ "${1:-}" == "--sanitize" ]]; then
  shift
  build=build-asan
  skip=(-E '^test_real_separat')
  options+=(-DSTEMDESK_SANITIZE=ON)
  # Qt keeps some allocations until exit; leaks are not what this run checks.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
elif [[ "${1:-}" == "--threads" ]]; then
  shift
  build=build-tsan
  skip=(-E '^test_real_separat')
  options+=(-DSTEMDESK_TSAN=ON)
  # Qt's libraries are not instrumented: what their own code does is not
  # judged (only ours is), and QProcess starts threads in the child it
  # forks before it runs the program.
  export TSAN_OPTIONS="ignore_noninstrumented_modules=1:die_after_fork=0:suppressions=$PWD/tests/tsan.supp"
fi
demucs_env=${STEMDESK_TEST_DEMUCS:-${XDG_CACHE_HOME:-$HOME/.cache}/stemdesk/test-demucs}
options+=(-DSTEMDESK_DEMUCS_ENV="$demucs_env")
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

# The same steps a user's set-up takes; nothing to do once it works.
"$build/stemdesk-cli" setup-demucs --into "$demucs_env" --if-missing

cd "$build"
ctest --output-on-failure -j"$(nproc)" "${skip[@]}" "$@"
