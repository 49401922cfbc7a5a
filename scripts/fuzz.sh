#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/) with clang and runs each from
# its seed corpus for SECONDS seconds (default 60), as many at once as
# there are processors, under AddressSanitizer and
# UndefinedBehaviorSanitizer. What a run finds new is kept for the next
# run outside the clone (STEMDESK_FUZZ_CORPUS, by default
# ~/.cache/stemdesk/fuzz-corpus), so that every run goes on from where the
# last ended. A target that finds a crash, a leak,
# undefined behaviour or an input that takes too long fails the run and
# leaves that input in build-fuzz/findings/ (replay it with
# build-fuzz/tests/fuzz/<target> <file>).
#   scripts/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --fuzz

seconds=${1:-60}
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
corpus_root=${STEMDESK_FUZZ_CORPUS:-$HOME/.cache/stemdesk/fuzz-corpus}
mkdir -p "$build/findings"
# One target: its log in findings/, its exit status as the function's.
fuzz_one() {
  local target=$1
  # New inputs go into the working corpus, never into the seeds.
  mkdir -p "$corpus_root/$target"
  "$build/tests/fuzz/$target" "$corpus_root/$target" "tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" >"$build/findings/$target.log" 2>&1
}
declare -A target_of=()  # pid -> target
failed=()
finish_one() {  # waits for any running target and reports it
  local pid status=0
  wait -n -p pid || status=$?
  local target=${target_of[$pid]}
  unset "target_of[$pid]"
  if [[ $status -eq 0 ]]; then
    echo "== $target: ${seconds} s, $(grep -E '^stat::number_of_executed_units' "$build/findings/$target.log" | cut -d: -f4) runs"
  else
    echo "== $target: FAILED"
    tail -n 40 "$build/findings/$target.log"
    failed+=("$target")
  fi
}
for target in "${targets[@]}"; do
  [[ ${#target_of[@]} -lt $(nproc) ]] || finish_one
  fuzz_one "$target" &
  target_of[$!]=$target
done
while [[ ${#target_of[@]} -gt 0 ]]; do finish_one; done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "Findings in: ${failed[*]} (inputs in $build/findings/)" >&2
  exit 1
fi
