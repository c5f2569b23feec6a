#pragma once
// The folder copy of the action "cle": an inventory of the remote folder tree, at most four
// listings at once, then the copy job over every file found, as a folder copy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commun/erreur.h"
#include "commun/etat.h"
#include "drive/morceaux.h"

namespace ardev {

// Listings running at once per inventory.
inline constexpr int kListagesSimultanes = 4;

// Bounds of one inventory: folder levels below the folder copied, folders found below it, and
// entries (files and folders) listed. A tree that a server makes up as it is listed (every
// folder holding a new one) ends at one of them.
inline constexpr int kNiveauxInventaire = 64;
inline constexpr std::size_t kDossiersInventaire = 100'000;
inline constexpr std::size_t kElementsInventaire = 1'000'000;

// A folder met by an inventory: its cleaned name and the index of the folder holding it in
// `inventaire::dossiers`, so that a folder costs its own name whatever its depth. The folder
// copied is level 0, holds no parent and is named by the relative path given to the inventory.
struct dossierTrouve {
  std::string nom;
  std::uint32_t parent = 0;
  int niveau = 0;
};

// A file met by an inventory: its remote fields, `nomPropre` of its name, its folder's index.
struct fichierTrouve {
  std::string ID;
  std::string nom;
  std::int64_t Size = 0;
  std::string Mime;
  std::uint32_t dossier = 0;
  std::string Md5;
};

// Files of one reason that an inventory leaves out.
struct fichiersIgnores {
  std::string raison;  // the listing's "unavailable"
  std::size_t nombre = 0;
};

struct inventaire {
  std::vector<dossierTrouve> dossiers;   // the folder copied first, then each as it is found
  std::vector<fichierTrouve> fichiers;   // every file of the tree that can be copied, each folder's in one run
  std::vector<fichiersIgnores> ignores;  // the files that cannot, by reason, in order of first meeting
  std::optional<Erreur> erreur;          // the first error in time

  // The relative path of `f`: the folder copied's path, the names of the folders below it and
  // the file's name, joined by this build's separator.
  std::string chemin(const fichierTrouve& f) const;
  // The files as the copy job takes them, in order, each with its whole relative path: built
  // here only, never held by the inventory.
  std::vector<distant> aCopier() const;
};

// Lists the folder `dossier` (empty: the shared folder) and, as their parents' listings
// return, every sub-folder below it, with at most kListagesSimultanes calls of `listerUn` in
// progress at once; sub-folders of one folder are listed concurrently. The folder copied is
// named `rel` (a cleaned relative path, possibly empty), the others `nomPropre` of their names.
// A file listed "unavailable" is not kept but counted under its reason. A folder is known by
// the id it is listed under (a shortcut's target's), the folder copied also by the id its own
// listing gives (the shared folder's real id for an empty `dossier`).
// A failing listing does not stop the others; the result's error is the first recorded. A
// folder met a second time (its id already listed or found) is not listed again and is the
// error "dossier en double dans l'arborescence : <its path>". A bound passed ends the inventory
// (nothing more is listed, what a listing in progress brings back is dropped) with its error:
// a folder more than kNiveauxInventaire levels down "arborescence trop profonde : plus de 64
// niveaux de dossiers", more than kDossiersInventaire folders "arborescence trop grande : plus
// de 100 000 dossiers", more than kElementsInventaire entries "arborescence trop grande : plus
// de 1 000 000 fichiers et dossiers". Returns once every listing it started has ended. Takes no
// lock of the state.
inventaire listerTout(Contexte& ctx, const std::string& dossier, const std::string& rel);

// The job of "cle", on the caller's thread: the inventory; on its error `echecTache` and
// nothing written; otherwise the task's folder is created (outcome ignored, so that an empty
// tree is still mapped), the files left out are told in the task's "info" ("2 fichiers ignorés :
// téléchargement interdit par le propriétaire (1), formulaire Google sans export (1)"; one
// reason alone without its count) and `copierFichiers` runs as a folder copy.
void copierDossier(Contexte& ctx, tache& t, const std::string& dossier, const std::string& rel);

}  // namespace ardev
