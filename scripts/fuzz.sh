#!/usr/bin/env bash
# Fuzzes every parser of outside input: builds the fuzz targets with clang and libFuzzer (with
# AddressSanitizer and UBSan) in build/fuzz, then runs each target for SECONDS seconds (first
# argument, default 60) from its corpus, fuzz/corpus/<target>/; further arguments name the
# targets to run (default: all). The inputs that reach new code are merged back into that
# corpus, kept minimal: libFuzzer's files (named by their SHA-1) are chosen afresh, inputs
# under other names (those that once found a fault) always stay. Prints, per target, the runs,
# the executions per second, the new inputs and the corpus before and after. A crash, a hang
# or a broken property fails the run; the input is left in build/fuzz/pannes/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
duree=${1:-60}
shift $(($# > 0 ? 1 : 0))
jobs=${JOBS:-$(nproc)}
sortie=build/fuzz

cmake -S . -B "$sortie" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
  -DARDEV_FUZZ=ON >/dev/null
cmake --build "$sortie" -j "$jobs" --target cibles_fuzz

cibles=("$@")
if ((${#cibles[@]} == 0)); then
  for f in fuzz/*.cpp; do
    nom=$(basename "$f" .cpp)
    [ "$nom" = rejouer ] || cibles+=("$nom")
  done
fi

# "files bytes" of a folder.
taille() { find "$1" -type f -printf '%s\n' | awk '{n++; o+=$1} END {printf "%d %d\n", n, o}'; }
stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }

echecs=()
tableau=()
for c in "${cibles[@]}"; do
  corpus=fuzz/corpus/$c
  travail=$sortie/travail/$c
  pannes=$sortie/pannes/$c
  journal=$sortie/$c.log
  rm -rf "$travail" && mkdir -p "$travail" "$pannes" "$corpus"
  read -r fichiersAvant octetsAvant < <(taille "$corpus")
  options=(-max_total_time="$duree" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$pannes/")
  [ -f "fuzz/$c.dict" ] && options+=(-dict="fuzz/$c.dict")
  echo "== $c: $duree s from $fichiersAvant inputs"
  if ! "$sortie/fuzz_$c" "${options[@]}" "$travail" "$corpus" >"$journal" 2>&1; then
    echecs+=("$c")
    grep -A3 -E '^property broken|ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|runtime error' \
      "$journal" | head -20 || true
    echo "   input kept in $pannes/ (log: $journal); once fixed, add it to $corpus/ under a name that says what it found"
  fi

  # The corpus again, minimal: the named inputs, then whatever adds coverage to them.
  nouveau=$sortie/nouveau/$c
  rm -rf "$nouveau" && mkdir -p "$nouveau"
  find "$corpus" -type f ! -regex '.*/[0-9a-f]\{40\}' -exec cp {} "$nouveau/" \;
  "$sortie/fuzz_$c" -set_cover_merge=1 "$nouveau" "$corpus" "$travail" >>"$journal" 2>&1
  rm -f "$corpus"/* && cp "$nouveau"/* "$corpus/"
  read -r fichiersApres octetsApres < <(taille "$corpus")
  tableau+=("$(printf '%-10s %12s %10s %6s %6s/%-8s %6s/%-8s' "$c" "$(stat number_of_executed_units "$journal")" \
    "$(stat average_exec_per_sec "$journal")" "$(stat new_units_added "$journal")" \
    "$fichiersAvant" "$octetsAvant" "$fichiersApres" "$octetsApres")")
done

echo
printf '%-10s %12s %10s %6s %15s %15s\n' target runs exec/s new "corpus before" "corpus after"
printf '%-10s %12s %10s %6s %15s %15s\n' "" "" "" "" "files/bytes" "files/bytes"
printf '%s\n' "${tableau[@]}"
echo "($duree s per target, $(nproc) cores, $(uptime | sed 's/.*load average: /load /'))"
if ((${#echecs[@]})); then
  echo "FAILED: ${echecs[*]}"
  exit 1
fi
