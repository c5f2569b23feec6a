#!/usr/bin/env bash
# ardev.exe run from a folder that also holds planted copies of WINHTTP.dll, MSWSOCK.dll,
# bcrypt.dll and subst.exe, as a downloads folder may, under Wine told to prefer the DLLs found
# beside a program as Windows does (plante.dll leaves a ".charge" file once loaded):
#   1. the executable imports known DLLs only and delay-loads WINHTTP.dll and MSWSOCK.dll;
#   2. the elevated twin's command lines and the program itself load none of the planted DLLs;
#   3. the stale-mapping cleaner runs the system folder's subst.exe (a recording stand-in that
#      lists one DEPANNAGE mapping, then is asked to remove it), never the planted one.
# Usage: chargement.sh <ardev.exe> <msedge.exe> <plante.dll> <subst.exe> <working folder (emptied)>
set -euo pipefail
ardev=$1
edge=$2
plante=$3
subst=$4
travail=$5
source "$(dirname "$0")/banc.sh"

# --- 1. The executable's tables -------------------------------------------------------------
# Windows maps its known DLLs from the system folder whatever the search order.
connues=" advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt normaliz
  nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32 "
importees=$(x86_64-w64-mingw32-objdump -p "$ardev" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$importees" ] || echec "no imported DLL could be read from $ardev"
for dll in $importees; do
  [[ $connues == *" ${dll%.dll} "* ]] || echec "$ardev imports $dll, which is not a known DLL"
done
# The delay-load descriptors, named after the import libraries that cmake/differe.cmake made.
symboles=$(x86_64-w64-mingw32-objdump -t "$ardev")
for dll in winhttp mswsock; do
  grep -q "__DELAY_IMPORT_DESCRIPTOR_lib${dll}_a$" <<<"$symboles" || echec "$ardev does not delay-load $dll"
done

# --- 2. The planted folder -------------------------------------------------------------------
telechargements="$travail/Telechargements"
mkdir -p "$telechargements"
copie="$telechargements/ardev.exe"
cp "$ardev" "$copie"
for dll in WINHTTP.dll MSWSOCK.dll bcrypt.dll; do cp "$plante" "$telechargements/$dll"; done
cp "$subst" "$telechargements/subst.exe"
# Wine's own subst.exe is built in: the stand-in put in its place is run only when asked for.
export WINEDLLOVERRIDES="winhttp,mswsock,bcrypt=n,b;subst.exe=n"
rienCharge() {
  local charges
  charges=$(cd "$telechargements" && ls -- *.charge 2>/dev/null || true)
  [ -z "$charges" ] || echec "$1 loaded the planted DLLs: $charges"
}

"$lancer" wineboot --init >/dev/null 2>&1 || true
systeme="$WINEPREFIX/drive_c/windows/system32"
[ -f "$systeme/subst.exe" ] || echec "the Wine prefix has no subst.exe to replace"
cp "$subst" "$systeme/subst.exe"
printf 'T:\\: => C:\\users\\essai\\Desktop\\DEPANNAGE\r\n' >"$systeme/sortie.txt"

for ligne in "--monter|T:|C:\\essai" "--demonter|T:|C:\\essai"; do
  IFS='|' read -r -a mode <<<"$ligne"
  statut=0
  timeout 60 "$lancer" "$copie" "${mode[@]}" || statut=$?
  [ "$statut" -eq 0 ] || echec "ardev.exe ${mode[*]} ended with status $statut"
  rienCharge "ardev.exe ${mode[*]}"
done

# --- 3. The program, its cleaner and its end -------------------------------------------------
serveur=http://127.0.0.1:1  # nothing listens there
lancerArdev "$copie" "$edge"
etat | grep -q '"connecte":false' || echec "etat: $(etat)"
attendre 600 grep -qx 'T: /D' "$systeme/appels.txt" ||
  echec "the cleaner did not remove T: with the system's subst.exe: $(cat "$systeme/appels.txt" 2>/dev/null)"
[ "$(head -n 1 "$systeme/appels.txt")" = "" ] || echec "the cleaner's first run was not the listing"
[ ! -e "$telechargements/appels.txt" ] || echec "the planted subst.exe was run: $(cat "$telechargements/appels.txt")"
rienCharge "ardev.exe"
[ "$(api quitter)" = '{"ok":true}' ] || echec "quitter refused"
attendreFin
rienCharge "ardev.exe"
echo "ardev.exe under Wine: known DLLs imported, WINHTTP and MSWSOCK delay-loaded, nothing planted loaded or run"
