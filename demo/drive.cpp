// The Drive side of the demo server: files.get, files.list, media and export, behind a Google
// token, with Drive's field selections, queries, orders, page tokens and refusals.

#include <algorithm>

#include "commun/texte.h"
#include "demo/interne.h"
#include "demo/syntaxe_drive.h"
#include "plateforme/pourcent.h"
#include "web/parametres.h"

namespace ardev::demo {

namespace {

// A Drive query parameter, decoded; none when missing or empty (Drive reads both alike).
std::optional<std::string> parametre(const Cible& c, std::string_view nom) {
  std::string v = web::Parametres(c.requete)[nom];
  // An empty value becomes nullopt, so the defaults of the callers apply to "fields=" just as to
  // an absent "fields", and exportDrive refuses "mimeType=" as a missing type.
  if (v.empty()) return std::nullopt;
  return v;
}

// --- The fields the stand-in gives ------------------------------------------------------------

constexpr ChampConnu kCapacites[] = {{"canDownload"}};
constexpr ChampConnu kDetailsRaccourci[] = {{"targetId"}, {"targetMimeType"}};
// Serves files.get directly and files.list through the "files" entry of kChampsListe. A field
// added here also needs its branch in ecrireFichierDrive: without one, selecting it writes
// nothing.
constexpr ChampConnu kChampsFichier[] = {
    {"kind"},
    {"id"},
    {"name"},
    {"mimeType"},
    {"parents"},
    {"size"},
    {"modifiedTime"},
    {"md5Checksum"},
    {"trashed"},
    {"driveId"},
    {"exportLinks"},
    {"capabilities", kCapacites},
    {"shortcutDetails", kDetailsRaccourci},
};
constexpr ChampConnu kChampsListe[] = {{"kind"}, {"nextPageToken"}, {"incompleteSearch"}, {"files", kChampsFichier}};

// What Drive answers when no fields are asked for.
constexpr std::string_view kDefautFichier = "kind,id,name,mimeType";
// Parsed by lireSelection against the same schema as a client's own fields, so every name used
// here must also stand in kChampsListe.
constexpr std::string_view kDefautListe = "kind,nextPageToken,incompleteSearch,files(kind,id,name,mimeType)";

// files.list's bounds on pageSize, and its default.
constexpr std::int64_t kPageMin = 1, kPageMax = 1000, kPageDefaut = 100;

constexpr std::string_view kTypePdf = "application/pdf";

// Page tokens of a listing without end: this prefix, then the page's number.
constexpr std::string_view kJetonSansFin = "sansfin";

// Gives either the parsed selection or the refusal ready to send. Callers must look for the
// Reponse first: std::get<Selection> on a refusal would throw.
std::variant<Selection, Reponse> selection(const Cible& c, std::span<const ChampConnu> schema,
                                           std::string_view defaut) {
  const auto champs = parametre(c, "fields");
  auto sel = lireSelection(champs.value_or(std::string(defaut)), schema);
  if (!sel) return refusDrive("invalidParameter", {.sujet = sel.error()});
  return std::move(*sel);
}

// A file resource with the fields of `sel`. Drive gives no size for folders, Google-native
// documents and shortcuts, an md5Checksum for files of bytes only, shortcutDetails for
// shortcuts only, exportLinks for documents that export only, and no driveId outside shared
// drives (the shared folder lies in its owner's drive). Error: a digest could not be read.
Statut ecrireFichierDrive(json::Ecrivain& j, const Entree& e, const Selection& sel, Arbre& arbre,
                          std::string_view url) {
  // An entry with a google descriptor counts as having no bytes of its own, as a folder does; both
  // size and md5Checksum hang on this.
  const bool binaire = !e.dossier && e.google == nullptr;
  j.debutObjet();
  if (sel.contient("kind")) j.cle("kind").texte("drive#file");
  if (sel.contient("id")) j.cle("id").texte(e.id);
  if (sel.contient("name")) j.cle("name").texte(e.nom);
  if (sel.contient("mimeType")) j.cle("mimeType").texte(e.mime);
  if (sel.contient("parents")) j.cle("parents").debutListe().texte(e.idParent).finListe();
  // Written as a JSON string, not a number, since Drive's API gives 64-bit integers that way.
  if (sel.contient("size") && binaire) j.cle("size").texte(std::to_string(e.taille));
  if (sel.contient("modifiedTime")) j.cle("modifiedTime").texte(e.modifie);
  if (sel.contient("md5Checksum") && binaire) {
    // Asked for only when the field is selected and the entry has bytes. A failure returns with
    // the object still open in j, so the caller must drop the whole writer and answer with a
    // refusal, as fichierDrive and listeDrive do.
    auto md5 = arbre.md5(e);
    if (!md5) return std::unexpected(md5.error());
    j.cle("md5Checksum").texte(*md5);
  }
  if (sel.contient("trashed")) j.cle("trashed").booleen(e.corbeille);
  if (sel.contient("capabilities")) {
    j.cle("capabilities").debutObjet();
    if (sel.dans("capabilities").contient("canDownload")) j.cle("canDownload").booleen(e.telechargeable);
    j.finObjet();
  }
  if (sel.contient("shortcutDetails") && e.mime == kTypeRaccourci) {
    const Selection& details = sel.dans("shortcutDetails");
    // The id is computed from e.cible alone, so targetId needs no lookup and can be given for a
    // target that is not in the tree. The tree is searched only when targetMimeType is selected.
    const std::string idCible = Arbre::idDe(e.cible);
    j.cle("shortcutDetails").debutObjet();
    if (details.contient("targetId")) j.cle("targetId").texte(idCible);
    // A target gone since gives its id only.
    if (auto cible = details.contient("targetMimeType") ? arbre.trouver(idCible) : std::nullopt)
      j.cle("targetMimeType").texte(cible->mime);
    j.finObjet();
  }
  if (sel.contient("exportLinks") && e.google != nullptr && !e.google->mimeExport.empty()) {
    // The links lead to this stand-in's files.export, with its limits.
    std::vector<std::string_view> types{e.google->mimeExport};
    // PDF comes as a second link when the document may export to it. If PDF is already the main
    // export type it is not added again, which would write the same JSON key twice.
    if (exportPermis(*e.google, kTypePdf) && e.google->mimeExport != kTypePdf) types.push_back(kTypePdf);
    j.cle("exportLinks").debutObjet();
    for (std::string_view type : types)
      j.cle(type).texte(std::string(url) + "/drive/v3/files/" + e.id + "/export?mimeType=" + echapperRequete(type));
    j.finObjet();
  }
  j.finObjet();
  return {};
}

}  // namespace

// Checks run from the general to the particular: method, token, then path. A client without a
// valid token therefore gets authError whether or not the id exists. The route is already chosen
// by the caller, and the path is cut on the strength of it.
web::Envoi ServeurDemo::Interne::servirDrive(Route route, const Requete& req, const Cible& c, const Panne& panne) {
  if (req.method() != http::verb::get) return refusDrive("httpMethodNotAllowed");
  if (!googleValide(jetonPorteur(req))) {
    Reponse r = refusDrive("authError");
    r.set(http::field::www_authenticate, "Bearer realm=\"ardev-demo\", error=\"invalid_token\"");
    return r;
  }
  if (route == Route::driveList) return listeDrive(c, panne);
  // Relies on the route having matched the path: the prefix is removed by length without being
  // compared, and so is the suffix below. For driveExport, "/drive/v3/files/abc/export" gives
  // "abc/export", then "abc".
  std::string segment = c.chemin.substr(std::string_view("/drive/v3/files/").size());
  if (route == Route::driveExport) segment.resize(segment.size() - std::string_view("/export").size());
  const auto id = decoderPourcent(segment, Plus::garde);
  // Decoding comes after the cut, so a slash sent as %2F shows only here. Such an id, or one that
  // cannot be decoded, is answered as an unknown file, naming the segment as it was received.
  if (!id || id->find('/') != std::string::npos) return refusDrive("notFound", {.sujet = segment});
  if (route == Route::driveGet) return fichierDrive(*id, c);
  if (route == Route::driveMedia) return mediaDrive(*id, req, panne.effet == Panne::Effet::sansPlage);
  return exportDrive(*id, c);
}

// Empty, unknown and expired tokens all give false, and servirDrive answers them alike. The map is
// read under mu, which is taken here and released on return.
bool ServeurDemo::Interne::googleValide(std::string_view jeton) {
  if (jeton.empty()) return false;
  const Instant maintenant = horloge();
  std::lock_guard verrou(mu);
  auto it = jetonsGoogle.find(jeton);
  return it != jetonsGoogle.end() && apres(it->second, maintenant);
}

Reponse ServeurDemo::Interne::fichierDrive(const std::string& id, const Cible& c) {
  // The selection is read before the file is looked up, so wrong fields are reported even when the
  // id is unknown.
  auto sel = selection(c, kChampsFichier, kDefautFichier);
  if (auto* refus = std::get_if<Reponse>(&sel)) return std::move(*refus);
  auto e = arbre.trouver(id);
  if (!e) return refusDrive("notFound", {.sujet = id});
  json::Ecrivain j;
  if (auto ecrit = ecrireFichierDrive(j, *e, std::get<Selection>(sel), arbre, url); !ecrit)
    return refusDrive("backendError");
  return reponseJSON(j);
}

// Reads and checks the parameters, gathers the candidates, filters, sorts, then cuts out one page.
// No listing is kept between requests: each page rebuilds the whole list, and a page token is an
// offset into it, so the order must come out the same each time.
Reponse ServeurDemo::Interne::listeDrive(const Cible& c, const Panne& panne) {
  const auto choix = selection(c, kChampsListe, kDefautListe);
  if (const auto* refus = std::get_if<Reponse>(&choix)) return *refus;
  const Selection& sel = std::get<Selection>(choix);
  const std::string q = parametre(c, "q").value_or("");
  const auto recherche = Recherche::lire(q);
  if (!recherche) return refusDrive("invalid", {.lieu = "q"});
  const auto ordreTexte = parametre(c, "orderBy");
  const auto ordre = lireOrdre(ordreTexte);
  if (!ordre) return refusDrive("invalid", {.lieu = "orderBy"});
  std::int64_t taillePage = kPageDefaut;
  if (auto t = parametre(c, "pageSize")) {
    auto n = lireDecimal<std::int64_t>(*t);
    // A pageSize outside 1 to 1000 is refused, whereas the server's own pageMax shortens the page
    // silently: 100 asked with a pageMax of 2 gives pages of 2.
    if (!n || *n < kPageMin || *n > kPageMax) return refusDrive("invalid", {.lieu = "pageSize"});
    taillePage = *n;
  }
  {
    // mu guards the settings; the block releases it before the tree is read and the answer is
    // built.
    std::lock_guard verrou(mu);
    taillePage = std::min(taillePage, reglages.pageMax);
  }

  // The candidates: the folder's entries when the query keeps no others, else the whole tree.
  std::vector<Entree> entrees;
  if (const auto parent = recherche->parentRequis()) {
    auto dossier = arbre.trouver(*parent);
    // An unknown parent is refused, but a parent that is not a folder leaves the list empty and
    // gets a normal answer.
    if (!dossier) return refusDrive("notFound", {.sujet = *parent});
    if (dossier->dossier) {
      auto enfants = arbre.enfants(*dossier);
      if (!enfants) return refusDrive("backendError");
      entrees = std::move(*enfants);
    }
  } else {
    entrees = arbre.tout();
  }
  // Applied to both kinds of candidates: starting from one folder only shortens the work, and the
  // rest of the query still has to be tested.
  std::erase_if(entrees, [&](const Entree& e) { return !recherche->retient(e); });
  // Stable, so that entries the order holds equal keep the tree's sequence instead of an arbitrary
  // one that could shift between pages.
  std::stable_sort(entrees.begin(), entrees.end(), *ordre);
  // Comes after the filter and the sort, so what it changes in the entries affects neither of
  // them.
  renommer(entrees, panne);

  // A page token names where its page starts and the query it belongs to: with another query
  // (or order), Drive refuses it.
  const std::string requete = Arbre::idDe(q + "\n" + ordreTexte.value_or(""));
  std::size_t debut = 0;
  const bool sansFin = panne.effet == Panne::Effet::pagesSansFin;
  std::string suivant;
  if (sansFin) {
    // Every page is the first one again (or an empty one), and names a next page.
    const auto jeton = parametre(c, "pageToken").value_or("");
    const auto numero =
        jeton.starts_with(kJetonSansFin) ? lireDecimal<std::int64_t>(jeton.substr(kJetonSansFin.size())) : std::nullopt;
    // With Jeton::meme the token is the bare prefix every time. Otherwise it counts up: no token
    // gives "sansfin1", which gives "sansfin2". A token whose number cannot be read counts as 0
    // and is not refused.
    suivant =
        std::string(kJetonSansFin) + (panne.jeton == Panne::Jeton::meme ? "" : std::to_string(numero.value_or(0) + 1));
    if (panne.pages == Panne::Pages::vides) entrees.clear();
  } else if (auto jeton = parametre(c, "pageToken")) {
    const std::string suffixe = "." + requete;
    // A token reads "p", offset, ".", digest. The suffix begins with a dot, so it cannot overlap
    // the leading "p", and the length computed for the digits never goes below zero.
    auto n = jeton->starts_with("p") && jeton->ends_with(suffixe)
                 ? lireDecimal<std::int64_t>(std::string_view(*jeton).substr(1, jeton->size() - 1 - suffixe.size()))
                 : std::nullopt;
    // An offset equal to the number of entries is accepted and gives an empty page; a larger one
    // is refused, as can happen when the list has shrunk since the token was given.
    if (!n || *n > static_cast<std::int64_t>(entrees.size())) return refusDrive("invalid", {.lieu = "pageToken"});
    debut = static_cast<std::size_t>(*n);
  }
  // With 250 entries and pages of 100, the pages are 0 to 100, 100 to 200 and 200 to 250; the
  // first two name "p100." and "p200." tokens, and the last names none because fin reaches the
  // end. In the endless case debut stays 0.
  const std::size_t fin = std::min(entrees.size(), debut + static_cast<std::size_t>(taillePage));
  json::Ecrivain j;
  j.debutObjet();
  if (sel.contient("kind")) j.cle("kind").texte("drive#fileList");
  if (sel.contient("nextPageToken") && sansFin)
    j.cle("nextPageToken").texte(suivant);
  else if (sel.contient("nextPageToken") && fin < entrees.size())
    j.cle("nextPageToken").texte("p" + std::to_string(fin) + "." + requete);
  if (sel.contient("incompleteSearch")) j.cle("incompleteSearch").booleen(false);
  if (sel.contient("files")) {
    j.cle("files").debutListe();
    for (std::size_t i = debut; i < fin; ++i)
      if (!ecrireFichierDrive(j, entrees[i], sel.dans("files"), arbre, url)) return refusDrive("backendError");
    j.finListe();
  }
  j.finObjet();
  return reponseJSON(j);
}

web::Envoi ServeurDemo::Interne::mediaDrive(const std::string& id, const Requete& req, bool sansPlage) {
  auto e = arbre.trouver(id);
  if (!e) return refusDrive("notFound", {.sujet = id});
  if (e->dossier || e->google) return refusDrive("fileNotDownloadable");
  if (!e->telechargeable) return refusDrive("cannotDownloadFile");
  auto fichier = arbre.ouvrir(*e);
  if (!fichier) return refusDrive("backendError");
  // Read now because the file is moved away on the next line, while the refusal below still needs
  // its size.
  const std::int64_t taille = fichier->taille();
  if (auto envoi = envoiTelechargement(req, e->mime, std::move(*fichier), sansPlage)) return std::move(*envoi);
  Reponse r = refusDrive("requestedRangeNotSatisfiable");
  r.set(http::field::content_range, "bytes */" + std::to_string(taille));
  return r;
}

// The type is required before the file is looked up, and the document is built only once each
// check has passed.
Reponse ServeurDemo::Interne::exportDrive(const std::string& id, const Cible& c) {
  const auto type = parametre(c, "mimeType");
  if (!type) return refusDrive("required", {.sujet = "mimeType", .lieu = "mimeType"});
  auto e = arbre.trouver(id);
  if (!e) return refusDrive("notFound", {.sujet = id});
  if (e->google == nullptr) return refusDrive("fileNotExportable");
  if (!e->telechargeable) return refusDrive("cannotExportFile");
  if (!exportPermis(*e->google, *type)) return refusDrive("badRequest");
  // Compares the size of the stored entry, not that of the document produced, so the refusal comes
  // before any export work.
  if (e->taille > kExportMax) return refusDrive("exportSizeLimitExceeded");
  auto document = arbre.exporter(*e, *type);
  if (!document) return refusDrive("backendError");
  return reponse(200, *type, std::move(*document));
}

}  // namespace ardev::demo
