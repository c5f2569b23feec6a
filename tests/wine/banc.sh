# Sourced by the Wine scripts that run ardev.exe against the Linux demo server. Empties the
# working folder "$travail", puts a fresh Wine prefix and HOME in it, and ends what it started
# (the program, the demo server, the prefix's wineserver) when the script exits. The scripts
# run under `set -euo pipefail`.

racine=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
lancer="$racine/scripts/wine-lancer.sh"
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

rm -rf "$travail"
mkdir -p "$travail/home" "$travail/partage"
export WINEPREFIX="$travail/prefixe" WINEDEBUG=-all HOME="$travail/home"

pid=""
piddemo=""
finir() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$piddemo" ] && kill "$piddemo" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
}
trap finir EXIT

echec() {
  echo "FAILED: $*" >&2
  exit 1
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
attendre() {
  local n=$1
  shift
  for _ in $(seq 1 "$n"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# demarrerDemo <ardev-demo> [option...]: serves "$travail/partage" on a free loopback port and
# sets $serveur to its base URL.
demarrerDemo() {
  local demo=$1
  shift
  [ -x "$demo" ] || echec "the demo server $demo is missing (build the Linux program first)"
  "$demo" --dossier "$travail/partage" --port 0 "$@" >"$travail/demo-url" 2>"$travail/demo-journal" &
  piddemo=$!
  attendre 100 test -s "$travail/demo-url" || echec "the demo server did not start: $(cat "$travail/demo-journal")"
  serveur=$(head -n 1 "$travail/demo-url")
}

# lancerArdev <ardev.exe> <msedge.exe>: creates the prefix, installs the stand-in Edge where
# the program looks for it (the prefix's "Program Files"), starts the program against the demo
# server, both for the approval and for Google (at $google when set), and sets $pid and $url,
# the local URL its window was given.
lancerArdev() {
  local ardev=$1 edge=$2
  "$lancer" wineboot --init >/dev/null 2>&1 || true
  local application="$WINEPREFIX/drive_c/Program Files/Microsoft/Edge/Application"
  mkdir -p "$application"
  cp "$edge" "$application/msedge.exe"
  ARDEV_API="$serveur/" ARDEV_GOOGLE="${google:-$serveur/drive/v3/files}" "$lancer" "$ardev" &
  pid=$!
  attendre 600 test -f "$application/arguments.txt" || echec "no window was started within 60 s"
  url=$(sed -n '1s/^--app=//p' "$application/arguments.txt")
  [ -n "$url" ] || echec "no local URL in the window's arguments"
}

etat() { curl -sS --max-time 20 "${url}api/etat"; }

# api <action> [name=value...]: one action of the local API, its parameters percent-encoded.
api() {
  local action=$1
  shift
  local parametres=() p
  for p in "$@"; do parametres+=(--data-urlencode "$p"); done
  curl -sS --max-time 20 -G "${parametres[@]}" "${url}api/$action"
}

# After "quitter": the program ends within 30 s, with status 0.
attendreFin() {
  attendre 300 bash -c "! kill -0 $pid 2>/dev/null" || echec "ardev.exe still runs 30 s after quitter"
  local statut=0
  wait "$pid" || statut=$?
  pid=""
  [ "$statut" -eq 0 ] || echec "ardev.exe ended with status $statut"
}
