#include "app/surveillance.h"

#include "plateforme/plateforme.h"
#include "lecteurs/lecteurs.h"

namespace ardev {

Fermeture examinerFermeture(Contexte& ctx) {
  const Instant maintenant = ctx.plateforme.maintenant();
  struct Releve {
    Instant contact;
    bool actif = false;
  };
  const Releve r = ctx.etat.sous([](ChampsEtat& e) {
    Releve releve{e.dernierContact};
    for (const auto& t : e.telechs)
      if (t->Status == "liste" || t->Status == "encours") releve.actif = true;
    return releve;
  });
  // A zero contact means the window never polled (no browser came up): staying alive lets the
  // technician open the page by hand.
  const bool pageDisparue = !r.contact.zero() && ecoule(r.contact, maintenant) > kSilenceMax;
  return pageDisparue && !r.actif ? Fermeture::fermer : Fermeture::attendre;
}

void surveillerFermeture(Contexte& ctx) {
  for (;;) {
    ctx.plateforme.dormir(kTourSurveillance);
    if (examinerFermeture(ctx) == Fermeture::fermer) {
      demonterTout(ctx);
      ctx.plateforme.terminer(0);
      return;
    }
  }
}

}  // namespace ardev
