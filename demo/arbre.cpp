/*
 * Presents a local folder as a tree of entries known by ids. An id is a hash of the relative path,
 * so `trouver` needs `index_` to get back to the path, and walks the tree when the index lacks it.
 * `entreeAvec` turns a path into an entry, with its type, its date and what the attributes file
 * overrides; listings and searches both pass through it. `mu_` guards the index, the attributes
 * table and the digest cache, and is held for lookups and swaps, not while the disk is read.
 */
#include "demo/arbre.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "commun/texte.h"
#include "demo/documents.h"
#include "demo/md5.h"

namespace ardev::demo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr std::string_view kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view kPptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
constexpr std::string_view kPdf = "application/pdf";

// Entries keep pointers into this table, so it must outlive them, as a namespace constant does. An
// empty export type marks a kind that cannot be exported at all, not even to PDF.
constexpr std::array<TypeGoogle, 8> kTypesGoogle{{
    {".gdoc", "application/vnd.google-apps.document", kDocx, ".docx"},
    {".gsheet", "application/vnd.google-apps.spreadsheet", kXlsx, ".xlsx"},
    {".gslides", "application/vnd.google-apps.presentation", kPptx, ".pptx"},
    {".gdraw", "application/vnd.google-apps.drawing", kPdf, ".pdf"},
    {".gform", "application/vnd.google-apps.form", "", ""},
    {".gsite", "application/vnd.google-apps.site", "", ""},
    {".gmap", "application/vnd.google-apps.map", "", ""},
    {".gshortcut", kTypeRaccourci, "", ""},
}};

// A stand-in's text is only the source of the exported document's lines; more is not read.
constexpr std::int64_t kTexteMax = 64 << 10;
// A shortcut's text is a path; an attributes file a short table.
constexpr std::int64_t kCibleMax = 4 << 10;
constexpr std::int64_t kAttributsMax = 1 << 20;
// Bytes read at a time for a digest.
constexpr std::int64_t kMorceauEmpreinte = 1 << 20;

// The size test comes first because the subtraction would wrap for a shorter name and `substr`
// would throw. The comparison is exact, so callers lower the case of the name beforehand.
bool finitPar(std::string_view s, std::string_view fin) {
  return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

std::string rfc3339(fs::file_time_type t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(file_clock::to_sys(t).time_since_epoch()).count();
  // Division rounds toward zero, so a time before 1970 needs one second less and a remainder made
  // positive: -1 ms gives second -1 and 999 ms, that is 1969-12-31T23:59:59.999Z.
  const std::time_t s = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&s, &tm);
  char texte[64];  // room for any year the system's clock can give
  std::snprintf(texte, sizeof texte, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((ms % 1000 + 1000) % 1000));
  return texte;
}

// "a/b/c" gives "a/b"; a name at the top gives the empty path, which stands for the root.
std::string parentRelatif(const std::string& relatif) {
  const auto barre = relatif.rfind('/');
  return barre == std::string::npos ? std::string() : relatif.substr(0, barre);
}

}  // namespace

std::string_view typeParExtension(std::string_view nom) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {{".txt", "text/plain"},
                                                                             {".log", "text/plain"},
                                                                             {".bat", "text/plain"},
                                                                             {".cmd", "text/plain"},
                                                                             {".ps1", "text/plain"},
                                                                             {".csv", "text/csv"},
                                                                             {".html", "text/html"},
                                                                             {".htm", "text/html"},
                                                                             {".json", "application/json"},
                                                                             {".xml", "text/xml"},
                                                                             {".pdf", kPdf},
                                                                             {".zip", "application/zip"},
                                                                             {".7z", "application/x-7z-compressed"},
                                                                             {".exe", "application/x-msdownload"},
                                                                             {".msi", "application/x-msi"},
                                                                             {".iso", "application/x-iso9660-image"},
                                                                             {".png", "image/png"},
                                                                             {".jpg", "image/jpeg"},
                                                                             {".jpeg", "image/jpeg"},
                                                                             {".docx", kDocx},
                                                                             {".xlsx", kXlsx},
                                                                             {".pptx", kPptx}};
  // Lowered once for the whole table, so "Rapport.PDF" is found as ".pdf"; an unlisted extension
  // falls back to plain bytes.
  const std::string bas = minuscules(nom);
  for (const auto& [extension, type] : kTypes)
    if (finitPar(bas, extension)) return type;
  return "application/octet-stream";
}

// Case is ignored first, then the raw bytes decide, so "Note" and "note" keep a fixed order and 0
// means identical names.
int comparerNoms(std::string_view a, std::string_view b) {
  if (int d = minuscules(a).compare(minuscules(b)); d != 0) return d;
  return a.compare(b);
}

// Accepts the kind's own export format, or PDF for a kind that has one.
bool exportPermis(const TypeGoogle& type, std::string_view mimeExport) {
  if (type.mimeExport.empty()) return false;
  return mimeExport == type.mimeExport || mimeExport == kPdf;
}

Arbre::Arbre(fs::path racine) {
  // The served folder itself may be reached through a link; nothing below it may.
  std::error_code ec;
  racine_ = fs::weakly_canonical(racine, ec);
  // If the path cannot be resolved it is kept as given; `entreeAvec` then refuses a root that is
  // itself a link.
  if (ec) racine_ = std::move(racine);
}

std::string Arbre::idDe(std::string_view relatif) {
  // FNV-1a: short, stable across runs and machines, and free of characters needing escapes.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Without the cast, a byte above 0x7F could be sign-extended where `char` is signed and change
  // the high bits, giving other ids on other machines. The empty path skips the loop, so the
  // root's id is the starting value.
  for (char c : relatif) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  char texte[17];
  std::snprintf(texte, sizeof texte, "%016llx", static_cast<unsigned long long>(h));
  return texte;
}

// Reloads the table only when the file's version, its size and date joined by "@", has changed. A
// missing file, or a link in its place, has the empty version and gives an empty table. The new
// table is built aside and swapped in whole, so a caller holding the former one can go on reading
// it.
std::shared_ptr<const Arbre::TableAttributs> Arbre::attributs() {
  std::error_code ec;
  const fs::path chemin = racine_ / kFichierAttributs;
  const auto statut = fs::symlink_status(chemin, ec);
  std::string version;
  if (!ec && fs::is_regular_file(statut)) {
    const auto taille = fs::file_size(chemin, ec);
    const auto date = fs::last_write_time(chemin, ec).time_since_epoch().count();
    if (!ec) version = std::to_string(taille) + "@" + std::to_string(date);
  }
  {
    std::lock_guard verrou(mu_);
    if (version == versionAttributs_) return attributs_;
  }
  auto table = std::make_shared<TableAttributs>();
  if (!version.empty()) {
    auto fichier = FichierLu::ouvrir(chemin);
    auto texte = fichier ? fichier->lire(0, kAttributsMax) : Resultat<std::string>(std::unexpected(fichier.error()));
    // Parsing without exceptions turns bad JSON into a discarded value, which is not an object:
    // the table stays empty and is kept for this version, so the file is not parsed again until it
    // changes.
    const auto json = texte ? nlohmann::json::parse(*texte, nullptr, false) : nlohmann::json();
    if (json.is_object()) {
      for (const auto& [relatif, valeur] : json.items()) {
        if (!valeur.is_object()) continue;
        Attributs a;
        // A value of the wrong type is ignored like an absent one, which leaves the default to
        // `entreeAvec`.
        if (auto it = valeur.find("trashed"); it != valeur.end() && it->is_boolean()) a.corbeille = it->get<bool>();
        if (auto it = valeur.find("canDownload"); it != valeur.end() && it->is_boolean())
          a.telechargeable = it->get<bool>();
        if (auto it = valeur.find("md5Checksum"); it != valeur.end() && it->is_string()) a.md5 = it->get<std::string>();
        table->emplace(relatif, std::move(a));
      }
    }
  }
  std::lock_guard verrou(mu_);
  versionAttributs_ = version;
  attributs_ = std::move(table);
  return attributs_;
}

std::optional<Entree> Arbre::entree(const std::string& relatif) { return entreeAvec(relatif, *attributs()); }

// Gives nothing for the attributes file itself, a missing path, a link, or anything that is
// neither a folder nor a regular file. The table comes from the caller, so that a whole listing
// uses one version of it.
std::optional<Entree> Arbre::entreeAvec(const std::string& relatif, const TableAttributs& attributs) {
  if (relatif == kFichierAttributs) return std::nullopt;
  std::error_code ec;
  fs::path chemin = racine_;
  fs::file_status statut = fs::symlink_status(chemin, ec);
  // Every component is checked, so that a link placed inside the tree never leads out of it.
  for (const auto& composant : fs::path(relatif)) {
    if (ec || !fs::is_directory(statut)) return std::nullopt;
    chemin /= composant;
    statut = fs::symlink_status(chemin, ec);
  }
  if (ec || fs::is_symlink(statut)) return std::nullopt;
  Entree e;
  e.relatif = relatif;
  e.id = idDe(relatif);
  // "docs/a.txt" gets the id of "docs", "a.txt" that of the empty path, and the root a fixed
  // parent id.
  e.idParent = relatif.empty() ? std::string(kIdParentRacine) : idDe(parentRelatif(relatif));
  const auto date = fs::last_write_time(chemin, ec);
  e.modifie = rfc3339(date);
  e.date = date.time_since_epoch().count();
  if (auto it = attributs.find(relatif); it != attributs.end()) {
    e.corbeille = it->second.corbeille.value_or(false);
    e.telechargeable = it->second.telechargeable.value_or(true);
    e.md5 = it->second.md5;
  }
  if (fs::is_directory(statut)) {
    e.dossier = true;
    e.mime = kTypeDossier;
    e.nom = relatif.empty() ? std::string(kNomRacine) : chemin.filename().string();
    return e;
  }
  if (!fs::is_regular_file(statut)) return std::nullopt;
  e.nom = chemin.filename().string();
  e.taille = static_cast<std::int64_t>(fs::file_size(chemin, ec));
  if (ec) return std::nullopt;
  for (const auto& type : kTypesGoogle) {
    // The strict comparison leaves a file named just ".gdoc" as an ordinary file, since removing
    // the extension would empty its name. "Budget.gsheet" shows as "Budget", while `relatif` keeps
    // the extension and still opens the file.
    if (e.nom.size() > type.extensionLocale.size() && finitPar(minuscules(e.nom), type.extensionLocale)) {
      e.google = &type;
      e.mime = type.mime;
      e.nom.resize(e.nom.size() - type.extensionLocale.size());
      if (type.mime == kTypeRaccourci) {
        auto fichier = FichierLu::ouvrir(chemin);
        auto texte = fichier ? fichier->lire(0, kCibleMax) : Resultat<std::string>(std::unexpected(fichier.error()));
        // The target is the first line, or the whole text when there is no line end. If the file
        // cannot be read, the entry is still returned, without a target.
        if (texte) e.cible = sansBlancs(std::string_view(*texte).substr(0, texte->find('\n')));
      }
      return e;
    }
  }
  e.mime = typeParExtension(e.nom);
  return e;
}

// The new index is built without the lock and replaces the old one at the end, which also drops
// paths that are gone. The root is added by hand because the walk does not list it. The attributes
// file is indexed too, but `entreeAvec` refuses it.
void Arbre::reindexer() {
  std::map<std::string, std::string, std::less<>> nouvel;
  nouvel.emplace(idDe(""), "");
  std::error_code ec;
  // Links are neither followed nor indexed; unreadable folders are skipped.
  for (fs::recursive_directory_iterator it(racine_, fs::directory_options::skip_permission_denied, ec), fin;
       !ec && it != fin; it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    // `generic_string` joins with "/", as `enfants` does, so both give one path the same id.
    const std::string relatif = fs::relative(it->path(), racine_, ec).generic_string();
    if (!ec) nouvel.emplace(idDe(relatif), relatif);
  }
  std::lock_guard verrou(mu_);
  index_ = std::move(nouvel);
}

// An id in the index is answered at once, even with nothing if its file has since gone; only an id
// not in the index costs a walk, and one walk at most.
std::optional<Entree> Arbre::trouver(std::string_view id) {
  for (int essai = 0; essai < 2; ++essai) {
    std::optional<std::string> relatif;
    {
      std::lock_guard verrou(mu_);
      if (index_.empty()) index_.emplace(idDe(""), "");
      if (auto it = index_.find(id); it != index_.end()) relatif = it->second;
    }
    // Done after the lock is released, because `entree` calls `attributs`, which takes `mu_`
    // itself.
    if (relatif) return entree(*relatif);
    // A path created since the last walk (or never listed): walk the tree once more.
    if (essai == 0) reindexer();
  }
  return std::nullopt;
}

Resultat<std::vector<Entree>> Arbre::enfants(const Entree& dossier) {
  std::vector<Entree> liste;
  const auto table = attributs();
  std::error_code ec;
  fs::directory_iterator it(racine_ / dossier.relatif, ec);
  if (ec) return echoue("dossier illisible : " + ec.message());
  for (fs::directory_iterator fin; it != fin; it.increment(ec)) {
    if (ec) return echoue("dossier illisible : " + ec.message());
    const std::string nom = it->path().filename().string();
    if (auto e = entreeAvec(dossier.relatif.empty() ? nom : dossier.relatif + "/" + nom, *table))
      liste.push_back(std::move(*e));
  }
  std::sort(liste.begin(), liste.end(), [](const Entree& a, const Entree& b) {
    if (a.dossier != b.dossier) return a.dossier;
    return comparerNoms(a.nom, b.nom) < 0;
  });
  {
    std::lock_guard verrou(mu_);
    // The ids just listed can then be looked up without walking the tree.
    for (const auto& e : liste) index_.emplace(e.id, e.relatif);
  }
  return liste;
}

std::vector<Entree> Arbre::tout() {
  std::vector<Entree> liste;
  if (auto racine = entree("")) liste.push_back(std::move(*racine));
  // The list is its own queue: children are appended behind and visited in turn, level by level.
  // An index is used because appending may move the elements. A folder that cannot be listed keeps
  // its entry but brings no children.
  for (std::size_t i = 0; i < liste.size(); ++i) {
    if (!liste[i].dossier) continue;
    if (auto enfants = this->enfants(liste[i]))
      for (auto& e : *enfants) liste.push_back(std::move(e));
  }
  return liste;
}

// A digest given in the attributes file wins over the content. Otherwise a cached one serves while
// size and date both match the entry; a change in either means reading the file again.
Resultat<std::string> Arbre::md5(const Entree& fichier) {
  if (fichier.md5) return *fichier.md5;
  {
    std::lock_guard verrou(mu_);
    auto it = empreintes_.find(fichier.relatif);
    if (it != empreintes_.end() && it->second.taille == fichier.taille && it->second.date == fichier.date)
      return it->second.md5;
  }
  auto ouvert = ouvrir(fichier);
  if (!ouvert) return echoue(ouvert.error());
  Md5 m;
  // Read in pieces so that a large file never sits whole in memory: 2.5 MiB takes three reads, at
  // 0, 1 and 2 MiB. An empty file takes none and gets the digest of no bytes.
  for (std::int64_t position = 0; position < ouvert->taille(); position += kMorceauEmpreinte) {
    auto morceau = ouvert->lire(position, kMorceauEmpreinte);
    if (!morceau) return echoue(morceau.error());
    m.ajouter(*morceau);
  }
  std::string md5 = m.hex();
  std::lock_guard verrou(mu_);
  empreintes_[fichier.relatif] = {fichier.taille, fichier.date, md5};
  return md5;
}

Resultat<FichierLu> Arbre::ouvrir(const Entree& fichier) { return FichierLu::ouvrir(racine_ / fichier.relatif); }

// Does not check the format: any type other than the three named gives a PDF, so `exportPermis`
// has to be asked beforehand. Text beyond `kTexteMax` is left out of the export.
Resultat<std::string> Arbre::exporter(const Entree& document, std::string_view mimeExport) {
  auto fichier = ouvrir(document);
  if (!fichier) return echoue(fichier.error());
  auto texte = fichier->lire(0, kTexteMax);
  if (!texte) return echoue(texte.error());
  const auto lignes = lignesTexte(*texte);
  if (mimeExport == kDocx) return docx(document.nom, lignes);
  if (mimeExport == kXlsx) return xlsx(document.nom, lignes);
  if (mimeExport == kPptx) return pptx(document.nom, lignes);
  return pdf(document.nom, lignes);
}

}  // namespace ardev::demo
