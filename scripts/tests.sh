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

scripts/etages.sh
make --no-print-directory linux asan tsan exe

run() { echo "== $1"; (cd "build/$1" && ctest --output-on-failure -j "$jobs" ${2:+-L "$2"} ${3:+-LE "$3"}); }
run linux
run asan "" navigateur
run tsan "" navigateur
run windows
