#include "web/actions.h"

#include <utility>

#include "app/demarrage.h"
#include "copy/copie.h"
#include "copy/dossier.h"
#include "copy/taches.h"
#include "drive/google.h"
#include "drive/liste.h"
#include "json/ecrivain.h"
#include "json/lecteur.h"
#include "session/boucle.h"

namespace ardev::web {

namespace {

// The task as it is now, copied under the state lock and encoded after its release.
ReponseApi repondreTache(Contexte& ctx, const tache& t) {
  const tache copie = ctx.etat.sous([&](ChampsEtat&) { return t; });
  json::Ecrivain j;
  ecrireTache(j, copie);
  return repondre(j.resultat());
}

}  // namespace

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
      // Copy engine.
      {"telecharger", actionTelecharger},
      {"cle", actionCle},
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

ReponseApi actionTelecharger(Contexte& ctx, const Parametres& p) {
  auto [t, rel] = nouvelleTache(ctx, GenreTache::fichier, p["rel"], p["name"]);
  distant d{p["id"], std::move(rel), entierDecimal(p["size"]), p["mime"]};
  lancerActivite([&ctx, t, d = std::move(d)] { copierFichiers(ctx, *t, {d}, GenreTache::fichier); });
  return repondreTache(ctx, *t);
}

ReponseApi actionCle(Contexte& ctx, const Parametres& p) {
  auto [t, rel] = nouvelleTache(ctx, GenreTache::dossier, p["rel"], p["name"]);
  lancerActivite([&ctx, t, id = p["id"], rel = std::move(rel)] { copierDossier(ctx, *t, id, rel); });
  return repondreTache(ctx, *t);
}

}  // namespace ardev::web
