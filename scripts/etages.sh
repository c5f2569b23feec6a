#!/usr/bin/env bash
# Checks that the program's folders include only downwards. Each folder has a floor; a file may
# include its own folder and the floors strictly below its own, never a floor above, nor a
# neighbour on the same floor. Prints every include that breaks the rule and fails on any.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A etage=(
  [commun]=0                  # shared state, errors, time, the activity starter, concurrency
  [json]=1 [plateforme]=1     # the JSON reader and writer; the operating-system seam
  [session]=2 [lecteurs]=2    # the approval server; drive letters
  [drive]=3                   # Google Drive and the relay
  [copy]=4                    # tasks, names, the copy job
  [web]=5                     # the local server, the front and every action
  [app]=6 [demo]=6            # the program's entry; the demo server
)

fautes=0
for dossier in "${!etage[@]}"; do
  for fichier in "$dossier"/*.h "$dossier"/*.cpp; do
    [[ -e $fichier ]] || continue
    while IFS= read -r cible; do
      inclus=${cible%%/*}
      [[ $inclus == "$dossier" || -z ${etage[$inclus]+x} ]] && continue
      if (( etage[$inclus] >= etage[$dossier] )); then
        echo "$fichier includes $cible: ${inclus}/ is not below ${dossier}/" >&2
        fautes=$((fautes + 1))
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$fichier")
  done
done

if (( fautes > 0 )); then
  echo "$fautes include(s) against the floors" >&2
  exit 1
fi
echo "floors: every include goes down"
