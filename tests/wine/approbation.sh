#!/usr/bin/env bash
# The Windows program's WinHTTP client against the demo approval server on loopback, under
# Wine: "etat" shows the code of the request the server created, "distance" pushes it, and an
# approval on the owner's page turns "connecte" to true; "quitter" then ends with status 0.
# Usage: approbation.sh <ardev.exe> <msedge.exe> <ardev-demo (Linux)> <working folder (emptied)>
set -euo pipefail
ardev=$1
edge=$2
demo=$3
travail=$4
racine=$(cd "$(dirname "$0")/../.." && pwd)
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

[ -x "$demo" ] || echec "the demo server $demo is missing (build the Linux program first)"
"$demo" --dossier "$travail/partage" --port 0 >"$travail/demo-url" 2>"$travail/demo-journal" &
piddemo=$!
attendre 100 test -s "$travail/demo-url" || echec "the demo server did not start: $(cat "$travail/demo-journal")"
serveur=$(head -n 1 "$travail/demo-url")

"$lancer" wineboot --init >/dev/null 2>&1 || true
application="$WINEPREFIX/drive_c/Program Files/Microsoft/Edge/Application"
mkdir -p "$application"
cp "$edge" "$application/msedge.exe"
arguments="$application/arguments.txt"

ARDEV_API="$serveur/" "$lancer" "$ardev" &
pid=$!
attendre 600 test -f "$arguments" || echec "no window was started within 60 s"
url=$(sed -n '1s/^--app=//p' "$arguments")
[ -n "$url" ] || echec "no local URL in the window's arguments"

etat() { curl -sS --max-time 20 "${url}api/etat"; }
avecCode() { etat | grep -q '"code":"'; }
attendre 600 avecCode || echec "no approval request reached etat within 60 s: $(etat)"
reponse=$(etat)
code=$(sed -E 's/.*"code":"([^"]*)".*/\1/' <<<"$reponse")
lien=$(sed -E 's/.*"approveUrl":"([^"]*)".*/\1/' <<<"$reponse")
connu=$(curl -sS --max-time 20 "$serveur/demo/demandes")
grep -q "\"code\":\"$code\"" <<<"$connu" || echec "etat shows code $code, unknown to the server: $connu"
[[ $lien == "$serveur/approuver?id="* ]] || echec "approval link: $lien"
grep -q '"connecte":false' <<<"$reponse" || echec "connected before any approval: $reponse"

pousse=$(curl -sS --max-time 20 "${url}api/distance")
[ "$pousse" = '{"etat":"envoye"}' ] || echec "distance: $pousse"

# The owner approves on the page the approval link opens.
page=$(curl -sS --max-time 20 "$lien")
grep -q "$code" <<<"$page" || echec "the approval page does not show the code $code"
id=${lien##*id=}
decision=$(curl -sS --max-time 20 -o /dev/null -w '%{http_code}' --data "id=$id&choix=approuver" "$serveur/decision")
[ "$decision" = 200 ] || echec "the approval was answered $decision"

connecte() { etat | grep -q '"connecte":true'; }
attendre 300 connecte || echec "etat not connected 30 s after the approval: $(etat)"
etat | grep -Eq '"expiresAt":[1-9][0-9]{12}' || echec "no session end in etat: $(etat)"

[ "$(curl -sS --max-time 20 "${url}api/quitter")" = '{"ok":true}' ] || echec "quitter refused"
attendre 300 bash -c "! kill -0 $pid 2>/dev/null" || echec "ardev.exe still runs 30 s after quitter"
statut=0
wait "$pid" || statut=$?
pid=""
[ "$statut" -eq 0 ] || echec "ardev.exe ended with status $statut"
echo "ardev.exe under Wine: approval request, remote push and approval through WinHTTP as expected"
