#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/) with clang and runs each from
# its seed corpus for SECONDS seconds (default 20), under AddressSanitizer
# and UndefinedBehaviorSanitizer. A target that finds a crash, a leak,
# undefined behaviour or an input that takes too long fails the run and
# leaves that input in build-fuzz/findings/ (replay it with
# build-fuzz/tests/fuzz/<target> <file>).
#   scripts/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --fuzz

seconds=${1:-20}
shift || true
build=build-fuzz
cmake -S . -B "$build" -DSTEMDESK_FUZZ=ON -DSTEMDESK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" --target fuzzers -j"$(nproc)"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
# libvorbis, through libsndfile, keeps a few kilobytes on each failed open
# of a malformed Ogg file; that is its leak, not ours.
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS=abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/findings"
failed=()
for target in "${targets[@]}"; do
  echo "== $target: ${seconds} s"
  # New inputs go into the working corpus, never into the seeds.
  mkdir -p "$build/corpus/$target"
  if ! "$build/tests/fuzz/$target" "$build/corpus/$target" "tests/fuzz/corpus/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" 2>"$build/findings/$target.log"; then
    tail -n 40 "$build/findings/$target.log"
    failed+=("$target")
  else
    grep -E '^stat::number_of_executed_units' "$build/findings/$target.log" || true
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "Findings in: ${failed[*]} (inputs in $build/findings/)" >&2
  exit 1
fi
