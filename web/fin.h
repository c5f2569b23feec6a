#pragma once
// The end of an intervention, the activity that the action "quitter" starts: it removes the
// drive letter, deletes the copies of this run when asked, and ends the process.

#include "commun/etat.h"
#include "commun/temps.h"

namespace ardev {

// Delay of the quit activity, so that the reply to "quitter" reaches the page first.
inline constexpr Duree kDelaiQuitter = std::chrono::milliseconds(300);

enum class Nettoyage { garder, supprimer };

// The quit activity: waits 300 ms, removes the drive letter and, when asked, deletes what the
// copy jobs of this run wrote (`fichiersEcrits`: final files and ".partiel" files below
// `dossierLocal`), then the folders below `dossierLocal` that this leaves empty, deepest first,
// then `dossierLocal` itself when it is left empty; every other file and folder stays, and no
// link is followed (`supprimerDans`); what resists stays. Then it ends the process with status
// 0 whatever happened before; returns afterwards only on fakes, whose `terminer` comes back.
// Takes the state lock once, to copy `fichiersEcrits`.
void quitter(Contexte& ctx, Nettoyage nettoyage);

}  // namespace ardev
