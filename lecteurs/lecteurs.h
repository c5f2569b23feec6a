#pragma once
// Drive letters: a copied folder shown in Explorer as a drive of its own, in the user's logon
// session and (through the elevated twin) in the administrator's; its removal; the command
// modes the elevated twin runs; and the removal at start of mappings an earlier run left.
//
// `montage` and `lecteurs` are read and written only under the state lock, which is never held
// across a system call or a process start. Whole mapping and removal operations are serialised
// by one further mutex (taken before, never inside, the state lock), so two folder copies
// finishing together cannot interleave between choosing a letter and recording it; only the end
// of an intervention gives up waiting for it.

#include <string>
#include <string_view>
#include <vector>

#include "commun/erreur.h"
#include "commun/etat.h"
#include "commun/temps.h"

namespace ardev {

// The 13 letters tried, in order.
inline constexpr std::string_view kLettresCandidates = "STUVWXYRQPONM";

// How long the elevated twin may take, its consent prompt included, to repeat a mapping or a
// removal in the administrator's session; a folder copy waits that long at most for its letter.
inline constexpr Duree kAttenteJumeau = std::chrono::minutes(2);
// The end of an intervention goes on whatever the twin does: it waits that long at most for a
// mapping in progress, and for the twin's removal.
inline constexpr Duree kAttenteMontageFin = std::chrono::seconds(2);
inline constexpr Duree kAttenteJumeauFin = std::chrono::seconds(10);

// The record, in the temporary folder, that an earlier run may have left a letter to a folder
// named DEPANNAGE in the administrator's session: written by the end of an intervention when a
// mapping's twin may yet be approved, or when its twin's removal was not started in time (a
// removal by the twin replacing a mapping alike), and only for a folder the cleaner removes.
inline constexpr std::string_view kTemoinLettreAdmin = "ardev-lettre-admin";

// The elevated twin's command modes ("--monter L: dossier", "--demonter L: dossier", which
// removes L:'s definition for that folder only, and "--nettoyer", which removes the mappings to
// folders named DEPANNAGE as the start-up cleaner does, in the twin's own session). True when
// the process's arguments were a command mode: the caller then ends the process (status 0).
bool modeCommande(Contexte& ctx);

// Maps `cible` to the first free candidate letter ("S:"), tells Explorer, and records it, then
// has the twin repeat it in the elevated session, which the user may accept (the previous
// mapping, if any, is removed first, in both sessions). Mapping the folder already mapped returns
// its letter and does nothing else. Error 1168 (no free letter) or the system's error of the
// definition.
Resultat<std::string> monterLecteur(Contexte& ctx, const std::string& cible);

// The end of an intervention's removal (quit activity, watchdog): removes the current mapping,
// if any, in the user's session, tells Explorer, and has the twin remove it in the
// administrator's, never waiting long on the twin. A mapping in progress, which holds its lock
// while its twin's consent prompt is open, is waited for kAttenteMontageFin at most; what it
// recorded is removed after that in any case. The twin's removal is given kAttenteJumeauFin.
// Nothing happens (no system call) when nothing is mapped. A letter that the administrator's
// session may keep (see kTemoinLettreAdmin) is recorded for the next start.
void demonterTout(Contexte& ctx);

// Removes the mappings of this logon session whose folder is named DEPANNAGE (the letters that
// `lettresDepannage` reads from the output of the system folder's `subst.exe`), then, only when
// the record kTemoinLettreAdmin is there, removes the record and has the twin ("--nettoyer")
// do the same in the administrator's session, giving it kAttenteJumeau. Silent on every
// failure.
void nettoyerAncienSubst(Contexte& ctx);

// The letters ("S:") of the mappings to a folder named DEPANNAGE in what `subst` printed, in
// its order: the lines (split at line feeds, white space trimmed) that begin with an ASCII
// letter and a colon and end, case ignored, with the separator and "DEPANNAGE". Only a letter
// and its colon ever come out.
std::vector<std::string> lettresDepannage(std::string_view sortie);

}  // namespace ardev
