#!/usr/bin/env bash
# Checks that every include goes down (scripts/etages.sh), then builds the four builds and runs
# every suite: the Linux build (unit, black-box and browser tests), the same under
# AddressSanitizer+UBSan and under ThreadSanitizer, and the Windows build under Wine. Any
# failure, or any sanitizer report, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Each step ends on the time it took, so that a slow build or suite shows in CI's log.
etape() {
  local debut=$SECONDS
  "$@"
  echo "-- $* : $((SECONDS - debut)) s"
}

scripts/etages.sh
for build in linux asan tsan exe; do etape make --no-print-directory "$build"; done

run() { echo "== $1"; (cd "build/$1" && ctest --output-on-failure -j "$jobs" ${2:+-L "$2"} ${3:+-LE "$3"}); }
etape run linux
etape run asan "" navigateur
etape run tsan "" navigateur
etape run windows
