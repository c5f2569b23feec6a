#!/usr/bin/env bash
# The Windows program under Wine against the demo server, whose session and Google tokens carry
# a recognisable mark, with Drive under another host name (localhost) than the approval server
# (127.0.0.1). A whole intervention (listings through the relay and straight from Drive,
# downloads both ways, an export, a folder mapped to a letter, an approval reply of the wrong
# type, failed listings and chunks, both tokens revoked) may show a token only in the
# Authorization header of a request to its own host. Searched for the marks and for every run of
# 12 characters of the tokens seen: every request's target, other headers and body, every reply
# the page got (the error texts among them), every file under the prefix's users folder, its
# registry files and HOME, the window's arguments, and the command line and environment of every
# process of the prefix still running at the end. What was searched is printed.
# Usage: jetons.sh <ardev.exe> <msedge.exe> <ardev-demo (Linux)> <working folder (emptied)>
set -euo pipefail
ardev=$1
edge=$2
demo=$3
travail=$4
source "$(dirname "$0")/banc.sh"

marqueSession=TemoinSession
marqueGoogle=TemoinGoogle
Mio=$((1024 * 1024))
motif() { { seq -f "$1 %09g" 1 $(($2 / 10 + 1)) || true; } | head -c "$2"; }
partage="$travail/partage"
motif relais $((3 * Mio + 7)) >"$partage/relais.bin"
motif direct $((8 * Mio + 7)) >"$partage/direct.bin"
printf 'Compte rendu\nà relire\n' >"$partage/Rapport.gdoc"
mkdir -p "$partage/Clients/Dupont"
motif devis 1000 >"$partage/Clients/Dupont/devis.pdf"
printf 'à rappeler' >"$partage/Clients/notes.txt"

mkdir -p "$travail/reponses"
demarrerDemo "$demo" --auto-approbation --sans-acces-direct
controle() { curl -sS --max-time 20 --data "$2" "$serveur/demo/$1" >/dev/null; }
pannes() { controle pannes "{\"route\":\"$1\",\"pannes\":$2}"; }
controle reglages "{\"marqueSession\":\"$marqueSession\",\"marqueGoogle\":\"$marqueGoogle\"}"
# The approval reply holds a token of the mark, but a wrong type: it must fail to decode, and its
# error text reach the page without the token. Queued many times over, so that the page sees the
# error for as long as the script needs; emptied once seen.
corps=$(jq -cn --arg t "${marqueSession}Refuse0123456789abcdef" '{etat: "approuve", token: $t, expiresAt: "demain"}')
pannes tb-poll "$(jq -cn --arg c "$corps" '[range(100) | {statut: 200, corps: $c}]')"
google="http://localhost:${serveur##*:}/drive/v3/files"
lancerArdev "$ardev" "$edge"

# Every reply the page gets is kept whole, headers and body, in files of its own (named apart,
# since most calls run in a subshell); the body is printed.
page() {
  local f
  f=$(mktemp "$travail/reponses/XXXXXXXX")
  curl -sS --max-time 20 -D "$f.tete" -o "$f.corps" "$@"
  cat "$f.corps"
}
etat() { page "${url}api/etat"; }
api() {
  local action=$1 parametres=() p
  shift
  for p in "$@"; do parametres+=(--data-urlencode "$p"); done
  page -G "${parametres[@]}" "${url}api/$action"
}

tache() { etat | jq -c --arg id "$1" '.telechs // [] | map(select(.id == $id)) | .[0] // empty'; }
finie() { tache "$1" | jq -e '.status == "fini" or .status == "erreur"' >/dev/null; }
tacheFinie() {
  attendre 1200 finie "$1" || echec "task $1 still not over after 120 s: $(tache "$1")"
  tache "$1"
}
# telecharger <listing> <name> <rel>: the listed item downloaded as the page does; its task once over.
telecharger() {
  local id taille mime
  IFS=$'\t' read -r id taille mime < <(jq -r --arg n "$2" '.items[] | select(.name == $n) | [.id, .size, .mimeType] | @tsv' <<<"$1") ||
    echec "$2 is not listed: $1"
  tacheFinie "$(api telecharger "id=$id" "name=$2" "size=$taille" "mime=$mime" "rel=$3" | jq -r .id)"
}
erreur() { jq -r '.error // empty' <<<"$1"; }

# --- The lock screen, then the approval once a reply that does not decode has been shown -----
avecErreur() { etat | jq -e '.erreur != "" and has("approveUrl")' >/dev/null; }
attendre 600 avecErreur || echec "the approval reply of the wrong type was never shown: $(etat)"
controle vider-pannes ''
connecte() { etat | jq -e '.connecte' >/dev/null; }
attendre 600 connecte || echec "not connected within 60 s: $(etat)"
dossier=$(etat | jq -r '.dossier')
copies=$("$lancer" winepath -u "$dossier" | tr -d '\r')

# --- Through the relay: listings, a download, a failed listing, a failed chunk ---------------
racineRelais=$(api liste folder=)
idClients=$(jq -r '.items[] | select(.name == "Clients") | .id' <<<"$racineRelais")
api liste "folder=$idClients" >/dev/null
[ "$(telecharger "$racineRelais" relais.bin relais.bin | jq -r .status)" = fini ] || echec "relais.bin was not downloaded"
cmp "$partage/relais.bin" "$copies/relais.bin" || echec "relais.bin differs"
pannes tb-list '[{"statut":500,"corps":"{\"error\":\"liste impossible\"}"}]'
[ "$(erreur "$(api liste "folder=$idClients")")" = "liste impossible" ] || echec "the failed listing"
pannes tb-chunk '[{"statut":403,"corps":"{\"error\":\"morceau refusé\"}"}]'
t=$(telecharger "$racineRelais" Rapport.docx refus-relais.docx)
[ "$(jq -r .error <<<"$t")" = "morceau refusé (403)" ] || echec "the refused chunk ended as: $t"

# --- Straight from Drive: a download, an export, a folder to a letter ------------------------
controle reglages '{"accesDirect":true}'
racine=$(api liste folder=)
etat | jq -e '.direct' >/dev/null || echec "no Google access after a listing: $(etat)"
[ "$(telecharger "$racine" direct.bin direct.bin | jq -r .status)" = fini ] || echec "direct.bin was not downloaded"
cmp "$partage/direct.bin" "$copies/direct.bin" || echec "direct.bin differs"
[ "$(telecharger "$racine" Rapport.docx Rapport.docx | jq -r .status)" = fini ] || echec "Rapport.docx was not exported"
c=$(tacheFinie "$(api cle "id=$idClients" name=Clients rel=Clients | jq -r .id)")
jq -e '.status == "fini" and .lecteur == "S:"' <<<"$c" >/dev/null || echec "the copy of Clients ended as: $c"
pannes drive-get '[{"statut":500,"corps":"{\"error\":{\"code\":500,\"message\":\"Backend Error\"}}"}]'
pannes tb-list '[{"statut":502}]'
[ "$(erreur "$(api liste "folder=$idClients")")" = "erreur serveur (502)" ] || echec "the listing failed both ways"
[ "$(erreur "$(api distance)")" = "demande en préparation, réessayez dans un instant" ] || echec "distance"

# --- The page files and the front's own replies ----------------------------------------------
page "$url" >/dev/null
page "${url}index.html" >/dev/null
page "${url}qrcode.js" >/dev/null
page "${url}absent" >/dev/null
page "${url%/}" >/dev/null
page -H 'Origin: http://evil.example' "${url}api/etat" >/dev/null

# --- Both tokens refused: Drive's 401 mid-file, then the server's on the token, a chunk and a
# listing ------------------------------------------------------------------------------------
controle reglages '{"autoApprobation":false}'
controle revoquer-sessions ''
controle revoquer-google ''
t=$(telecharger "$racine" relais.bin refus.bin)
jq -e '.status == "erreur" and .error == "session terminée : faites valider à nouveau par Ardevin"' <<<"$t" >/dev/null ||
  echec "the download with both tokens refused ended as: $t"
etat | jq -e '.connecte == false' >/dev/null || echec "still connected: $(etat)"
[ "$(erreur "$(api liste folder=)")" = "session inconnue ou expirée" ] || echec "the listing without a session"

# The prefix's processes as they are now: the program among them.
mkdir -p "$travail/processus"
for p in /proc/[0-9]*; do
  2>/dev/null tr '\0' '\n' <"$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
  cp "$p/cmdline" "$travail/processus/${p#/proc/}.argv" 2>/dev/null || continue
  cp "$p/environ" "$travail/processus/${p#/proc/}.env" 2>/dev/null || true
done
[ -s "$travail/processus/$pid.argv" ] || echec "the program's process $pid was not seen"

[ "$(api quitter nettoyer=0)" = '{"ok":true}' ] || echec "quitter refused"
attendreFin

# Every error the page was shown is one of those provoked above.
erreurs=$(for t in "$travail"/reponses/*.tete; do
  grep -qi '^content-type: application/json' "$t" || continue
  jq -r '.. | objects | (.error?, .erreur?) | strings | select(. != "")' "${t%.tete}.corps"
done | sort -u)
attendues=$(printf '%s\n' 'réponse illisible : type inattendu pour "expiresAt"' 'liste impossible' 'morceau refusé (403)' \
  'erreur serveur (502)' 'demande en préparation, réessayez dans un instant' \
  'session terminée : faites valider à nouveau par Ardevin' 'session inconnue ou expirée' | sort -u)
[ "$erreurs" = "$attendues" ] || echec "the error texts shown: $erreurs"

# --- The wire --------------------------------------------------------------------------------
requetes=$(curl -sS --max-time 20 "$serveur/demo/journal")
hoteServeur="127.0.0.1:${serveur##*:}"
hoteDrive="localhost:${serveur##*:}"
# route, host and Authorization value of each request ("-" for none).
lignes=$(jq -r '.[] | [.route,
    ((.entetes | map(select(.[0] | ascii_downcase == "host")) | .[0][1]) // "-"),
    ((.entetes | map(select(.[0] | ascii_downcase == "authorization")) | if length == 1 then .[0][1] elif length == 0 then "-" else "plusieurs" end))]
  | @tsv' <<<"$requetes")
avecSession=0 avecGoogle=0 sansJeton=0
motifs="$travail/motifs"
printf '%s\n' "$marqueSession" "$marqueGoogle" >"$motifs"
while IFS=$'\t' read -r route hote autorisation; do
  case "$route" in
    tb-token | tb-list | tb-chunk) [ "$hote" = "$hoteServeur" ] && [ "$autorisation" != - ] || echec "$route at $hote with: $autorisation" ;;
    tb-*) [ "$hote" = "$hoteServeur" ] && [ "$autorisation" = - ] || echec "$route at $hote with: $autorisation" ;;
    drive-*) [ "$hote" = "$hoteDrive" ] && [ "$autorisation" != - ] || echec "$route at $hote with: $autorisation" ;;
    *) echec "a request to neither server: $route $hote" ;;
  esac
  jeton=${autorisation#Bearer}
  jeton=${jeton# }
  case "$autorisation" in
    -) ;;
    "Bearer $marqueSession"*)
      [[ $route =~ ^tb-(token|list|chunk)$ ]] || echec "the session token went to $route at $hote"
      avecSession=$((avecSession + 1))
      ;;
    "Bearer $marqueGoogle"*)
      [[ $route == drive-* ]] || echec "the Google token went to $route at $hote"
      avecGoogle=$((avecGoogle + 1))
      ;;
    Bearer | "Bearer ")
      [[ $route == tb-* ]] || echec "an empty token went to $route at $hote"
      sansJeton=$((sansJeton + 1))
      ;;
    *) echec "$route at $hote with the Authorization: $autorisation" ;;
  esac
  # Every run of 12 characters of the token's random part betrays it.
  aleas=${jeton#"$marqueSession"}
  aleas=${aleas#"$marqueGoogle"}
  for ((i = 0; i + 12 <= ${#aleas}; i++)); do echo "${aleas:i:12}"; done >>"$motifs"
done <<<"$lignes"
jetons=$(jq -r '.[] | .entetes[] | select(.[0] | ascii_downcase == "authorization") | .[1]' <<<"$requetes" |
  grep -vxE 'Bearer ?' | sort -u | wc -l)
[ "$avecSession" -gt 0 ] && [ "$avecGoogle" -gt 0 ] && [ "$sansJeton" -gt 0 ] ||
  echec "Authorization: $avecSession with the session token, $avecGoogle with the Google token, $sansJeton empty"
sort -u -o "$motifs" "$motifs"
for route in tb-create tb-poll tb-token tb-list tb-chunk drive-get drive-list drive-media drive-export; do
  grep -q "^$route"$'\t' <<<"$lignes" || echec "no request on $route"
done
# What the requests carried besides their Authorization header.
hors=$(jq -r '.[] | .cible, .corps, (.entetes[] | select(.[0] | ascii_downcase != "authorization") | join(": "))' <<<"$requetes")
! grep -Fi -f "$motifs" <<<"$hors" || echec "a token in a request's target, body or other header"

# --- The page, the files, the processes ------------------------------------------------------
# The registry reaches its files when the prefix's server ends, a few seconds after the program.
"$wineserver" -w
! grep -rFil -f "$motifs" "$travail/reponses" || echec "a token in a reply to the page"
fichiers=$(find "$WINEPREFIX/drive_c/users" "$HOME" "$WINEPREFIX"/*.reg -type f | wc -l)
octets=$(find "$WINEPREFIX/drive_c/users" "$HOME" "$WINEPREFIX"/*.reg -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
! find "$WINEPREFIX/drive_c/users" "$HOME" -print | grep -Fi -f "$motifs" || echec "a token in a file's name"
! grep -rFil -f "$motifs" "$WINEPREFIX/drive_c/users" "$HOME" "$WINEPREFIX"/*.reg || echec "a token in a file"
[ -f "$copies/Clients/Dupont/devis.pdf" ] || echec "the folder's copy is not among the files searched"
arguments="$WINEPREFIX/drive_c/Program Files/Microsoft/Edge/Application/arguments.txt"
! grep -Fi -f "$motifs" "$arguments" || echec "a token in the window's arguments"
! grep -rFil -f "$motifs" "$travail/processus" || echec "a token in a process's command line or environment"
processus=$(find "$travail/processus" -name '*.argv' | wc -l)
variables=$(cat "$travail"/processus/*.env | tr -cd '\0' | wc -c)

echo "Tokens looked for: the 2 marks and every run of 12 characters of the $jetons tokens seen ($(wc -l <"$motifs") texts)"
echo "  requests: $(jq length <<<"$requetes") (targets, headers, bodies); Authorization: $avecSession with the session token to $hoteServeur, $avecGoogle with the Google token to $hoteDrive, $sansJeton with an empty token"
echo "  replies to the page: $(find "$travail/reponses" -name '*.tete' | wc -l) ($(cat "$travail"/reponses/* | wc -c) bytes), among them $(wc -l <<<"$erreurs") distinct error texts"
echo "  files under the prefix's users folder, its registry and HOME: $fichiers ($octets bytes)"
echo "  the window's $(wc -l <"$arguments") arguments; processes of the prefix at the end: $processus ($variables environment entries)"
echo "ardev.exe under Wine: each token only in the Authorization headers to its own host"
