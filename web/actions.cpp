#include "web/actions.h"

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "commun/activite.h"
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

// Runs the job of task `t` as an activity of its own. Neither a thread that cannot be started
// nor anything thrown out of the job leaves the task running without end: it fails instead.
void lancerTache(Contexte& ctx, const std::shared_ptr<tache>& t, std::function<void()> job) {
  const auto echouer = [&ctx, t](std::string texte) { echecTache(ctx, *t, Erreur(std::move(texte))); };
  try {
    lancerActivite([echouer, job = std::move(job)] {
      try {
        job();
      } catch (const std::bad_alloc&) {
        echouer("mémoire insuffisante");
      } catch (...) {
        echouer(kRessources);
      }
    });
  } catch (const std::exception&) {
    echouer(kRessources);
  }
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
  lancerTache(ctx, t, [&ctx, t, d = std::move(d)] { copierFichiers(ctx, *t, {d}, GenreTache::fichier); });
  return repondreTache(ctx, *t);
}

ReponseApi actionCle(Contexte& ctx, const Parametres& p) {
  auto [t, rel] = nouvelleTache(ctx, GenreTache::dossier, p["rel"], p["name"]);
  lancerTache(ctx, t, [&ctx, t, id = p["id"], rel = std::move(rel)] { copierDossier(ctx, *t, id, rel); });
  return repondreTache(ctx, *t);
}

}  // namespace ardev::web
