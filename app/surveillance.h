#pragma once
// The watchdog that ends the process once the page has stopped polling and nothing is being
// copied (the other orderly end, the action "quitter", is web/fin.h). It ends with
// `terminer(0)` and returns afterwards (only fakes come back from `terminer`).

#include "commun/etat.h"
#include "commun/temps.h"

namespace ardev {

// How often the watchdog looks, and how long the page may stay silent.
inline constexpr Duree kTourSurveillance = std::chrono::seconds(5);
inline constexpr Duree kSilenceMax = std::chrono::seconds(45);

enum class Fermeture { attendre, fermer };

// One look of the watchdog: `fermer` when the page has polled at least once, strictly more than
// 45 s have passed since its last poll (monotonic reading), and no task is "encours" (a folder
// copy still listing its tree, "liste", is no copy yet and keeps nothing alive). Takes the
// state lock once, to read `dernierContact` and the task statuses.
Fermeture examinerFermeture(Contexte& ctx);

// The watchdog (`surveillerFermeture`): every 5 s one look; on `fermer`, removes the drive
// letter and ends the process with status 0, leaving the download folder in place.
void surveillerFermeture(Contexte& ctx);

}  // namespace ardev
