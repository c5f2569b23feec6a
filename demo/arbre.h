#pragma once
// The served folder seen as a Drive folder tree: stable ids per relative path, Drive names and
// types, Google-native stand-ins and their exports, shortcuts, and the attributes Drive keeps
// beside a file's bytes (trash, a download the owner forbids, a checksum of its own). Reads the
// disk afresh on every call, so a test may change the folder while the server runs. Symbolic
// links are never followed. Thread-safe: its own lock guards its index and caches only and is
// never held while reading the disk.
//
// The attributes come from one JSON file at the top of the served folder, `kFichierAttributs`,
// never listed nor served itself: an object whose keys are paths relative to the served folder
// ("/" between components, local names with their extensions) and whose values are objects of
// any of {"trashed": bool, "canDownload": bool, "md5Checksum": text}. A file that is missing or
// does not parse gives no attributes; it is read again whenever it changes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreur.h"
#include "demo/fichier.h"

namespace ardev::demo {

inline constexpr std::string_view kTypeDossier = "application/vnd.google-apps.folder";
inline constexpr std::string_view kTypeRaccourci = "application/vnd.google-apps.shortcut";
inline constexpr std::string_view kFichierAttributs = ".attributs-drive.json";
// The most a document exports, as Drive limits files.export to 10 MB. A stand-in's bytes on
// disk stand for the size of its export.
inline constexpr std::int64_t kExportMax = 10'000'000;
inline constexpr std::string_view kNomRacine = "DEPANNAGE";
// The parent Drive gives the shared folder: the owner's own drive, which is not shared.
inline constexpr std::string_view kIdParentRacine = "0AProprietaireArdevin";

// A Google-native kind, recognised by the stand-in file's extension: documents, spreadsheets,
// presentations and drawings, which export; forms, sites and maps, which do not; shortcuts
// (".gshortcut"), whose text is the path of their target relative to the served folder.
struct TypeGoogle {
  std::string_view extensionLocale;  // ".gdoc"
  std::string_view mime;             // "application/vnd.google-apps.document"
  std::string_view mimeExport;       // empty: cannot be exported (forms, sites, maps, shortcuts)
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
  std::int64_t date = 0;               // last modification, in the file clock's nanoseconds
  std::string cible;                   // a shortcut's target, relative to the served folder
  // From the attributes file:
  bool corbeille = false;          // "trashed"
  bool telechargeable = true;      // "canDownload"
  std::optional<std::string> md5;  // "md5Checksum", given instead of the bytes' own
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
  // Every entry of the tree, the shared folder first, each folder before its entries; folders
  // that cannot be read are passed over.
  std::vector<Entree> tout();

  // A file's md5Checksum: the one its attributes give, else the digest of its bytes, computed
  // once per version of the file (its size and modification time). Error: it cannot be read.
  Resultat<std::string> md5(const Entree& fichier);

  // A file opened for reading at positions. Error: the file cannot be opened.
  Resultat<FichierLu> ouvrir(const Entree& fichier);
  // The document a stand-in exports to `mimeExport` (its own Office type or PDF).
  Resultat<std::string> exporter(const Entree& document, std::string_view mimeExport);

 private:
  struct Attributs {
    std::optional<bool> corbeille, telechargeable;
    std::optional<std::string> md5;
  };
  using TableAttributs = std::map<std::string, Attributs, std::less<>>;
  struct Empreinte {
    std::int64_t taille, date;
    std::string md5;
  };

  void reindexer();
  // The attributes file's table, read again when the file has changed since the last reading.
  std::shared_ptr<const TableAttributs> attributs();
  std::optional<Entree> entreeAvec(const std::string& relatif, const TableAttributs& attributs);

  std::filesystem::path racine_;
  std::mutex mu_;                                          // guards the fields below
  std::map<std::string, std::string, std::less<>> index_;  // id -> relative path
  std::string versionAttributs_;                           // the attributes file's size and date
  std::shared_ptr<const TableAttributs> attributs_ = std::make_shared<const TableAttributs>();
  std::map<std::string, Empreinte, std::less<>> empreintes_;  // relative path -> digest
};

}  // namespace ardev::demo
