#!/usr/bin/env bash
# Folder copies in a row under Wine, two folders in turn, each mapped to S: with the elevated
# twin (Wine runs "runas" without a prompt): each mapping first has the twin remove the one
# before and waits for it, so that the removal never comes after S: is defined for the next
# folder (Wine removes a letter whatever folder the removal names, and a twin left to run on
# its own may come after the next mapping or before it: three chances to show it). Then
# "quitter" with "nettoyer" ends the program with status 0, S: removed.
# Usage: jumeau.sh <ardev.exe> <msedge.exe> <lecteurs.exe> <ardev-demo (Linux)> <working folder (emptied)>
set -euo pipefail
ardev=$1
edge=$2
lecteurs=$3
demo=$4
travail=$5
source "$(dirname "$0")/banc.sh"

for dossier in Premier Second; do
  mkdir -p "$travail/partage/$dossier"
  printf 'dans %s' "$dossier" >"$travail/partage/$dossier/lisez-moi.txt"
done
demarrerDemo "$demo" --auto-approbation
lancerArdev "$ardev" "$edge"

connecte() { etat | jq -e '.connecte' >/dev/null; }
attendre 600 connecte || echec "not connected within 60 s: $(etat)"
racine=$(api liste folder=)
tache() { etat | jq -c --arg id "$1" '.telechs // [] | map(select(.id == $id)) | .[0] // empty'; }
finie() { tache "$1" | jq -e '.status == "fini" or .status == "erreur"' >/dev/null; }
# What S: is defined as, one definition per line.
definitionS() { "$lancer" "$lecteurs" S: | tr -d '\r'; }
sansS() { ! "$lancer" "$lecteurs" | tr -d '\r' | grep -qx 'S:'; }

dossierLocal=$(etat | jq -r '.dossier')
for dossier in Premier Second Premier Second; do
  id=$(jq -r --arg n "$dossier" '.items[] | select(.name == $n) | .id' <<<"$racine")
  [ -n "$id" ] || echec "$dossier is not listed: $racine"
  t=$(api cle "id=$id" "name=$dossier" "rel=$dossier" | jq -r .id)
  [ -n "$t" ] && [ "$t" != null ] || echec "cle $dossier was refused"
  attendre 1200 finie "$t" || echec "the copy of $dossier is not over after 120 s: $(tache "$t")"
  tache "$t" | jq -e '.status == "fini" and .lecteur == "S:"' >/dev/null ||
    echec "the copy of $dossier ended as: $(tache "$t")"
  attendu="\\??\\$dossierLocal\\$dossier"
  [ "$(definitionS)" = "$attendu" ] || echec "after the copy of $dossier, S: is [$(definitionS)], not [$attendu]"
done
etat | jq -e '.lecteurs == ["S:"]' >/dev/null || echec "etat shows the letters: $(etat | jq -c .lecteurs)"

[ "$(api quitter nettoyer=1)" = '{"ok":true}' ] || echec "quitter refused"
attendreFin
attendre 300 sansS || echec "S: is still defined after the end: $(definitionS)"
echo "ardev.exe under Wine: a second mapping waits for the twin's removal of the first; quitter removes S:"
