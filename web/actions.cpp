#include "web/actions.h"

#include "drive/liste.h"
#include "session/boucle.h"

namespace ardev::web {

const TableActions& tableActions() {
  // Every action of the local API, by its exact name. "distance" and "liste" are still declared
  // beside their work; "telecharger" and "cle" join this table with the copy engine.
  static const TableActions table = {
      {"etat", actionEtat},           {"ouvrir", actionOuvrir},     {"dossier", actionDossier},
      {"quitter", actionQuitter},     {"distance", actionDistance}, {"liste", actionListe},
  };
  return table;
}

}  // namespace ardev::web
