#pragma once
// Drive letters: a copied folder shown in Explorer as a drive of its own, in the user's logon
// session and (through the elevated twin) in the administrator's; its removal; the command
// modes the elevated twin runs; and the removal at start of mappings an earlier run left.
//
// `montage` and `lecteurs` are read and written only under the state lock, which is never held
// across a system call or a process start. Whole mapping and removal operations are serialised
// by one further mutex (taken before, never inside, the state lock), so two folder copies
// finishing together cannot interleave between choosing a letter and recording it.

#include <string>
#include <string_view>
#include <vector>

#include "app/etat.h"
#include "plateforme/erreur.h"

namespace ardev {

// The 13 letters tried, in order.
inline constexpr std::string_view kLettresCandidates = "STUVWXYRQPONM";

// The elevated twin's command modes ("--monter L: dossier", "--demonter L: dossier"). True when
// the process's arguments were a command mode: the caller then ends the process (status 0).
bool modeCommande(Contexte& ctx);

// Maps `cible` to the first free candidate letter ("S:"), also in the elevated session when
// the user accepts, and tells Explorer. Mapping the folder already mapped returns its letter
// and does nothing else. Error 1168 (no free letter) or the system's error of the definition.
Resultat<std::string> monterLecteur(Contexte& ctx, const std::string& cible);

// Removes the current mapping, if any, in both sessions, and tells Explorer. Nothing happens
// (no system call) when nothing is mapped.
void demonterTout(Contexte& ctx);

// Removes the mappings of this logon session whose folder is named DEPANNAGE (the letters that
// `lettresDepannage` reads from the output of `subst`). Silent on every failure.
void nettoyerAncienSubst(Contexte& ctx);

// The letters ("S:") of the mappings to a folder named DEPANNAGE in what `subst` printed, in
// its order: the lines (split at line feeds, white space trimmed) that begin with an ASCII
// letter and a colon and end, case ignored, with the separator and "DEPANNAGE". Only a letter
// and its colon ever come out.
std::vector<std::string> lettresDepannage(std::string_view sortie);

}  // namespace ardev
