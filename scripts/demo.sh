#!/usr/bin/env bash
# `make demo`: the toolbox against the demo approval server. Generates the sample shared folder
# under build/demo/ when it is missing, starts ardev-demo on a free loopback port, starts the
# Linux toolbox pointed at it (HOME stays the user's), prints the link of the owner's phone
# page, and stops the demo server when the toolbox ends. Arguments go to ardev-demo (for
# instance --auto-approbation); ARDEV_CONSTRUCTION names another build folder than build/linux.
set -euo pipefail
cd "$(dirname "$0")/.."

construction=${ARDEV_CONSTRUCTION:-build/linux}
serveur=$construction/ardev-demo
boite=$construction/ardev
echantillon=build/demo/DEPANNAGE
for programme in "$serveur" "$boite"; do
  [ -x "$programme" ] || { echo "demo: $programme is missing (run make)" >&2; exit 1; }
done

if [ ! -d "$echantillon" ]; then
  echo "Generating the sample shared folder in $echantillon ..."
  mkdir -p "$(dirname "$echantillon")"
  "$serveur" --echantillon "$echantillon"
fi

sortie=$(mktemp -d)
pid=""
arreter() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$sortie"
}
trap arreter EXIT
trap 'exit 130' INT TERM

"$serveur" --dossier "$echantillon" --port 0 "$@" >"$sortie/url" 2>"$sortie/journal" &
pid=$!
# The first line of its output is its base URL, written once it listens.
for _ in $(seq 100); do
  [ -s "$sortie/url" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$sortie/journal" >&2; exit 1; }
  sleep 0.1
done
url=$(head -n 1 "$sortie/url")
[ -n "$url" ] || { echo "demo: the demo server did not start" >&2; exit 1; }

echo "Demo approval server: $url"
echo "The owner's phone (approve the session here): $url/telephone"
ARDEV_API="$url" ARDEV_GOOGLE="$url/drive/v3/files" "$boite"
