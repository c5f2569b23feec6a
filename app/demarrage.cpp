#include "app/demarrage.h"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "app/fenetre.h"
#include "app/surveillance.h"
#include "lecteurs/lecteurs.h"
#include "plateforme/aleatoire.h"
#include "plateforme/chemins.h"
#include "plateforme/plateforme.h"
#include "session/boucle.h"
#include "web/front.h"

namespace ardev {

namespace {

std::optional<std::string> nonVide(std::optional<std::string> valeur) {
  if (valeur && valeur->empty()) return std::nullopt;
  return valeur;
}

}  // namespace

void lireConfiguration(Contexte& ctx) {
  ctx.valeurs.baseGoogle = nonVide(ctx.plateforme.variable("ARDEV_GOOGLE")).value_or(ARDEV_GOOGLE_DEFAUT);
  if (auto api = nonVide(ctx.plateforme.variable("ARDEV_API"))) {
    while (!api->empty() && api->back() == '/') api->pop_back();
    ctx.valeurs.baseServeur = *api;
  } else {
    ctx.valeurs.baseServeur = ARDEV_SERVEUR_DEFAUT;
  }
}

std::string dossierTelechargement(Plateforme& p) {
  const std::string profil = p.dossierProfil();
  const std::array<std::string, 4> bureaux = {"Desktop", "Bureau", joindre("OneDrive", "Desktop"),
                                              joindre("OneDrive", "Bureau")};
  for (const std::string& bureau : bureaux) {
    const std::string chemin = profil.empty() ? bureau : joindre(profil, bureau);
    if (p.estDossier(chemin)) return joindre(chemin, "DEPANNAGE");
  }
  return joindre(p.dossierTemp(), "DEPANNAGE");
}

std::optional<Programme> demarrer(Contexte& ctx, const OptionsDemarrage& options) {
  lireConfiguration(ctx);
  // The elevated twin: one drive-letter command, then the process ends.
  if (modeCommande(ctx)) return std::nullopt;
  ctx.valeurs.nomOrdinateur = ctx.plateforme.nomOrdinateur().value_or("");
  options.lanceur([&ctx] { nettoyerAncienSubst(ctx); });
  ctx.valeurs.dossierLocal = dossierTelechargement(ctx.plateforme);
  ctx.valeurs.prefixeAleatoire = aleatoire(ctx.plateforme, 16);

  auto ecouteur = web::Ecouteur::ouvrir("127.0.0.1", options.port);
  if (!ecouteur) {
    ctx.plateforme.alerte("Impossible de démarrer : " + ecouteur.error().texte());
    return std::nullopt;
  }
  Programme programme;
  ctx.valeurs.origine = "http://" + (*ecouteur)->adresse();
  programme.url = ctx.valeurs.origine + "/" + ctx.valeurs.prefixeAleatoire + "/";

  options.lanceur([&ctx] { boucleDemande(ctx); });
  options.lanceur([&ctx] { surveillerFermeture(ctx); });
  programme.serveur = std::make_unique<web::ServeurEnFond>(std::move(*ecouteur), web::gestionnaireFront(ctx));
  ouvrirFenetre(ctx.plateforme, programme.url);
  return programme;
}

int lancer(Contexte& ctx, const OptionsDemarrage& options) {
  const auto programme = demarrer(ctx, options);
  if (!programme) {
    // Returning would destroy the context under the cleaner's feet if it still runs.
    ctx.plateforme.terminer(0);
    return 0;
  }
  // Only the quit activity, the watchdog or the outside end the process from here on.
  for (;;) ctx.plateforme.dormir(std::chrono::hours(24));
}

}  // namespace ardev
