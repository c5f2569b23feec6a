#pragma once
// The two orderly ends of the process: the watchdog that ends it once the page has stopped
// polling and nothing is being copied, and the quit activity started by the action "quitter".
// Both end with `terminer(0)` and return afterwards (only fakes come back from `terminer`).

#include "app/etat.h"
#include "plateforme/temps.h"

namespace ardev {

// How often the watchdog looks, and how long the page may stay silent.
inline constexpr Duree kTourSurveillance = std::chrono::seconds(5);
inline constexpr Duree kSilenceMax = std::chrono::seconds(45);
// Delay of the quit activity, so that the reply to "quitter" reaches the page first.
inline constexpr Duree kDelaiQuitter = std::chrono::milliseconds(300);

enum class Fermeture { attendre, fermer };

// One look of the watchdog: `fermer` when the page has polled at least once, strictly more than
// 45 s have passed since its last poll (monotonic reading), and no task is "liste" or
// "encours". Takes the state lock once, to read `dernierContact` and the task statuses.
Fermeture examinerFermeture(Contexte& ctx);

// The watchdog (`surveillerFermeture`): every 5 s one look; on `fermer`, removes the drive
// letter and ends the process with status 0, leaving the download folder in place.
void surveillerFermeture(Contexte& ctx);

enum class Nettoyage { garder, supprimer };

// The quit activity: waits 300 ms, removes the drive letter, deletes `dossierLocal` with
// everything below it when asked (what resists stays), and ends the process with status 0
// whatever happened before. Takes no lock of its own.
void quitter(Contexte& ctx, Nettoyage nettoyage);

}  // namespace ardev
