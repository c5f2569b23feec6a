#include "web/actions.h"

#include "drive/liste.h"
#include "json/ecrivain.h"
#include "session/boucle.h"

namespace ardev::web {

const TableActions& tableActions() {
  // Every action of the local API, by its exact name. "liste" is still declared beside its
  // work; "telecharger" and "cle" join this table with the copy engine.
  static const TableActions table = {
      {"etat", actionEtat},           {"ouvrir", actionOuvrir},     {"dossier", actionDossier},
      {"quitter", actionQuitter},     {"distance", actionDistance}, {"liste", actionListe},
  };
  return table;
}

ReponseApi actionDistance(Contexte& ctx, const Parametres&) {
  const auto etat = notifierDemande(ctx);
  if (!etat) return echec(etat.error().texte());
  return repondre(json::table({{"etat", *etat}}));
}

}  // namespace ardev::web
