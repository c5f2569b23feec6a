#!/usr/bin/env bash
# Runs ardev.exe under Wine, in a fresh prefix, with a stand-in msedge.exe as its window, and
# checks: the executable is a GUI program importing only DLLs of the system, binding the shell,
# message-box and drive-letter functions by name; the elevated twin's command lines end at once;
# the window gets exactly its four arguments; "etat" answers on the URL it got; "quitter" ends
# the process with status 0.
# Usage: pilote.sh <ardev.exe> <msedge.exe> <working folder (emptied)>
set -euo pipefail
ardev=$1
edge=$2
travail=$3
racine=$(cd "$(dirname "$0")/../.." && pwd)
lancer="$racine/scripts/wine-lancer.sh"
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

rm -rf "$travail"
mkdir -p "$travail/home"
export WINEPREFIX="$travail/prefixe" WINEDEBUG=-all HOME="$travail/home"
export ARDEV_API=http://127.0.0.1:1  # nothing listens there

pid=""
finir() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  "$wineserver" -k 2>/dev/null || true
}
trap finir EXIT
echec() {
  echo "FAILED: $*" >&2
  exit 1
}

"$lancer" wineboot --init >/dev/null 2>&1 || true
systeme="$WINEPREFIX/drive_c/windows/system32"
[ -d "$systeme" ] || echec "the Wine prefix was not created"

# A GUI program: Windows opens no console for it.
entete=$(x86_64-w64-mingw32-objdump -p "$ardev")
[[ $entete =~ $'\n'Subsystem[[:space:]]+00000002 ]] || echec "$ardev is not a GUI-subsystem program"

# The shell, message-box and drive-letter functions are bound by name at their first call.
for nom in ShellExecuteW SHChangeNotify MessageBoxW DefineDosDeviceW GetLogicalDrives; do
  if [[ $entete =~ [[:space:]]$nom($'\n'|$) ]]; then echec "$ardev imports $nom instead of binding it"; fi
done

# Only DLLs the system has: nothing of the compiler's runtime may be needed beside the exe.
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$entete")
[ -n "$dlls" ] || echec "no imported DLL could be read from $ardev"
for dll in $dlls; do
  [ -n "$(find "$systeme" -maxdepth 1 -iname "$dll" -print -quit)" ] || echec "$ardev imports $dll, which is not a system DLL"
done

# Wine sets ProgramFiles from its registry, so Edge goes where that points: the prefix's own
# "Program Files" (the second candidate; the first, "Program Files (x86)", has none).
application="$WINEPREFIX/drive_c/Program Files/Microsoft/Edge/Application"
mkdir -p "$application"
cp "$edge" "$application/msedge.exe"
arguments="$application/arguments.txt"

# The elevated twin's command lines end at once with status 0, without a window.
cible='C:\users\Jean Dupont\Bureau\DEPANNAGE'
for ligne in "--monter|T:|$cible" "--monter|T:" "--demonter|T:|$cible" "--demonter|T:|$cible|de trop"; do
  IFS='|' read -r -a mode <<<"$ligne"
  statut=0
  timeout 60 "$lancer" "$ardev" "${mode[@]}" || statut=$?
  [ "$statut" -eq 0 ] || echec "ardev.exe ${mode[*]} ended with status $statut"
  [ -f "$arguments" ] && echec "ardev.exe ${mode[*]} opened a window"
done

"$lancer" "$ardev" &
pid=$!
for _ in $(seq 1 600); do
  [ -f "$arguments" ] && break
  kill -0 "$pid" 2>/dev/null || echec "ardev.exe ended before it opened its window"
  sleep 0.1
done
[ -f "$arguments" ] || echec "no window was started within 60 s"

mapfile -t a <"$arguments"
[ "${#a[@]}" -eq 4 ] || echec "the window got ${#a[@]} arguments: ${a[*]}"
[[ ${a[0]} =~ ^--app=http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/$ ]] || echec "first argument: ${a[0]}"
profil='^--user-data-dir=[A-Za-z]:\\([^\\]+\\)*ardev-exe-edge$'
[[ ${a[1]} =~ $profil ]] || echec "second argument: ${a[1]}"
[ "${a[2]}" = "--no-first-run" ] || echec "third argument: ${a[2]}"
[ "${a[3]}" = "--window-size=980,760" ] || echec "fourth argument: ${a[3]}"
url=${a[0]#--app=}

etat=$(curl -sS --max-time 20 "${url}api/etat") || echec "etat could not be fetched"
forme='^\{"computer":"[^"]*","connecte":false,"direct":false,"dossier":"[^"]+DEPANNAGE","erreur":"[^"]*","expiresAt":0,"lecteurs":null,"notifie":"","telechs":null\}$'
[[ $etat =~ $forme ]] || echec "etat: $etat"

refus=$(curl -sS --max-time 20 -o /dev/null -w '%{http_code}' -H 'Origin: http://localhost:1' "${url}api/etat")
[ "$refus" = 403 ] || echec "a foreign origin got $refus"

quitter=$(curl -sS --max-time 20 "${url}api/quitter") || echec "quitter could not be sent"
[ "$quitter" = '{"ok":true}' ] || echec "quitter: $quitter"
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && echec "ardev.exe still runs 30 s after quitter"
statut=0
wait "$pid" || statut=$?
pid=""
[ "$statut" -eq 0 ] || echec "ardev.exe ended with status $statut"
echo "ardev.exe under Wine: window, etat, origin, quitter and imports as expected"
