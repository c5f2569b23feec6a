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
source "$(dirname "$0")/banc.sh"

demarrerDemo "$demo"
lancerArdev "$ardev" "$edge"

avecCode() { etat | grep -q '"code":"'; }
attendre 600 avecCode || echec "no approval request reached etat within 60 s: $(etat)"
reponse=$(etat)
code=$(sed -E 's/.*"code":"([^"]*)".*/\1/' <<<"$reponse")
lien=$(sed -E 's/.*"approveUrl":"([^"]*)".*/\1/' <<<"$reponse")
connu=$(curl -sS --max-time 20 "$serveur/demo/demandes")
grep -q "\"code\":\"$code\"" <<<"$connu" || echec "etat shows code $code, unknown to the server: $connu"
[[ $lien == "$serveur/approuver?id="* ]] || echec "approval link: $lien"
grep -q '"connecte":false' <<<"$reponse" || echec "connected before any approval: $reponse"

pousse=$(api distance)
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

[ "$(api quitter)" = '{"ok":true}' ] || echec "quitter refused"
attendreFin
echo "ardev.exe under Wine: approval request, remote push and approval through WinHTTP as expected"
