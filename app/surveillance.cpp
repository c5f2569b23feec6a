#include "app/surveillance.h"

#include "lecteurs/lecteurs.h"
#include "plateforme/plateforme.h"

namespace ardev {

Fermeture examinerFermeture(Contexte& ctx) {
  const Instant maintenant = ctx.plateforme.maintenant();
  struct Releve {
    Instant contact;
    bool copie = false;
  };
  // Only a copy keeps the program alive: an inventory ("liste") has written nothing yet, and
  // one without end would otherwise keep a program whose page is gone for good.
  const Releve r = ctx.etat.sous([](ChampsEtat& e) {
    Releve releve{e.dernierContact};
    for (const auto& t : e.telechs)
      if (t->Status == "encours") releve.copie = true;
    return releve;
  });
  // A zero contact means the window never polled (no browser came up): staying alive lets the
  // technician open the page by hand.
  const bool pageDisparue = !r.contact.zero() && ecoule(r.contact, maintenant) > kSilenceMax;
  return pageDisparue && !r.copie ? Fermeture::fermer : Fermeture::attendre;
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
