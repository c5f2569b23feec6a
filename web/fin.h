#pragma once
// The end of an intervention, the activity that the action "quitter" starts: it removes the
// drive letter, deletes the download folder when asked, and ends the process.

#include "commun/etat.h"
#include "commun/temps.h"

namespace ardev {

// Delay of the quit activity, so that the reply to "quitter" reaches the page first.
inline constexpr Duree kDelaiQuitter = std::chrono::milliseconds(300);

enum class Nettoyage { garder, supprimer };

// The quit activity: waits 300 ms, removes the drive letter, deletes `dossierLocal` with
// everything below it when asked (what resists stays), and ends the process with status 0
// whatever happened before; returns afterwards only on fakes, whose `terminer` comes back.
// Takes no lock of its own.
void quitter(Contexte& ctx, Nettoyage nettoyage);

}  // namespace ardev
