#include "web/actions.h"

#include <utility>

#include "drive/liste.h"
#include "json/ecrivain.h"
#include "json/lecteur.h"
#include "session/boucle.h"

namespace ardev::web {

const TableActions& tableActions() {
  // Every action of the local API, by its exact name, in the order of web/actions.h.
  static const TableActions table = {
      // The front's own.
      {"etat", actionEtat},
      {"ouvrir", actionOuvrir},
      {"dossier", actionDossier},
      {"quitter", actionQuitter},
      // Approval.
      {"distance", actionDistance},
      // Drive.
      {"liste", actionListe},
      // "telecharger" and "cle" join here with the copy engine.
  };
  return table;
}

ReponseApi actionDistance(Contexte& ctx, const Parametres&) {
  const auto etat = notifierDemande(ctx);
  if (!etat) return echec(etat.error().texte());
  return repondre(json::table({{"etat", *etat}}));
}

ReponseApi actionListe(Contexte& ctx, const Parametres& p) {
  json::Brut listing;
  if (auto s = listerUn(ctx, p["folder"], listing); !s) return echec(s.error().texte());
  return ReponseApi{ReponseApi::Forme::liste, std::move(listing.texte)};
}

}  // namespace ardev::web
