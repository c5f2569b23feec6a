#include "copy/taches.h"

#include "app/aleatoire.h"
#include "copy/noms.h"
#include "plateforme/chemins.h"

namespace ardev {

tacheCreee nouvelleTache(Contexte& ctx, GenreTache genre, const std::string& rel, const std::string& nom) {
  std::string chemin = cheminPropre(rel);
  auto t = std::make_shared<tache>();
  t->ID = aleatoire(ctx.plateforme, 4);
  // A folder copy with nothing left of its path is the copy of the whole shared folder.
  t->Name = genre == GenreTache::dossier && chemin.empty() ? "DEPANNAGE" : nom;
  t->Path = chemin.empty() ? ctx.valeurs.dossierLocal : joindre(ctx.valeurs.dossierLocal, chemin);
  t->Dossier = genre == GenreTache::dossier;
  t->Status = "liste";
  t->debut = ctx.plateforme.maintenant();
  ctx.etat.sous([&](ChampsEtat& e) { e.telechs.push_back(t); });
  return {std::move(t), std::move(chemin)};
}

void recalculerTache(tache& t, const Instant& maintenant) {
  if (t.Size > 0) t.Ratio = static_cast<double>(t.Done) / static_cast<double>(t.Size);
  // Nanoseconds, so that "more than one second" is decided at the finest reading there is.
  const double secondes = static_cast<double>(ecoule(t.debut, maintenant).count()) / 1e9;
  if (secondes > 1.0) t.Speed = static_cast<double>(t.Done) / secondes;
}

void echecTache(Contexte& ctx, tache& t, const Erreur& erreur) {
  majTache(ctx, t, [&](tache& x) {
    x.Status = "erreur";
    x.Error = erreur.texte();
  });
}

}  // namespace ardev
