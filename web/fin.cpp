#include "web/fin.h"

#include "lecteurs/lecteurs.h"
#include "plateforme/plateforme.h"

namespace ardev {

void quitter(Contexte& ctx, Nettoyage nettoyage) {
  ctx.plateforme.dormir(kDelaiQuitter);
  demonterTout(ctx);
  if (nettoyage == Nettoyage::supprimer) ctx.plateforme.supprimerTout(ctx.valeurs.dossierLocal);
  ctx.plateforme.terminer(0);
}

}  // namespace ardev
