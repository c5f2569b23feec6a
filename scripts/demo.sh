#!/usr/bin/env bash
# `make demo`: the toolbox against the demo approval server. Generates the sample shared folder
# under build/demo/ when it is missing, starts ardev-demo on a free loopback port, starts the
# Linux toolbox pointed at it (HOME stays the user's), prints the link of the owner's phone
# page and, once the toolbox has asked for it, the approval link of its request, and stops the
# demo server when the toolbox ends. Without a display (and without BROWSER) the toolbox's
# window cannot open: the address of its page is printed instead. Arguments go to ardev-demo
# (for instance --auto-approbation); ARDEV_CONSTRUCTION names another build folder than
# build/linux.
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
annonce=""
arreter() {
  for p in $annonce $pid; do
    kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true
  done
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

# BROWSER is the toolbox's window, and the shell's last resort for the folders and files it
# opens: without a display, both are printed.
if [ -z "${BROWSER:-}" ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cat >"$sortie/fenetre" <<'FIN'
#!/bin/sh
case "$1" in
  http://*) echo "No display: open the toolbox's page in a browser: $1" ;;
  *) echo "The toolbox opens: $1" ;;
esac
FIN
  chmod +x "$sortie/fenetre"
  export BROWSER="$sortie/fenetre"
fi

# The approval link of the toolbox's first request, the one its QR code shows.
(
  for _ in $(seq 150); do
    demande=$(curl -sf "$url/demo/demandes" |
      jq -r 'map(select(.etat == "attente"))[0] // empty | "\(.id) \(.code)"') || true
    if [ -n "$demande" ]; then
      echo "Its request, number ${demande#* }, to approve: $url/approuver?id=${demande%% *}"
      exit 0
    fi
    sleep 0.2
  done
) &
annonce=$!

statut=0
ARDEV_API="$url" ARDEV_GOOGLE="$url/drive/v3/files" "$boite" || statut=$?
echo "The toolbox has ended (status $statut)."
exit "$statut"
