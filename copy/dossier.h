#pragma once
// The folder copy of the action "cle": an inventory of the remote folder tree, at most four
// listings at once, then the copy job over every file found, as a folder copy.

#include <optional>
#include <string>
#include <vector>

#include "commun/etat.h"
#include "drive/morceaux.h"
#include "commun/erreur.h"

namespace ardev {

// Listings running at once per inventory.
inline constexpr int kListagesSimultanes = 4;

struct inventaire {
  std::vector<distant> fichiers;  // every file of the tree, each folder's files in one run
  std::optional<Erreur> erreur;   // the first listing error in time
};

// Lists the folder `dossier` (empty: the shared folder) and, as their parents' listings
// return, every sub-folder below it, with at most kListagesSimultanes calls of `listerUn` in
// progress at once; sub-folders of one folder are listed concurrently. Each file's `Rel` is
// `rel`, the cleaned relative paths of its folders and `nomPropre` of its name, joined by this
// build's separator. A failing listing does not stop the others; the result's error is the
// first recorded. A folder met a second time (its id already listed or found) is not listed
// again and is the error "dossier en double dans l'arborescence : <its path>". Returns once every listing it started has ended. Takes no lock of the state.
inventaire listerTout(Contexte& ctx, const std::string& dossier, const std::string& rel);

// The job of "cle", on the caller's thread: the inventory; on its error `echecTache` and
// nothing written; otherwise the task's folder is created (outcome ignored, so that an empty
// tree is still mapped) and `copierFichiers` runs as a folder copy.
void copierDossier(Contexte& ctx, tache& t, const std::string& dossier, const std::string& rel);

}  // namespace ardev
