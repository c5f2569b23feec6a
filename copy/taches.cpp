/*
 * Creates download tasks, refreshes their progress, records failures and writes tasks as JSON. A
 * new task is filled before it joins `telechs` under the state lock; from then on it is shared, so
 * later changes go through `majTache`, which calls `recalculerTache` after the change.
 */
#include "copy/taches.h"

#include "copy/noms.h"
#include "json/ecrivain.h"
#include "plateforme/aleatoire.h"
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
  // The list already holds its own reference, so this one can be moved to the caller.
  return {std::move(t), std::move(chemin)};
}

void recalculerTache(tache& t, const Instant& maintenant) {
  // 50 done of 200 gives 0.25; with a size of 0 the old ratio stays and nothing is divided by
  // zero.
  if (t.Size > 0) t.Ratio = static_cast<double>(t.Done) / static_cast<double>(t.Size);
  // Nanoseconds, so that "more than one second" is decided at the finest reading there is.
  const double secondes = static_cast<double>(ecoule(t.debut, maintenant).count()) / 1e9;
  // An average since the start, not the speed of the moment: 3,000,000 done in 1.5 s gives
  // 2,000,000.
  if (secondes > 1.0) t.Speed = static_cast<double>(t.Done) / secondes;
}

void echecTache(Contexte& ctx, tache& t, const Erreur& erreur) {
  majTache(ctx, t, [&](tache& x) {
    x.Status = "erreur";
    x.Error = erreur.texte();
  });
}

void ecrireTache(json::Ecrivain& j, const tache& t) {
  j.debutObjet();
  j.cle("id").texte(t.ID);
  j.cle("name").texte(t.Name);
  j.cle("path").texte(t.Path);
  j.cle("dossier").booleen(t.Dossier);
  j.cle("done").entier(t.Done);
  j.cle("size").entier(t.Size);
  j.cle("files").entier(t.Files);
  j.cle("filesDone").entier(t.FilesDone);
  j.cle("status").texte(t.Status);
  if (!t.Error.empty()) j.cle("error").texte(t.Error);
  j.cle("ratio").reel(t.Ratio);
  j.cle("speed").reel(t.Speed);
  if (!t.Lecteur.empty()) j.cle("lecteur").texte(t.Lecteur);
  if (!t.Info.empty()) j.cle("info").texte(t.Info);
  j.finObjet();
}

}  // namespace ardev
