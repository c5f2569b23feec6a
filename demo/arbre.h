#pragma once
// The served folder seen as a Drive folder tree: stable ids per relative path, Drive names and
// types, Google-native stand-ins and their exports. Reads the disk afresh on every call, so a
// test may change the folder while the server runs. Symbolic links are never followed.
// Thread-safe: its own lock guards the id index only and is never held while reading the disk.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo/fichier.h"
#include "commun/erreur.h"

namespace ardev::demo {

inline constexpr std::string_view kTypeDossier = "application/vnd.google-apps.folder";
inline constexpr std::string_view kNomRacine = "DEPANNAGE";
// The parent Drive gives the shared folder: the owner's own drive, which is not shared.
inline constexpr std::string_view kIdParentRacine = "0AProprietaireArdevin";

// A Google-native kind, recognised by the stand-in file's extension.
struct TypeGoogle {
  std::string_view extensionLocale;  // ".gdoc"
  std::string_view mime;             // "application/vnd.google-apps.document"
  std::string_view mimeExport;       // empty: cannot be exported (forms)
  std::string_view extensionExport;  // ".docx"
};
// Whether a kind exports to this type: its own Office type, or PDF for every exportable kind.
bool exportPermis(const TypeGoogle& type, std::string_view mimeExport);

// The type of a file by its name's extension; "application/octet-stream" when unknown.
std::string_view typeParExtension(std::string_view nom);

// The order of names in listings: ASCII case folded, then byte order. Negative, zero or
// positive as `a` comes before, with or after `b`.
int comparerNoms(std::string_view a, std::string_view b);

struct Entree {
  std::string id;
  std::string relatif;  // "" for the shared folder, "/" between components
  std::string nom;      // the Drive name (a stand-in's without its local extension)
  std::string mime;
  bool dossier = false;
  const TypeGoogle* google = nullptr;  // Google-native stand-in, or none
  std::int64_t taille = 0;             // bytes on disk (files)
  std::string modifie;                 // RFC 3339, UTC, milliseconds
  std::string idParent;                // kIdParentRacine for the shared folder
};

class Arbre {
 public:
  explicit Arbre(std::filesystem::path racine);

  static std::string idDe(std::string_view relatif);

  // The entry for an id, or none when no such path exists (any more).
  std::optional<Entree> trouver(std::string_view id);
  // The entry at a path relative to the served folder ("/" between components), or none when
  // it is missing, reached through a link, or neither a file nor a folder.
  std::optional<Entree> entree(const std::string& relatif);
  // A folder's entries in Drive's "folder,name" order: sub-folders first, then by name
  // (`comparerNoms`). Error: the folder cannot be read.
  Resultat<std::vector<Entree>> enfants(const Entree& dossier);

  // A file opened for reading at positions. Error: the file cannot be opened.
  Resultat<FichierLu> ouvrir(const Entree& fichier);
  // The document a stand-in exports to `mimeExport` (its own Office type or PDF).
  Resultat<std::string> exporter(const Entree& document, std::string_view mimeExport);

 private:
  void reindexer();

  std::filesystem::path racine_;
  std::mutex mu_;  // guards index_
  std::map<std::string, std::string, std::less<>> index_;  // id -> relative path
};

}  // namespace ardev::demo
