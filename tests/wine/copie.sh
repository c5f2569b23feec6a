#!/usr/bin/env bash
# The copy engine of the Windows program under Wine, end to end through the local API, against
# the demo server on loopback, as the page drives it:
#   1. the session is approved at once and the shared folder is listed;
#   2. a file of several chunks, read through the server's relay, is downloaded byte for byte;
#   3. a folder with a sub-folder, read straight from the Google stand-in, is copied byte for
#      byte and mapped to S:, which "etat" and GetLogicalDrives then show; of two names that
#      differ only by the case of an accented letter, which Windows takes for one file, the
#      second is written as "name (2).ext";
#   3b. a folder copy whose folder is a link planted in the download folder (a Unix link to an
#      outside folder, which Wine shows as a reparse point) fails whole: nothing is written
#      through it and S: stays where it was (Wine shows no link to a file at all, so a planted
#      ".partiel" link cannot be shown here);
#   4. a destination file held open without sharing by another program keeps its old bytes:
#      the download ends "fini" with the message that asks to close it, beside its ".partiel"
#      file; one held by a viewer that shares its deletion is replaced in one step or kept the
#      same way, never removed before the move (which would leave nothing once it is closed);
#   5. "quitter" with "nettoyer" ends the program with status 0, removes the letter and
#      deletes what the copies wrote and the folders this leaves empty: the customer's file put
#      in the download folder before the copies stays, and so does verrou.txt, which the
#      download could not replace.
# Usage: copie.sh <ardev.exe> <msedge.exe> <lecteurs.exe> <verrou.exe> <ardev-demo (Linux)>
#                 <working folder (emptied)>
set -euo pipefail
ardev=$1
edge=$2
lecteurs=$3
verrou=$4
demo=$5
travail=$6
source "$(dirname "$0")/banc.sh"

Mio=$((1024 * 1024))
# $2 bytes of numbered lines, different at every offset, so that a chunk written at the wrong
# place or missing shows. (seq ends on a broken pipe once head has its bytes.)
motif() { { seq -f "$1 %09g" 1 $(($2 / 10 + 1)) || true; } | head -c "$2"; }

partage="$travail/partage"
motif gros $((7 * Mio + 5)) >"$partage/gros.bin"
mkdir -p "$partage/Clients/Dupont"
motif devis $((3 * Mio + 1)) >"$partage/Clients/Dupont/devis.pdf"
printf 'Rappeler M. Dupont\r\nlundi\r\n' >"$partage/Clients/Dupont/relevé d'été.txt"
printf 'à rappeler' >"$partage/Clients/notes.txt"
printf 'capitale' >"$partage/Clients/Été.txt"
printf 'minuscules' >"$partage/Clients/été.txt"
motif verrou $((1 * Mio + 3)) >"$partage/verrou.txt"
mkdir -p "$partage/Archives"
printf 'archive' >"$partage/Archives/2024.txt"
motif vue $((1 * Mio + 9)) >"$partage/vue.txt"

# Chunk reads through the relay first: no Google token until step 3.
demarrerDemo "$demo" --auto-approbation --sans-acces-direct
lancerArdev "$ardev" "$edge"

# The task of id $1 from "etat", or nothing.
tache() { etat | jq -c --arg id "$1" '.telechs // [] | map(select(.id == $id)) | .[0] // empty'; }
finie() { tache "$1" | jq -e '.status == "fini" or .status == "erreur"' >/dev/null; }
# Waits up to 120 s for the task of id $1 to end, then prints it.
tacheFinie() {
  attendre 1200 finie "$1" || echec "task $1 still not over after 120 s: $(tache "$1")"
  tache "$1"
}
# The journal's requests on route $1: their targets, one per line.
cibles() { curl -sS --max-time 20 "$serveur/demo/journal" | jq -r --arg r "$1" '.[] | select(.route == $r) | .cible'; }
lettres() { "$lancer" "$lecteurs" | tr -d '\r'; }
sansS() { ! lettres | grep -qx 'S:'; }

# --- 1. Approval and the shared folder ------------------------------------------------------
connecte() { etat | jq -e '.connecte' >/dev/null; }
attendre 600 connecte || echec "not connected within 60 s: $(etat)"
racineListe=$(api liste folder=)
# Item $2 of listing $1: "id size mimeType folder", tab-separated.
item() { jq -r --arg n "$2" '.items[] | select(.name == $n) | [.id, .size, .mimeType, .folder] | @tsv' <<<"$1"; }
IFS=$'\t' read -r idGros tailleGros mimeGros dossierGros < <(item "$racineListe" gros.bin) ||
  echec "gros.bin is not listed: $racineListe"
[ "$tailleGros" = $((7 * Mio + 5)) ] && [ "$dossierGros" = false ] || echec "gros.bin listed as: $racineListe"
IFS=$'\t' read -r idClients _ _ dossierClients < <(item "$racineListe" Clients) ||
  echec "Clients is not listed: $racineListe"
[ "$dossierClients" = true ] || echec "Clients is not listed as a folder: $racineListe"

# The download folder, as the program names it and as Linux reaches it.
dossier=$(etat | jq -r '.dossier')
[[ $dossier =~ ^[A-Z]:\\.*\\DEPANNAGE$ ]] || echec "download folder: $dossier"
copies=$("$lancer" winepath -u "$dossier" | tr -d '\r')
[ -n "$copies" ] || echec "winepath gave no Linux path for $dossier"
# What the customer keeps there, before any copy.
mkdir -p "$copies/mes-factures"
printf 'facture' >"$copies/mes-factures/facture-2023.pdf"

# --- 2. One file of three chunks, through the relay -----------------------------------------
t=$(api telecharger "id=$idGros" name=gros.bin "size=$tailleGros" "mime=$mimeGros" rel=gros.bin)
jq -e --arg p "$dossier\\gros.bin" '.name == "gros.bin" and .path == $p and .dossier == false' <<<"$t" >/dev/null ||
  echec "telecharger replied: $t"
fin=$(tacheFinie "$(jq -r .id <<<"$t")")
jq -e --argjson n "$tailleGros" '.status == "fini" and .done == $n and .size == $n and .files == 1
  and .filesDone == 1 and .ratio == 1 and (.error // "") == "" and (.lecteur // "") == ""' <<<"$fin" >/dev/null ||
  echec "gros.bin ended as: $fin"
cmp "$partage/gros.bin" "$copies/gros.bin" || echec "gros.bin differs from the shared file"
[ ! -e "$copies/gros.bin.partiel" ] || echec "gros.bin.partiel is left after a complete download"
offsets=$(cibles tb-chunk | grep -E "[?&]file=$idGros(&|$)" | sed -nE 's/.*[?&]offset=([0-9]+).*/\1/p' |
  sort -n | paste -sd ' ')
[ "$offsets" = "0 $((3 * Mio)) $((6 * Mio))" ] || echec "gros.bin was read at the offsets: $offsets"

# --- 3. A folder tree, straight from Google, mapped to a letter -----------------------------
curl -sS --max-time 20 --data '{"accesDirect":true}' "$serveur/demo/reglages" >/dev/null
sansS || echec "S: is in use before any copy: $(lettres)"
c=$(api cle "id=$idClients" name=Clients rel=Clients)
jq -e --arg p "$dossier\\Clients" '.name == "Clients" and .path == $p and .dossier == true' <<<"$c" >/dev/null ||
  echec "cle replied: $c"
fin=$(tacheFinie "$(jq -r .id <<<"$c")")
jq -e '.status == "fini" and .files == 5 and .filesDone == 5 and .done == .size and .lecteur == "S:"
  and (.error // "") == ""' <<<"$fin" >/dev/null || echec "the copy of Clients ended as: $fin"
diff -r -x 'été*' "$partage/Clients" "$copies/Clients" || echec "the copy of Clients differs from the shared folder"
cmp "$partage/Clients/été.txt" "$copies/Clients/été (2).txt" || echec "été.txt was not copied as été (2).txt"
[ "$(ls "$copies/Clients" | grep -c 'été')" -eq 1 ] || echec "Clients holds: $(ls "$copies/Clients")"
etat | jq -e '.lecteurs == ["S:"]' >/dev/null || echec "etat shows the letters: $(etat | jq -c .lecteurs)"
lettres | grep -qx 'S:' || echec "GetLogicalDrives does not show S:: $(lettres)"
medias=$(cibles drive-media | grep -c 'alt=media' || true)
[ "$medias" -eq 5 ] || echec "$medias chunk reads went to Google for the 5 files of Clients"

# --- 3b. A folder link planted where a copy goes --------------------------------------------
mkdir -p "$travail/dehors"
ln -s "$travail/dehors" "$copies/Archives"
IFS=$'\t' read -r idArchives _ _ _ < <(item "$racineListe" Archives) || echec "Archives is not listed: $racineListe"
a=$(api cle "id=$idArchives" name=Archives rel=Archives)
fin=$(tacheFinie "$(jq -r .id <<<"$a")")
jq -e --arg e "création du dossier $dossier\\Archives : lien refusé" '.status == "erreur" and .error == $e
  and (.lecteur // "") == ""' <<<"$fin" >/dev/null || echec "the copy through a folder link ended as: $fin"
[ -z "$(ls -A "$travail/dehors")" ] || echec "written through the link: $(ls -A "$travail/dehors")"
etat | jq -e '.lecteurs == ["S:"]' >/dev/null || echec "the letters after the refused copy: $(etat | jq -c .lecteurs)"
rm "$copies/Archives"

# --- 4. Destinations held open by another program -----------------------------------------
# verrou.exe holds $copies/$1 open, with the options after it, until `relacher`.
tenir() {
  local nom=$1
  shift
  mkfifo "$travail/entree-$nom"
  "$lancer" "$verrou" "$@" "$dossier\\$nom" <"$travail/entree-$nom" >"$travail/sortie-$nom" &
  pidverrou=$!
  exec 3>"$travail/entree-$nom"  # its standard input stays open until fd 3 is closed
  attendre 300 grep -qx ouvert "$travail/sortie-$nom" || echec "verrou.exe could not open $nom"
}
relacher() {
  exec 3>&-
  local statut=0
  wait "$pidverrou" || statut=$?
  [ "$statut" -eq 0 ] || echec "verrou.exe ended with status $statut"
}
# Downloads the served file $1 and prints its task once ended.
telechargerJusquALaFin() {
  local id taille
  IFS=$'\t' read -r id taille _ _ < <(item "$racineListe" "$1") || echec "$1 is not listed: $racineListe"
  local t
  t=$(api telecharger "id=$id" "name=$1" "size=$taille" mime=text/plain "rel=$1")
  tacheFinie "$(jq -r .id <<<"$t")"
}
refus() { printf '%s : fichier ouvert ailleurs, fermez-le puis relancez' "$1"; }

printf 'ancienne version' >"$copies/verrou.txt"
tenir verrou.txt
fin=$(telechargerJusquALaFin verrou.txt)
relacher
jq -e --arg e "$(refus verrou.txt)" '.status == "fini" and .filesDone == 1 and .error == $e' <<<"$fin" >/dev/null ||
  echec "the download of a file held open ended as: $fin"
[ "$(cat "$copies/verrou.txt")" = 'ancienne version' ] || echec "the file held open was changed"
cmp "$partage/verrou.txt" "$copies/verrou.txt.partiel" || echec "verrou.txt.partiel does not hold the downloaded bytes"

printf 'ancienne version' >"$copies/vue.txt"
tenir vue.txt --partage-suppression
fin=$(telechargerJusquALaFin vue.txt)
relacher
[ -e "$copies/vue.txt" ] || echec "vue.txt is gone: the file held open was removed before the move ($fin)"
jq -e '.status == "fini" and .filesDone == 1' <<<"$fin" >/dev/null || echec "the download of vue.txt ended as: $fin"
# The clean-up keeps what the copies did not replace: vue.txt too when its move was refused.
garde="./mes-factures ./mes-factures/facture-2023.pdf ./verrou.txt"
if jq -e '(.error // "") == ""' <<<"$fin" >/dev/null; then
  cmp "$partage/vue.txt" "$copies/vue.txt" || echec "vue.txt was not replaced, yet its download ended without error"
  [ ! -e "$copies/vue.txt.partiel" ] || echec "vue.txt.partiel is left after the replacement"
else
  jq -e --arg e "$(refus vue.txt)" '.error == $e' <<<"$fin" >/dev/null || echec "the download of vue.txt ended as: $fin"
  [ "$(cat "$copies/vue.txt")" = 'ancienne version' ] || echec "vue.txt was changed, yet the move was refused"
  cmp "$partage/vue.txt" "$copies/vue.txt.partiel" || echec "vue.txt.partiel does not hold the downloaded bytes"
  garde="$garde ./vue.txt"
fi

# --- 5. The end of the intervention, with the clean-up --------------------------------------
[ "$(api quitter nettoyer=1)" = '{"ok":true}' ] || echec "quitter refused"
attendreFin
attendre 300 sansS || echec "S: is still in use after the end: $(lettres)"
reste=$(cd "$copies" && find . -mindepth 1 | sort | paste -sd ' ')
[ "$reste" = "$garde" ] ||
  echec "the download folder holds after the clean-up: $reste"
[ "$(cat "$copies/mes-factures/facture-2023.pdf")" = facture ] || echec "the customer's file was changed"
[ "$(cat "$copies/verrou.txt")" = 'ancienne version' ] || echec "verrou.txt was changed"
echo "ardev.exe under Wine: download, folder copy to S:, files held open and clean-up as expected"
