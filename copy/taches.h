#pragma once
// Download tasks: creation, every later change (under the state lock), failure.

#include <memory>
#include <string>
#include <utility>

#include "commun/erreur.h"
#include "commun/etat.h"
#include "plateforme/plateforme.h"

namespace ardev {

namespace json {
class Ecrivain;
}

enum class GenreTache { fichier, dossier };

struct tacheCreee {
  std::shared_ptr<ardev::tache> tache;  // already appended to `telechs`
  std::string chemin;                   // the cleaned relative path
};

// Creates a task with status "liste" below the download folder and appends it to `telechs`.
tacheCreee nouvelleTache(Contexte& ctx, GenreTache genre, const std::string& rel, const std::string& nom);

// Recomputes `Ratio` (when Size > 0) and `Speed` (after the first second since `debut`).
// Called with the state lock held.
void recalculerTache(tache& t, const Instant& maintenant);

// Applies one change to one task under the state lock, then recomputes its ratio and speed.
// `changement(tache&)` only assigns or adds fields: no I/O, no lock, no waiting.
template <class F>
void majTache(Contexte& ctx, tache& t, F&& changement) {
  const Instant maintenant = ctx.plateforme.maintenant();
  ctx.etat.sous([&](ChampsEtat&) {
    changement(t);
    recalculerTache(t, maintenant);
  });
}

// Writes the JSON form of a task (keys in field order, "error", "lecteur" and "info" only when
// set).
void ecrireTache(json::Ecrivain& j, const tache& t);

// Marks the task failed with the error's text (replacing any earlier text).
void echecTache(Contexte& ctx, tache& t, const Erreur& erreur);

}  // namespace ardev
