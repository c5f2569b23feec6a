#include "web/fin.h"

#include <functional>
#include <set>
#include <string>

#include "lecteurs/lecteurs.h"
#include "plateforme/chemins.h"
#include "plateforme/plateforme.h"

namespace ardev {

namespace {

// What the copies of this run wrote below the download folder, then the folders that this
// leaves empty, deepest first, then the download folder itself; the platform refuses a folder
// that still holds something and never follows a link, so what the user put there stays.
void supprimerCopies(Contexte& ctx) {
  const std::string& racine = ctx.valeurs.dossierLocal;
  const std::string dedans = racine + kSeparateur;
  const std::set<std::string> ecrits = ctx.etat.sous([](ChampsEtat& e) { return e.fichiersEcrits; });
  // A folder is a prefix of every path below it, so in descending order those come first.
  std::set<std::string, std::greater<>> dossiers;
  for (const std::string& chemin : ecrits) {
    if (!chemin.starts_with(dedans)) continue;
    const std::string rel = chemin.substr(dedans.size());
    (void)ctx.plateforme.supprimerDans(racine, rel);
    for (auto sep = rel.find(kSeparateur); sep != std::string::npos; sep = rel.find(kSeparateur, sep + 1))
      dossiers.insert(rel.substr(0, sep));
  }
  for (const std::string& d : dossiers) (void)ctx.plateforme.supprimerDans(racine, d);
  (void)ctx.plateforme.supprimerDans(racine, "");
}

}  // namespace

void quitter(Contexte& ctx, Nettoyage nettoyage) {
  ctx.plateforme.dormir(kDelaiQuitter);
  demonterTout(ctx);
  if (nettoyage == Nettoyage::supprimer) supprimerCopies(ctx);
  ctx.plateforme.terminer(0);
}

}  // namespace ardev
