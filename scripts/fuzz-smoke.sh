#!/usr/bin/env bash
# Builds the libFuzzer targets in their own build directory and runs each for
# a fixed number of inputs, starting from its seed corpus in fuzz/corpus/.
# The seed corpus is only read: new inputs go to a scratch directory.
#
#   scripts/fuzz-smoke.sh [RUNS]        RUNS inputs per target (default 20000)
#
# Environment: FUZZ_BUILD (build directory, default build-fuzz), CXX_FUZZ (the
# clang++ to use, default clang++-14, else clang++), FUZZ_TARGETS (a space-
# separated subset of the targets), FUZZ_JOBS (build jobs, default 2).
# Exits non-zero when a build fails or a target finds a crash; the crashing
# input is kept in FUZZ_BUILD/crashes/<target>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20000}
build=${FUZZ_BUILD:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-2}
cxx=${CXX_FUZZ:-}
if [ -z "$cxx" ]; then
  if command -v clang++-14 >/dev/null 2>&1; then cxx=clang++-14; else cxx=clang++; fi
fi
command -v "$cxx" >/dev/null 2>&1 || { echo "fuzz-smoke: $cxx not found (install clang-14 and libclang-rt-14-dev)" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DRUMOURS_FUZZ=ON -DRUMOURS_WERROR=ON -DRUMOURS_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_targets

targets=${FUZZ_TARGETS:-$(cd "$root/fuzz" && ls *_fuzz.cpp | sed 's/\.cpp$//')}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in $targets; do
  binary=$build/bin/$target
  [ -x "$binary" ] || { echo "fuzz-smoke: $target was not built" >&2; failed+=("$target"); continue; }
  scratch=$build/scratch/$target
  crashes=$build/crashes/$target
  rm -rf "$scratch"
  mkdir -p "$scratch" "$crashes"
  seeds=$root/fuzz/corpus/$target
  [ -d "$seeds" ] || seeds=
  echo "fuzz-smoke: $target, $runs inputs"
  # The scratch directory comes first, so new inputs are written there and
  # the committed seeds stay as they are.
  if ! "$binary" -runs="$runs" -seed=1 -max_len=12000 -timeout=30 -rss_limit_mb=2048 \
      -artifact_prefix="$crashes/" -print_final_stats=1 "$scratch" $seeds \
      >"$build/$target.log" 2>&1; then
    echo "fuzz-smoke: $target FAILED; the end of its log:" >&2
    tail -40 "$build/$target.log" >&2
    failed+=("$target")
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/$target.log" | tail -1
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz-smoke: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz-smoke: all targets ran clean"
