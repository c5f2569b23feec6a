// The Drive side of the demo server: files.get, files.list, media and export, behind a Google
// token, with Drive's field selections, queries, orders and page tokens.

#include <algorithm>
#include <functional>
#include <set>

#include "commun/texte.h"
#include "demo/interne.h"
#include "plateforme/pourcent.h"
#include "web/parametres.h"

namespace ardev::demo {

namespace {

Reponse googleValeurInvalide(std::string_view parametre, std::string_view valeur) {
  return erreurGoogle(400, "invalid", "Invalid Value: " + std::string(parametre) + " '" + std::string(valeur) + "'",
                      "INVALID_ARGUMENT");
}

// A Drive query parameter, decoded; none when missing or empty (Drive reads both alike).
std::optional<std::string> parametre(const Cible& c, std::string_view nom) {
  std::string v = web::Parametres(c.requete)[nom];
  if (v.empty()) return std::nullopt;
  return v;
}

// --- Drive's field selections ----------------------------------------------------------------

// Page tokens of a listing without end: this prefix, then the page's number.
constexpr std::string_view kJetonSansFin = "sansfin";
constexpr std::string_view kChampsFichier[] = {"kind", "id", "name", "mimeType", "parents", "size", "modifiedTime"};
// Fields Drive knows that the stand-in accepts and never writes: it has no checksums, shortcuts
// or download refusals to tell.
constexpr std::string_view kChampsSansValeur[] = {"md5Checksum", "shortcutDetails(targetId,targetMimeType)",
                                                  "capabilities(canDownload)"};

struct Selection {
  std::set<std::string, std::less<>> noms;
  bool contient(std::string_view nom) const { return noms.contains(nom); }
};

// Splits "a, b(c,d), e" at the commas outside parentheses; none when they do not balance.
std::optional<std::vector<std::string>> elementsSelection(std::string_view s) {
  std::vector<std::string> elements;
  int profondeur = 0;
  std::size_t debut = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    const char c = i < s.size() ? s[i] : ',';
    if (c == '(') ++profondeur;
    if (c == ')' && --profondeur < 0) return std::nullopt;
    if (c == ',' && profondeur == 0) {
      elements.emplace_back(sansBlancs(s.substr(debut, i - debut), " "));
      if (elements.back().empty()) return std::nullopt;
      debut = i + 1;
    }
  }
  if (profondeur != 0) return std::nullopt;
  return elements;
}

std::optional<Selection> selectionFichier(std::string_view s) {
  auto elements = elementsSelection(s);
  if (!elements) return std::nullopt;
  Selection sel;
  for (const auto& e : *elements) {
    if (e == "*") {
      sel.noms.insert(std::begin(kChampsFichier), std::end(kChampsFichier));
    } else if (std::find(std::begin(kChampsFichier), std::end(kChampsFichier), e) != std::end(kChampsFichier)) {
      sel.noms.insert(e);
    } else if (std::find(std::begin(kChampsSansValeur), std::end(kChampsSansValeur), e) == std::end(kChampsSansValeur)) {
      return std::nullopt;
    }
  }
  return sel;
}

struct SelectionListe {
  Selection haut;     // kind, nextPageToken, incompleteSearch, files
  Selection fichier;  // within files
};

std::optional<SelectionListe> selectionListe(std::optional<std::string_view> champs) {
  SelectionListe sel;
  if (!champs) {
    // What Drive answers when no fields are asked for.
    sel.haut.noms = {"kind", "nextPageToken", "incompleteSearch", "files"};
    sel.fichier.noms = {"kind", "id", "name", "mimeType"};
    return sel;
  }
  auto elements = elementsSelection(*champs);
  if (!elements) return std::nullopt;
  for (const auto& e : *elements) {
    if (e == "*") {
      sel.haut.noms = {"kind", "nextPageToken", "incompleteSearch", "files"};
      sel.fichier.noms.insert(std::begin(kChampsFichier), std::end(kChampsFichier));
    } else if (e == "kind" || e == "nextPageToken" || e == "incompleteSearch") {
      sel.haut.noms.insert(e);
    } else if (e == "files") {
      sel.haut.noms.insert(e);
      sel.fichier.noms.insert(std::begin(kChampsFichier), std::end(kChampsFichier));
    } else if (e.starts_with("files(") && e.back() == ')') {
      auto sous = selectionFichier(std::string_view(e).substr(6, e.size() - 7));
      if (!sous) return std::nullopt;
      sel.haut.noms.insert("files");
      sel.fichier.noms.insert(sous->noms.begin(), sous->noms.end());
    } else {
      return std::nullopt;
    }
  }
  return sel;
}

void ecrireFichierDrive(json::Ecrivain& j, const Entree& e, const Selection& sel) {
  j.debutObjet();
  if (sel.contient("kind")) j.cle("kind").texte("drive#file");
  if (sel.contient("id")) j.cle("id").texte(e.id);
  if (sel.contient("name")) j.cle("name").texte(e.nom);
  if (sel.contient("mimeType")) j.cle("mimeType").texte(e.mime);
  if (sel.contient("parents")) j.cle("parents").debutListe().texte(e.idParent).finListe();
  // Drive gives no size for folders and Google-native documents.
  if (sel.contient("size") && !e.dossier && e.google == nullptr) j.cle("size").texte(std::to_string(e.taille));
  if (sel.contient("modifiedTime")) j.cle("modifiedTime").texte(e.modifie);
  j.finObjet();
}

// "'<id>' in parents" optionally followed by "and trashed = false|true": the parent's id and
// whether trashed items are asked for; none for any other query.
struct Recherche {
  std::string parent;
  bool corbeille = false;
};
std::optional<Recherche> analyserRecherche(std::string_view q) {
  std::size_t i = 0;
  const auto blancs = [&] {
    while (i < q.size() && q[i] == ' ') ++i;
  };
  const auto mot = [&](std::string_view m) {
    blancs();
    if (q.substr(i, m.size()) != m) return false;
    i += m.size();
    return true;
  };
  Recherche r;
  if (!mot("'")) return std::nullopt;
  for (;; ++i) {
    if (i >= q.size()) return std::nullopt;
    if (q[i] == '\\' && i + 1 < q.size()) {
      r.parent += q[++i];
    } else if (q[i] == '\'') {
      ++i;
      break;
    } else {
      r.parent += q[i];
    }
  }
  if (!mot("in") || !mot("parents")) return std::nullopt;
  blancs();
  if (i < q.size()) {
    if (!mot("and") || !mot("trashed") || !mot("=")) return std::nullopt;
    if (mot("true")) r.corbeille = true;
    else if (!mot("false")) return std::nullopt;
    blancs();
    if (i < q.size()) return std::nullopt;
  }
  return r;
}

// orderBy: keys "folder", "name", "modifiedTime", each optionally followed by " desc".
using Comparaison = std::function<bool(const Entree&, const Entree&)>;
std::optional<Comparaison> analyserOrdre(std::optional<std::string_view> ordre) {
  struct Cle {
    std::string nom;
    bool descendant;
  };
  std::vector<Cle> cles;
  if (ordre) {
    auto elements = elementsSelection(*ordre);
    if (!elements) return std::nullopt;
    for (auto e : *elements) {
      bool desc = false;
      if (e.ends_with(" desc")) {
        desc = true;
        e = std::string(sansBlancs(std::string_view(e).substr(0, e.size() - 5), " "));
      }
      if (e != "folder" && e != "name" && e != "modifiedTime") return std::nullopt;
      cles.push_back({e, desc});
    }
  }
  return [cles](const Entree& a, const Entree& b) {
    for (const auto& c : cles) {
      int d = 0;
      if (c.nom == "folder") d = a.dossier == b.dossier ? 0 : (a.dossier ? -1 : 1);
      else if (c.nom == "name") d = comparerNoms(a.nom, b.nom);
      else d = a.modifie.compare(b.modifie);
      if (c.descendant) d = -d;
      if (d != 0) return d < 0;
    }
    return a.id < b.id;  // without orderBy, Drive's order is its own: here, by id
  };
}

}  // namespace

web::Envoi ServeurDemo::Interne::servirDrive(Route route, const Requete& req, const Cible& c, const Panne& panne) {
  if (req.method() != http::verb::get) return erreurGoogle(405, "httpMethodNotAllowed", "Method Not Allowed");
  if (!googleValide(jetonPorteur(req))) {
    Reponse r = erreurGoogle(401, "authError",
                             "Request had invalid authentication credentials. Expected OAuth 2 access token, "
                             "login cookie or other valid authentication credential.",
                             "UNAUTHENTICATED");
    r.set(http::field::www_authenticate, "Bearer realm=\"ardev-demo\", error=\"invalid_token\"");
    return r;
  }
  if (route == Route::driveList) return listeDrive(c, panne);
  std::string segment = c.chemin.substr(std::string_view("/drive/v3/files/").size());
  if (route == Route::driveExport) segment.resize(segment.size() - std::string_view("/export").size());
  const auto id = decoderPourcent(segment, Plus::garde);
  if (!id || id->find('/') != std::string::npos) return googleIntrouvable(segment);
  if (route == Route::driveGet) return fichierDrive(*id, c);
  if (route == Route::driveMedia) return mediaDrive(*id, req, panne.effet == Panne::Effet::sansPlage);
  return exportDrive(*id, c);
}

bool ServeurDemo::Interne::googleValide(std::string_view jeton) {
  if (jeton.empty()) return false;
  const Instant maintenant = horloge();
  std::lock_guard verrou(mu);
  auto it = jetonsGoogle.find(jeton);
  return it != jetonsGoogle.end() && apres(it->second, maintenant);
}

Reponse ServeurDemo::Interne::fichierDrive(const std::string& id, const Cible& c) {
  const auto champs = parametre(c, "fields");
  const auto sel = champs ? selectionFichier(*champs) : Selection{{"kind", "id", "name", "mimeType"}};
  if (!sel) return erreurGoogle(400, "invalidParameter", "Invalid field selection " + *champs, "INVALID_ARGUMENT");
  auto e = arbre.trouver(id);
  if (!e) return googleIntrouvable(id);
  json::Ecrivain j;
  ecrireFichierDrive(j, *e, *sel);
  return reponseJSON(j);
}

Reponse ServeurDemo::Interne::listeDrive(const Cible& c, const Panne& panne) {
  const auto champs = parametre(c, "fields");
  const auto sel = selectionListe(champs);
  if (!sel) return erreurGoogle(400, "invalidParameter", "Invalid field selection " + *champs, "INVALID_ARGUMENT");
  const auto q = parametre(c, "q");
  const auto recherche = q ? analyserRecherche(*q) : std::nullopt;
  if (!recherche) return googleValeurInvalide("q", q.value_or(""));
  const auto ordreTexte = parametre(c, "orderBy");
  const auto ordre = analyserOrdre(ordreTexte);
  if (!ordre) return googleValeurInvalide("orderBy", ordreTexte.value_or(""));
  std::int64_t taillePage = 100;  // Drive's default
  if (auto t = parametre(c, "pageSize")) {
    auto n = lireDecimal<std::int64_t>(*t);
    if (!n || *n < 1) return googleValeurInvalide("pageSize", *t);
    taillePage = *n;
  }
  {
    std::lock_guard verrou(mu);
    taillePage = std::min(taillePage, reglages.pageMax);
  }
  auto dossier = arbre.trouver(recherche->parent);
  if (!dossier) return googleIntrouvable(recherche->parent);
  std::vector<Entree> entrees;
  if (dossier->dossier && !recherche->corbeille) {
    auto enfants = arbre.enfants(*dossier);
    if (!enfants) return erreurGoogle(500, "backendError", enfants.error().texte());
    entrees = std::move(*enfants);
  }
  std::stable_sort(entrees.begin(), entrees.end(), *ordre);
  renommer(entrees, panne);

  // A page token names the folder and where the page starts.
  std::size_t debut = 0;
  const bool sansFin = panne.effet == Panne::Effet::pagesSansFin;
  std::string suivant;
  if (sansFin) {
    // Every page is the first one again (or an empty one), and names a next page.
    const auto jeton = parametre(c, "pageToken").value_or("");
    const auto numero =
        jeton.starts_with(kJetonSansFin) ? lireDecimal<std::int64_t>(jeton.substr(kJetonSansFin.size())) : std::nullopt;
    suivant = std::string(kJetonSansFin) + (panne.jeton == Panne::Jeton::meme ? "" : std::to_string(numero.value_or(0) + 1));
    if (panne.pages == Panne::Pages::vides) entrees.clear();
  } else if (auto jeton = parametre(c, "pageToken"); jeton && !jeton->empty()) {
    const std::string suffixe = "." + dossier->id;
    auto n = jeton->starts_with("p") && jeton->ends_with(suffixe)
                 ? lireDecimal<std::int64_t>(std::string_view(*jeton).substr(1, jeton->size() - 1 - suffixe.size()))
                 : std::nullopt;
    if (!n || *n > static_cast<std::int64_t>(entrees.size())) return googleValeurInvalide("pageToken", *jeton);
    debut = static_cast<std::size_t>(*n);
  }
  const std::size_t fin = std::min(entrees.size(), debut + static_cast<std::size_t>(taillePage));
  json::Ecrivain j;
  j.debutObjet();
  if (sel->haut.contient("kind")) j.cle("kind").texte("drive#fileList");
  if (sel->haut.contient("nextPageToken") && sansFin)
    j.cle("nextPageToken").texte(suivant);
  else if (sel->haut.contient("nextPageToken") && fin < entrees.size())
    j.cle("nextPageToken").texte("p" + std::to_string(fin) + "." + dossier->id);
  if (sel->haut.contient("incompleteSearch")) j.cle("incompleteSearch").booleen(false);
  if (sel->haut.contient("files")) {
    j.cle("files").debutListe();
    for (std::size_t i = debut; i < fin; ++i) ecrireFichierDrive(j, entrees[i], sel->fichier);
    j.finListe();
  }
  j.finObjet();
  return reponseJSON(j);
}

web::Envoi ServeurDemo::Interne::mediaDrive(const std::string& id, const Requete& req, bool sansPlage) {
  auto e = arbre.trouver(id);
  if (!e) return googleIntrouvable(id);
  if (e->dossier || e->google)
    return erreurGoogle(403, "fileNotDownloadable",
                        "Only files with binary content can be downloaded. Use Export with Docs Editors files.",
                        "PERMISSION_DENIED");
  auto fichier = arbre.ouvrir(*e);
  if (!fichier) return erreurGoogle(500, "backendError", fichier.error().texte());
  const std::int64_t taille = fichier->taille();
  if (auto envoi = envoiTelechargement(req, e->mime, std::move(*fichier), sansPlage)) return std::move(*envoi);
  Reponse r = erreurGoogle(416, "requestedRangeNotSatisfiable", "Request range not satisfiable");
  r.set(http::field::content_range, "bytes */" + std::to_string(taille));
  return r;
}

Reponse ServeurDemo::Interne::exportDrive(const std::string& id, const Cible& c) {
  const auto type = parametre(c, "mimeType");
  if (!type || type->empty()) return erreurGoogle(400, "required", "Required parameter: mimeType", "INVALID_ARGUMENT");
  auto e = arbre.trouver(id);
  if (!e) return googleIntrouvable(id);
  if (e->google == nullptr)
    return erreurGoogle(403, "fileNotExportable", "Export only supports Docs Editors files.", "PERMISSION_DENIED");
  if (!exportPermis(*e->google, *type))
    return erreurGoogle(400, "badRequest", "The requested conversion is not supported.", "INVALID_ARGUMENT");
  auto document = arbre.exporter(*e, *type);
  if (!document) return erreurGoogle(500, "backendError", document.error().texte());
  return reponse(200, *type, std::move(*document));
}

}  // namespace ardev::demo
