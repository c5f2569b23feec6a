#include "demo/serveur_demo.h"

#include <utility>  // before asio: Boost 1.74 needs it under C++23 with GCC 12

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <variant>

#include <nlohmann/json.hpp>

#include "demo/arbre.h"
#include "demo/documents.h"
#include "demo/gzip.h"
#include "json/ecrivain.h"
#include "web/api.h"
#include "web/serveur_http.h"

namespace ardev::demo {

namespace http = boost::beast::http;
using web::Reponse;
using web::Requete;

namespace {

constexpr std::string_view kTypeJSON = "application/json";
constexpr std::string_view kTypeHTML = "text/html; charset=utf-8";
constexpr std::string_view kErreurSession = "session inconnue ou expirée";
// Beyond this many entries the journal forgets its oldest ones, so a demo left running for days
// keeps a bounded memory.
constexpr std::size_t kJournalMax = 50000;
// Spaces after a trickled reply: at one byte a millisecond, longer than any client waits.
constexpr std::size_t kGoutteSansFin = 8u << 20;
// Page tokens of a listing without end: this prefix, then the page's number.
constexpr std::string_view kJetonSansFin = "sansfin";

constexpr std::pair<Route, std::string_view> kNomsRoutes[] = {
    {Route::tbCreate, "tb-create"},   {Route::tbPoll, "tb-poll"},       {Route::tbNotify, "tb-notify"},
    {Route::tbToken, "tb-token"},     {Route::tbList, "tb-list"},       {Route::tbChunk, "tb-chunk"},
    {Route::driveGet, "drive-get"},   {Route::driveList, "drive-list"}, {Route::driveMedia, "drive-media"},
    {Route::driveExport, "drive-export"},
};

// 2n lowercase hexadecimal digits from the system's secure source.
std::string aleatoireHex(std::size_t n) {
  std::random_device source;
  static constexpr char kChiffres[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const auto octet = static_cast<unsigned>(source()) & 0xFF;
    s += kChiffres[octet >> 4];
    s += kChiffres[octet & 0xF];
  }
  return s;
}

std::string_view vue(boost::beast::string_view s) { return {s.data(), s.size()}; }

Reponse reponse(int statut, std::string_view type, std::string corps) {
  Reponse r;
  r.result(static_cast<unsigned>(statut));
  // These statuses carry no body in HTTP; a scripted one is sent without.
  if (statut == 204 || statut == 304) corps.clear();
  if (!type.empty()) r.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
  r.set(http::field::cache_control, "no-store");
  r.body() = std::move(corps);
  r.prepare_payload();
  return r;
}

Reponse reponseJSON(json::Ecrivain& j, int statut = 200) { return reponse(statut, kTypeJSON, j.resultat()); }

Reponse erreurJSON(int statut, std::string_view texte) {
  json::Ecrivain j;
  j.debutObjet().cle("error").texte(texte).finObjet();
  return reponseJSON(j, statut);
}

Reponse ok() {
  json::Ecrivain j;
  j.debutObjet().cle("ok").booleen(true).finObjet();
  return reponseJSON(j);
}

// An error in the form Google's APIs give it.
Reponse erreurGoogle(int statut, std::string_view raison, std::string_view message, std::string_view etat = "") {
  json::Ecrivain j;
  j.debutObjet().cle("error").debutObjet().cle("code").entier(statut).cle("message").texte(message);
  j.cle("errors").debutListe().debutObjet().cle("message").texte(message).cle("domain").texte("global");
  j.cle("reason").texte(raison).finObjet().finListe();
  if (!etat.empty()) j.cle("status").texte(etat);
  j.finObjet().finObjet();
  return reponseJSON(j, statut);
}

Reponse googleIntrouvable(std::string_view id) {
  return erreurGoogle(404, "notFound", "File not found: " + std::string(id) + ".", "NOT_FOUND");
}

Reponse googleValeurInvalide(std::string_view parametre, std::string_view valeur) {
  return erreurGoogle(400, "invalid", "Invalid Value: " + std::string(parametre) + " '" + std::string(valeur) + "'",
                      "INVALID_ARGUMENT");
}

// Percent escapes of a path segment ("+" stays a plus there); none when an escape is malformed.
std::optional<std::string> decoderSegment(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      r += s[i];
      continue;
    }
    unsigned v = 0;
    if (i + 2 >= s.size()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
    if (ec != std::errc() || p != s.data() + i + 3) return std::nullopt;
    r += static_cast<char>(v);
    i += 2;
  }
  return r;
}

std::optional<std::int64_t> entierPositif(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}


// --- Drive's field selections ----------------------------------------------------------------

constexpr std::string_view kChampsFichier[] = {"kind", "id", "name", "mimeType", "parents", "size", "modifiedTime"};

struct Selection {
  std::set<std::string, std::less<>> noms;
  bool contient(std::string_view nom) const { return noms.contains(nom); }
};

std::string sansEspaces(std::string_view s) {
  const auto debut = s.find_first_not_of(' ');
  if (debut == std::string_view::npos) return {};
  return std::string(s.substr(debut, s.find_last_not_of(' ') - debut + 1));
}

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
      elements.push_back(sansEspaces(s.substr(debut, i - debut)));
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
    } else {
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
        e = sansEspaces(e.substr(0, e.size() - 5));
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

// --- Byte ranges ---------------------------------------------------------------------------

struct Plage {
  enum class Genre { aucune, valide, insatisfaisable } genre = Genre::aucune;
  std::int64_t debut = 0, fin = 0;  // inclusive
};

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range; anything else (several ranges, other units,
// malformed) is ignored, as HTTP allows.
Plage analyserPlage(std::string_view entete, std::int64_t taille) {
  Plage p;
  if (!entete.starts_with("bytes=")) return p;
  const std::string_view bornes = entete.substr(6);
  const auto tiret = bornes.find('-');
  if (tiret == std::string_view::npos || bornes.find(',') != std::string_view::npos) return p;
  const auto premier = bornes.substr(0, tiret), dernier = bornes.substr(tiret + 1);
  if (premier.empty()) {
    auto n = entierPositif(dernier);
    if (!n) return p;
    if (*n == 0) return {Plage::Genre::insatisfaisable};
    return {Plage::Genre::valide, std::max<std::int64_t>(0, taille - *n), taille - 1};
  }
  auto a = entierPositif(premier);
  std::optional<std::int64_t> b = dernier.empty() ? std::optional<std::int64_t>(taille - 1) : entierPositif(dernier);
  if (!a || !b || *b < *a) return p;
  if (*a >= taille) return {Plage::Genre::insatisfaisable};
  return {Plage::Genre::valide, *a, std::min(*b, taille - 1)};
}

struct Cible {
  std::string chemin;
  std::string requete;  // without its "?"
};
Cible decouper(std::string_view cible) {
  const auto q = cible.find('?');
  if (q == std::string_view::npos) return {std::string(cible), ""};
  return {std::string(cible.substr(0, q)), std::string(cible.substr(q + 1))};
}

// A Drive query parameter, decoded; none when missing or empty (Drive reads both alike).
std::optional<std::string> parametre(const Cible& c, std::string_view nom) {
  std::string v = web::Parametres(c.requete)[nom];
  if (v.empty()) return std::nullopt;
  return v;
}

std::string jetonPorteur(const Requete& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return {};
  const std::string_view v = vue(it->value());
  if (v.size() < 7) return {};
  std::string schema(v.substr(0, 7));
  for (char& c : schema) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return schema == "bearer " ? sansEspaces(v.substr(7)) : std::string();
}

// --- Phone pages ----------------------------------------------------------------------------

std::string page(std::string_view titre, std::string_view contenu, std::string_view script = "") {
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
  s += echapperBalises(titre);
  s += "</title><style>"
       "body{margin:0;font-family:\"Segoe UI\",system-ui,sans-serif;background:#f4f6f8;color:#1b2027}"
       "header{background:#21568c;color:#fff;padding:14px 22px;font-size:18px;font-weight:600}"
       "main{max-width:520px;margin:0 auto;padding:22px}"
       ".carte{background:#fff;border:1px solid #dfe4ea;border-radius:14px;padding:20px;margin-bottom:16px}"
       ".code{font-size:40px;font-weight:700;letter-spacing:.15em;color:#21568c}"
       ".push{display:inline-block;background:#21568c;color:#fff;border-radius:9px;padding:2px 10px;font-size:13px}"
       ".doux{color:#5b6674}"
       "button{font-size:16px;font-weight:600;border-radius:9px;padding:10px 18px;margin-right:8px;"
       "border:1px solid #dfe4ea;background:#fff;color:#21568c;cursor:pointer}"
       "button.plein{background:#21568c;color:#fff}"
       "a{color:#21568c}"
       "</style></head><body><header>Téléphone d'Ardevin</header><main>";
  s += contenu;
  s += "</main>";
  if (!script.empty()) s += "<script>" + std::string(script) + "</script>";
  return s + "</body></html>\n";
}

std::string boutons(std::string_view id) {
  const std::string i = echapperBalises(id);
  return "<form method=\"post\" action=\"/decision\"><input type=\"hidden\" name=\"id\" value=\"" + i +
         "\"><button class=\"plein\" type=\"submit\" name=\"choix\" value=\"approuver\">Approuver</button>"
         "<button type=\"submit\" name=\"choix\" value=\"refuser\">Refuser</button></form>";
}

}  // namespace

// --- Public helpers ----------------------------------------------------------------------------

std::string_view nomRoute(Route route) {
  for (const auto& [r, nom] : kNomsRoutes)
    if (r == route) return nom;
  return {};
}

std::optional<Route> routeNommee(std::string_view nom) {
  for (const auto& [r, n] : kNomsRoutes)
    if (n == nom) return r;
  return std::nullopt;
}

Panne Panne::erreur(int statut, std::string corps, std::string type) {
  Panne p;
  p.effet = Effet::statut;
  p.statut = statut;
  p.corps = std::move(corps);
  p.type = std::move(type);
  return p;
}
Panne Panne::attente(std::chrono::milliseconds delai) {
  Panne p;
  p.delai = delai;
  return p;
}
Panne Panne::coupure(std::int64_t octets) {
  Panne p;
  p.effet = Effet::coupure;
  p.octets = octets;
  return p;
}
Panne Panne::sansPlage() {
  Panne p;
  p.effet = Effet::sansPlage;
  return p;
}
Panne Panne::rembourrage(std::int64_t octets, Compression compression) {
  Panne p;
  p.effet = Effet::rembourrage;
  p.octets = std::max<std::int64_t>(octets, 0);
  p.compression = compression;
  return p;
}
Panne Panne::goutte(std::chrono::milliseconds pas) {
  Panne p;
  p.effet = Effet::goutte;
  p.pas = std::max(pas, std::chrono::milliseconds(1));
  return p;
}
Panne Panne::pagesSansFin(Jeton jeton, Pages pages) {
  Panne p;
  p.effet = Effet::pagesSansFin;
  p.jeton = jeton;
  p.pages = pages;
  return p;
}
Panne Panne::renommage(std::vector<std::string> noms) {
  Panne p;
  p.effet = Effet::noms;
  p.noms = std::move(noms);
  return p;
}
Panne Panne::toujours() const {
  Panne p = *this;
  p.persistante = true;
  return p;
}

Instant horlogeSysteme() {
  using namespace std::chrono;
  return {duration_cast<Duree>(steady_clock::now().time_since_epoch()),
          duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()};
}

// --- The server ------------------------------------------------------------------------------

struct ServeurDemo::Interne {
  struct Demande {
    std::string id, secret, code, computer;
    Instant expire;  // the end of its offer
    enum class Etat { attente, approuve, refuse } etat = Etat::attente;
    bool notifiee = false;
    std::string jeton;         // once approved
    std::int64_t expiresAt = 0;
  };

  Interne(std::string dossier, Reglages r, Horloge h) : arbre(std::move(dossier)), horloge(std::move(h)), reglages(r) {
    if (!horloge) horloge = horlogeSysteme;
  }

  Arbre arbre;
  Horloge horloge;
  std::string url;

  mutable std::mutex mu;  // guards every field below; never held across I/O or waits
  std::condition_variable reveil;
  bool arret = false;
  Reglages reglages;
  std::map<Route, std::deque<Panne>> pannes;
  std::vector<Demande> demandes;
  bool prochaineApprouvee = false;
  std::map<std::string, std::int64_t, std::less<>> sessions;  // token -> end, wall-clock ms
  std::map<std::string, Instant, std::less<>> jetonsGoogle;   // token -> end
  std::deque<RequeteRecue> journal;
  std::uint64_t premierNote = 0;  // number of journal.front() among every request noted

  web::Ecouteur* ecouteur = nullptr;            // owned by `serveur`
  std::unique_ptr<web::ServeurEnFond> serveur;  // last: stopped first

  // Called with `mu` held.
  std::string etatDe(const Demande& d, const Instant& maintenant) const {
    switch (d.etat) {
      case Demande::Etat::approuve: return "approuve";
      case Demande::Etat::refuse: return "refuse";
      case Demande::Etat::attente: return apres(maintenant, d.expire) ? "expire" : "attente";
    }
    return {};
  }

  // Called with `mu` held.
  void approuverSous(Demande& d, const Instant& maintenant) {
    d.etat = Demande::Etat::approuve;
    d.jeton = aleatoireHex(24);
    d.expiresAt = maintenant.murMs + std::chrono::duration_cast<std::chrono::milliseconds>(reglages.dureeSession).count();
    sessions[d.jeton] = d.expiresAt;
  }

  Resultat<std::string> decider(std::string_view id, Demande::Etat etat) {
    const Instant maintenant = horloge();
    std::lock_guard verrou(mu);
    Demande* d = nullptr;
    if (id.empty()) {
      for (auto it = demandes.rbegin(); it != demandes.rend() && d == nullptr; ++it)
        if (etatDe(*it, maintenant) == "attente") d = &*it;
      if (d == nullptr) return echoue("aucune demande en attente");
    } else {
      for (auto& x : demandes)
        if (x.id == id) d = &x;
      if (d == nullptr) return echoue("demande inconnue");
      if (etatDe(*d, maintenant) != "attente") return echoue("demande plus en attente");
    }
    if (etat == Demande::Etat::approuve) approuverSous(*d, maintenant);
    else d->etat = etat;
    return d->id;
  }

  Panne prendrePanne(std::optional<Route> route) {
    std::lock_guard verrou(mu);
    if (!route) return {};
    auto& file = pannes[*route];
    if (file.empty()) return {};
    if (file.front().persistante) return file.front();
    Panne p = std::move(file.front());
    file.pop_front();
    return p;
  }

  void attendre(std::chrono::milliseconds delai) {
    std::unique_lock verrou(mu);
    reveil.wait_for(verrou, delai, [&] { return arret; });
  }

  // Notes a request on its arrival, with status 0 until `conclure` gives the one answered.
  // Returns its number.
  std::uint64_t noter(std::optional<Route> route, const Requete& req) {
    RequeteRecue r;
    if (route) r.route = nomRoute(*route);
    r.methode = vue(req.method_string());
    r.cible = vue(req.target());
    for (const auto& champ : req) r.entetes.emplace_back(vue(champ.name_string()), vue(champ.value()));
    r.corps = req.body();
    std::lock_guard verrou(mu);
    journal.push_back(std::move(r));
    if (journal.size() > kJournalMax) {
      journal.pop_front();
      ++premierNote;
    }
    return premierNote + journal.size() - 1;
  }

  void conclure(std::uint64_t numero, int statut) {
    std::lock_guard verrou(mu);
    if (numero >= premierNote && numero - premierNote < journal.size()) journal[numero - premierNote].statut = statut;
  }

  // --- Dispatch ---------------------------------------------------------------------------

  Reponse traiter(const Requete& req) {
    const Cible c = decouper(vue(req.target()));
    if (c.chemin.starts_with("/demo/")) return controle(req, c);
    const std::optional<Route> route = routeDe(c);
    const std::uint64_t numero = noter(route, req);
    const Panne panne = prendrePanne(route);
    if (panne.delai > std::chrono::milliseconds::zero()) attendre(panne.delai);
    Reponse r = panne.effet == Panne::Effet::statut ? reponse(panne.statut, panne.type, panne.corps)
                                                    : servir(route, req, c, panne);
    if (panne.effet == Panne::Effet::coupure) {
      const auto taille = static_cast<std::int64_t>(r.body().size());
      const std::int64_t garder = panne.octets < 0 ? taille / 2 : std::min(panne.octets, std::max<std::int64_t>(taille - 1, 0));
      r.set(web::kEnteteCoupure, std::to_string(garder));
    }
    if (panne.effet == Panne::Effet::rembourrage) {
      const auto espaces = static_cast<std::uint64_t>(panne.octets);
      if (panne.compression == Panne::Compression::gzip) {
        r.body() = gzipGonflant(r.body(), ' ', espaces);
        r.set(http::field::content_encoding, "gzip");
      } else {
        r.body().append(static_cast<std::size_t>(espaces), ' ');
      }
      r.prepare_payload();
    }
    if (panne.effet == Panne::Effet::goutte) {
      r.body().append(kGoutteSansFin, ' ');
      r.prepare_payload();
      r.set(web::kEnteteGoutte, std::to_string(panne.pas.count()));
    }
    conclure(numero, static_cast<int>(r.result_int()));
    return r;
  }

  static std::optional<Route> routeDe(const Cible& c) {
    if (c.chemin == "/api/session") return routeNommee(web::Parametres(c.requete)["action"]);
    constexpr std::string_view kFichiers = "/drive/v3/files";
    if (c.chemin == kFichiers) return Route::driveList;
    if (!c.chemin.starts_with(std::string(kFichiers) + "/")) return std::nullopt;
    if (c.chemin.ends_with("/export")) return Route::driveExport;
    return web::Parametres(c.requete)["alt"] == "media" ? Route::driveMedia : Route::driveGet;
  }

  Reponse servir(std::optional<Route> route, const Requete& req, const Cible& c, const Panne& panne) {
    const bool post = req.method() == http::verb::post;
    if (c.chemin == "/api/session") {
      if (!route) return erreurJSON(400, "action inconnue");
      const bool attendPost = *route == Route::tbCreate || *route == Route::tbPoll || *route == Route::tbNotify;
      if (post != attendPost) return erreurJSON(405, "méthode non permise");
      switch (*route) {
        case Route::tbCreate: return creer(req);
        case Route::tbPoll: return sonder(req);
        case Route::tbNotify: return notifier(req);
        default: break;
      }
      const std::string jeton = jetonPorteur(req);
      if (!sessionValide(jeton)) return erreurJSON(401, kErreurSession);
      const web::Parametres p(c.requete);
      if (*route == Route::tbToken) return jetonGoogle();
      if (*route == Route::tbList) return listeRelais(p["folder"], panne);
      return morceauRelais(p["file"], p["offset"]);
    }
    if (route) {
      if (req.method() != http::verb::get) return erreurGoogle(405, "httpMethodNotAllowed", "Method Not Allowed");
      if (!googleValide(jetonPorteur(req))) {
        Reponse r = erreurGoogle(401, "authError",
                                 "Request had invalid authentication credentials. Expected OAuth 2 access token, "
                                 "login cookie or other valid authentication credential.",
                                 "UNAUTHENTICATED");
        r.set(http::field::www_authenticate, "Bearer realm=\"ardev-demo\", error=\"invalid_token\"");
        return r;
      }
      if (*route == Route::driveList) return listeDrive(c, panne);
      std::string segment = c.chemin.substr(std::string_view("/drive/v3/files/").size());
      if (*route == Route::driveExport) segment.resize(segment.size() - std::string_view("/export").size());
      const auto id = decoderSegment(segment);
      if (!id || id->find('/') != std::string::npos) return googleIntrouvable(segment);
      if (*route == Route::driveGet) return fichierDrive(*id, c);
      if (*route == Route::driveMedia) return mediaDrive(*id, req, panne.effet == Panne::Effet::sansPlage);
      return exportDrive(*id, c);
    }
    if (c.chemin == "/") {
      Reponse r = reponse(302, "", "");
      r.set(http::field::location, "/telephone");
      return r;
    }
    if (c.chemin == "/telephone" && !post) return telephone();
    if (c.chemin == "/approuver" && !post) return pageDemande(web::Parametres(c.requete)["id"]);
    if (c.chemin == "/decision" && post) return decision(req);
    return erreurJSON(404, "introuvable");
  }

  // --- Approval side ----------------------------------------------------------------------

  static std::optional<nlohmann::json> objetJSON(const std::string& corps) {
    auto v = nlohmann::json::parse(corps.empty() ? std::string("{}") : corps, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    return v;
  }
  static std::optional<std::string> texteDe(const nlohmann::json& o, const char* cle) {
    auto it = o.find(cle);
    if (it == o.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

  Reponse creer(const Requete& req) {
    auto corps = objetJSON(req.body());
    std::optional<std::string> ordinateur = corps ? texteDe(*corps, "computer") : std::nullopt;
    if (!ordinateur) return erreurJSON(400, "requête invalide");
    Demande d;
    d.id = aleatoireHex(8);
    d.secret = aleatoireHex(16);
    d.code = std::to_string(10 + std::random_device()() % 90);
    d.computer = *ordinateur;
    const Instant maintenant = horloge();
    std::int64_t duree;
    std::string lien = url + "/approuver?id=" + d.id;
    {
      std::lock_guard verrou(mu);
      duree = reglages.dureeDemande.count();
      if (reglages.lien == FormeLien::avecCode) lien += "&code=" + d.code;
      d.expire = maintenant.plus(reglages.dureeDemande);
      if (reglages.approbation == Approbation::automatique || prochaineApprouvee) approuverSous(d, maintenant);
      prochaineApprouvee = false;
      demandes.push_back(d);
    }
    json::Ecrivain j;
    j.debutObjet().cle("id").texte(d.id).cle("secret").texte(d.secret).cle("code").texte(d.code);
    j.cle("approveUrl").texte(lien).cle("expiresInSeconds").entier(duree).finObjet();
    return reponseJSON(j);
  }

  // The request a tb-poll or tb-notify body names, checked against its secret: an index into
  // `demandes`, or the error reply. Called without `mu`; takes it.
  std::variant<std::size_t, Reponse> demandeAuthentifiee(const Requete& req) {
    auto corps = objetJSON(req.body());
    std::optional<std::string> id, secret;
    if (corps) id = texteDe(*corps, "id"), secret = texteDe(*corps, "secret");
    if (!id || !secret) return erreurJSON(400, "requête invalide");
    std::lock_guard verrou(mu);
    for (std::size_t i = 0; i < demandes.size(); ++i) {
      if (demandes[i].id != *id) continue;
      if (demandes[i].secret != *secret) return erreurJSON(403, "secret invalide");
      return i;
    }
    return erreurJSON(404, "demande inconnue");
  }

  Reponse sonder(const Requete& req) {
    auto trouvee = demandeAuthentifiee(req);
    if (auto* r = std::get_if<Reponse>(&trouvee)) return std::move(*r);
    const Instant maintenant = horloge();
    std::string etat, jeton;
    std::int64_t fin = 0;
    {
      std::lock_guard verrou(mu);
      const Demande& d = demandes[std::get<std::size_t>(trouvee)];
      etat = etatDe(d, maintenant);
      if (etat == "approuve") jeton = d.jeton, fin = d.expiresAt;
      if (etat == "refuse") etat = "expire";
    }
    json::Ecrivain j;
    j.debutObjet().cle("etat").texte(etat).cle("token").texte(jeton).cle("expiresAt").entier(fin).finObjet();
    return reponseJSON(j);
  }

  Reponse notifier(const Requete& req) {
    auto trouvee = demandeAuthentifiee(req);
    if (auto* r = std::get_if<Reponse>(&trouvee)) return std::move(*r);
    const Instant maintenant = horloge();
    std::string reponseEtat;
    {
      std::lock_guard verrou(mu);
      Demande& d = demandes[std::get<std::size_t>(trouvee)];
      const std::string etat = etatDe(d, maintenant);
      if (etat == "expire") return erreurJSON(410, "demande expirée");
      if (etat != "attente") return erreurJSON(409, "demande déjà traitée");
      reponseEtat = d.notifiee ? "deja" : "envoye";
      d.notifiee = true;
    }
    json::Ecrivain j;
    j.debutObjet().cle("etat").texte(reponseEtat).finObjet();
    return reponseJSON(j);
  }

  bool sessionValide(std::string_view jeton) {
    if (jeton.empty()) return false;
    const Instant maintenant = horloge();
    std::lock_guard verrou(mu);
    auto it = sessions.find(jeton);
    return it != sessions.end() && it->second > maintenant.murMs;
  }

  bool googleValide(std::string_view jeton) {
    if (jeton.empty()) return false;
    const Instant maintenant = horloge();
    std::lock_guard verrou(mu);
    auto it = jetonsGoogle.find(jeton);
    return it != jetonsGoogle.end() && apres(it->second, maintenant);
  }

  Reponse jetonGoogle() {
    const Instant maintenant = horloge();
    std::string jeton;
    std::int64_t duree = 0;
    {
      std::lock_guard verrou(mu);
      if (reglages.accesDirect == AccesDirect::accorde) {
        jeton = aleatoireHex(24);
        duree = reglages.dureeGoogle.count();
        jetonsGoogle[jeton] = maintenant.plus(reglages.dureeGoogle);
      }
    }
    json::Ecrivain j;
    j.debutObjet().cle("accessToken").texte(jeton).cle("expiresIn").entier(duree);
    j.cle("folderId").texte(Arbre::idDe("")).finObjet();
    return reponseJSON(j);
  }

  // The names a fault gives the items of a listing, in order.
  static void renommer(std::vector<Entree>& entrees, const Panne& panne) {
    if (panne.effet != Panne::Effet::noms) return;
    for (std::size_t i = 0; i < entrees.size() && i < panne.noms.size(); ++i) entrees[i].nom = panne.noms[i];
  }

  Reponse listeRelais(const std::string& idDossier, const Panne& panne) {
    auto dossier = arbre.trouver(idDossier.empty() ? Arbre::idDe("") : idDossier);
    if (!dossier) return erreurJSON(404, "dossier introuvable");
    if (!dossier->dossier) return erreurJSON(400, "ce n'est pas un dossier");
    auto enfants = arbre.enfants(*dossier);
    if (!enfants) return erreurJSON(500, enfants.error().texte());
    renommer(*enfants, panne);
    json::Ecrivain j;
    j.debutObjet().cle("folder").debutObjet().cle("id").texte(dossier->id).cle("name").texte(dossier->nom);
    j.cle("parentId");
    if (dossier->relatif.empty()) j.nul();
    else j.texte(dossier->idParent);
    j.finObjet().cle("items").debutListe();
    for (const auto& e : *enfants) {
      // The relay lists what a direct listing shows: forms and other types without export
      // are left out, exported documents carry their export's extension and size 0.
      if (e.google != nullptr && e.google->mimeExport.empty()) continue;
      j.debutObjet().cle("folder").booleen(e.dossier).cle("id").texte(e.id).cle("mimeType").texte(e.mime);
      j.cle("modifiedTime").texte(e.modifie);
      j.cle("name").texte(e.google ? e.nom + std::string(e.google->extensionExport) : e.nom);
      j.cle("size").entier(e.dossier || e.google ? 0 : e.taille).finObjet();
    }
    j.finListe().finObjet();
    return reponseJSON(j);
  }

  Reponse morceauRelais(const std::string& idFichier, const std::string& texteDecalage) {
    const auto decalage = entierPositif(texteDecalage);
    if (!decalage) return erreurJSON(400, "position invalide");
    auto fichier = arbre.trouver(idFichier);
    if (!fichier) return erreurJSON(404, "fichier introuvable");
    if (fichier->dossier) return erreurJSON(400, "ce n'est pas un fichier");
    std::int64_t longueur;
    {
      std::lock_guard verrou(mu);
      longueur = reglages.morceau;
    }
    auto m = arbre.morceau(*fichier, *decalage, longueur);
    if (!m) return erreurJSON(fichier->google ? 400 : 500, m.error().texte());
    Reponse r = reponse(200, "application/octet-stream", std::move(m->octets));
    r.set("X-File-Size", std::to_string(m->total));
    return r;
  }

  // --- Drive side -------------------------------------------------------------------------

  Reponse fichierDrive(const std::string& id, const Cible& c) {
    const auto champs = parametre(c, "fields");
    const auto sel = champs ? selectionFichier(*champs) : Selection{{"kind", "id", "name", "mimeType"}};
    if (!sel) return erreurGoogle(400, "invalidParameter", "Invalid field selection " + *champs, "INVALID_ARGUMENT");
    auto e = arbre.trouver(id);
    if (!e) return googleIntrouvable(id);
    json::Ecrivain j;
    ecrireFichierDrive(j, *e, *sel);
    return reponseJSON(j);
  }

  Reponse listeDrive(const Cible& c, const Panne& panne) {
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
      auto n = entierPositif(*t);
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
      const auto numero = jeton.starts_with(kJetonSansFin) ? entierPositif(jeton.substr(kJetonSansFin.size())) : std::nullopt;
      suivant = std::string(kJetonSansFin) +
                (panne.jeton == Panne::Jeton::meme ? "" : std::to_string(numero.value_or(0) + 1));
      if (panne.pages == Panne::Pages::vides) entrees.clear();
    } else if (auto jeton = parametre(c, "pageToken"); jeton && !jeton->empty()) {
      const std::string suffixe = "." + dossier->id;
      auto n = jeton->starts_with("p") && jeton->ends_with(suffixe)
                   ? entierPositif(std::string_view(*jeton).substr(1, jeton->size() - 1 - suffixe.size()))
                   : std::nullopt;
      if (!n || *n > static_cast<std::int64_t>(entrees.size())) return googleValeurInvalide("pageToken", *jeton);
      debut = static_cast<std::size_t>(*n);
    }
    const std::size_t fin = std::min(entrees.size(), debut + static_cast<std::size_t>(taillePage));
    json::Ecrivain j;
    j.debutObjet();
    if (sel->haut.contient("kind")) j.cle("kind").texte("drive#fileList");
    if (sel->haut.contient("nextPageToken") && sansFin) j.cle("nextPageToken").texte(suivant);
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

  Reponse mediaDrive(const std::string& id, const Requete& req, bool sansPlage) {
    auto e = arbre.trouver(id);
    if (!e) return googleIntrouvable(id);
    if (e->dossier || e->google)
      return erreurGoogle(403, "fileNotDownloadable",
                          "Only files with binary content can be downloaded. Use Export with Docs Editors files.",
                          "PERMISSION_DENIED");
    Plage plage;
    if (auto it = req.find(http::field::range); it != req.end() && !sansPlage && e->taille > 0)
      plage = analyserPlage(vue(it->value()), e->taille);
    if (plage.genre == Plage::Genre::insatisfaisable) {
      Reponse r = erreurGoogle(416, "requestedRangeNotSatisfiable", "Request range not satisfiable");
      r.set(http::field::content_range, "bytes */" + std::to_string(e->taille));
      return r;
    }
    const bool partiel = plage.genre == Plage::Genre::valide;
    const std::int64_t debut = partiel ? plage.debut : 0;
    const std::int64_t longueur = partiel ? plage.fin - plage.debut + 1 : e->taille;
    auto octets = arbre.lire(*e, debut, longueur);
    if (!octets) return erreurGoogle(500, "backendError", octets.error().texte());
    Reponse r = reponse(partiel ? 206 : 200, e->mime, std::move(*octets));
    if (partiel)
      r.set(http::field::content_range, "bytes " + std::to_string(plage.debut) + "-" + std::to_string(plage.fin) + "/" +
                                            std::to_string(e->taille));
    return r;
  }

  Reponse exportDrive(const std::string& id, const Cible& c) {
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

  // --- The owner's phone ------------------------------------------------------------------

  Reponse pageHTML(int statut, std::string_view titre, std::string_view contenu, std::string_view script = "") {
    return reponse(statut, kTypeHTML, page(titre, contenu, script));
  }

  std::string carte(const VueDemande& d, bool avecPush) {
    std::string s = "<div class=\"carte demande\">";
    if (avecPush && d.notifiee) s += "<p><span class=\"push\">Notification push</span></p>";
    s += "<p class=\"doux\">Ordinateur</p><p><strong class=\"ordinateur\">" + echapperBalises(d.computer) + "</strong></p>";
    s += "<p class=\"doux\">Numéro affiché sur l'ordinateur</p><p class=\"code\">" + echapperBalises(d.code) + "</p>";
    if (d.etat == "attente") s += boutons(d.id);
    else if (d.etat == "approuve") s += "<p class=\"etat\">Demande approuvée.</p>";
    else if (d.etat == "refuse") s += "<p class=\"etat\">Demande refusée.</p>";
    else s += "<p class=\"etat\">Demande expirée.</p>";
    return s + "</div>";
  }

  Reponse telephone() {
    std::string contenu = "<h1>Demandes en attente</h1>", signature;
    const auto toutes = vues();
    bool aucune = true;
    for (auto it = toutes.rbegin(); it != toutes.rend(); ++it) {
      if (it->etat != "attente") continue;
      aucune = false;
      contenu += carte(*it, true);
    }
    for (const auto& d : toutes)
      if (d.etat == "attente") signature += d.id + (d.notifiee ? "!" : "") + ",";
    if (aucune) contenu += "<p class=\"doux\">Aucune demande en attente.</p>";
    // The page reloads itself only when the open requests change, never under a click.
    const std::string script =
        "const vue=" + json::texte(signature) +
        ";setInterval(async()=>{try{const r=await fetch('/demo/demandes',{cache:'no-store'});const d=await r.json();"
        "const s=d.filter(x=>x.etat==='attente').map(x=>x.id+(x.notifiee?'!':'')+',').join('');"
        "if(s!==vue)location.reload();}catch(e){}},2000);";
    return pageHTML(200, "Téléphone d'Ardevin", contenu, script);
  }

  Reponse pageDemande(const std::string& id) {
    for (const auto& d : vues())
      if (d.id == id) return pageHTML(200, "Demande d'accès", "<h1>Demande d'accès</h1>" + carte(d, false));
    return pageHTML(404, "Demande inconnue", "<h1>Demande inconnue</h1><p><a href=\"/telephone\">Voir les demandes</a></p>");
  }

  Reponse decision(const Requete& req) {
    const web::Parametres p(req.body());
    const std::string choix = p["choix"];
    if (choix != "approuver" && choix != "refuser") return pageHTML(400, "Choix inconnu", "<h1>Choix inconnu</h1>");
    const std::string id = p["id"];
    if (id.empty()) return pageHTML(404, "Demande inconnue", "<h1>Demande inconnue</h1>");
    auto fait = decider(id, choix == "approuver" ? Demande::Etat::approuve : Demande::Etat::refuse);
    const std::string retour = "<p><a href=\"/telephone\">Retour aux demandes</a></p>";
    if (!fait) return pageHTML(409, "Demande", "<h1>" + echapperBalises(fait.error().texte()) + "</h1>" + retour);
    const std::string texte = choix == "approuver" ? "Demande approuvée." : "Demande refusée.";
    return pageHTML(200, texte, "<h1 class=\"etat\">" + texte + "</h1>" + retour);
  }

  std::vector<VueDemande> vues() const {
    const Instant maintenant = horloge();
    std::lock_guard verrou(mu);
    std::vector<VueDemande> v;
    for (const auto& d : demandes) v.push_back({d.id, d.code, d.computer, etatDe(d, maintenant), d.notifiee});
    return v;
  }

  // --- Control routes ---------------------------------------------------------------------

  Reponse controle(const Requete& req, const Cible& c) {
    const std::string route = c.chemin.substr(6);
    const bool post = req.method() == http::verb::post;
    if (!post && route == "demandes") {
      json::Ecrivain j;
      j.debutListe();
      for (const auto& d : vues()) {
        j.debutObjet().cle("id").texte(d.id).cle("code").texte(d.code).cle("computer").texte(d.computer);
        j.cle("etat").texte(d.etat).cle("notifiee").booleen(d.notifiee).finObjet();
      }
      j.finListe();
      return reponseJSON(j);
    }
    if (!post && route == "journal") {
      std::deque<RequeteRecue> copie;
      {
        std::lock_guard verrou(mu);
        copie = journal;
      }
      json::Ecrivain j;
      j.debutListe();
      for (const auto& r : copie) {
        j.debutObjet().cle("route").texte(r.route).cle("methode").texte(r.methode).cle("cible").texte(r.cible);
        j.cle("entetes").debutListe();
        for (const auto& [nom, valeur] : r.entetes) j.debutListe().texte(nom).texte(valeur).finListe();
        j.finListe().cle("corps").texte(r.corps).cle("statut").entier(r.statut).finObjet();
      }
      j.finListe();
      return reponseJSON(j);
    }
    if (!post) return erreurJSON(404, "route de contrôle inconnue");
    auto corps = objetJSON(req.body());
    if (!corps) return erreurJSON(400, "requête invalide");
    if (route == "pannes") return controlePannes(*corps);
    if (route == "approuver" || route == "refuser") {
      auto id = texteDe(*corps, "id");
      if (!id) return erreurJSON(400, "requête invalide");
      auto fait = decider(*id, route == "approuver" ? Demande::Etat::approuve : Demande::Etat::refuse);
      if (!fait) return erreurJSON(409, fait.error().texte());
      json::Ecrivain j;
      j.debutObjet().cle("id").texte(*fait).finObjet();
      return reponseJSON(j);
    }
    if (route == "approuver-prochaine") {
      std::lock_guard verrou(mu);
      prochaineApprouvee = true;
    } else if (route == "reglages") {
      return controleReglages(*corps);
    } else if (route == "revoquer-sessions") {
      std::lock_guard verrou(mu);
      sessions.clear();
    } else if (route == "revoquer-google") {
      std::lock_guard verrou(mu);
      jetonsGoogle.clear();
    } else if (route == "reinitialiser") {
      std::lock_guard verrou(mu);
      pannes.clear();
      premierNote += journal.size();
      journal.clear();
    } else {
      return erreurJSON(404, "route de contrôle inconnue");
    }
    return ok();
  }

  Reponse controlePannes(const nlohmann::json& corps) {
    const auto nom = texteDe(corps, "route");
    const auto route = nom ? routeNommee(*nom) : std::nullopt;
    if (!route) return erreurJSON(400, "route inconnue");
    auto liste = corps.find("pannes");
    if (liste == corps.end() || !liste->is_array()) return erreurJSON(400, "\"pannes\" doit être une liste");
    std::vector<Panne> pannesLues;
    for (const auto& p : *liste) {
      if (!p.is_object()) return erreurJSON(400, "panne invalide");
      Panne panne;
      int effets = 0;
      const auto entier = [&](const char* cle) -> std::optional<std::int64_t> {
        auto it = p.find(cle);
        if (it == p.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
      };
      const auto vrai = [&](const char* cle) {
        auto it = p.find(cle);
        return it != p.end() && it->is_boolean() && it->get<bool>();
      };
      if (auto s = entier("statut")) {
        if (*s < 200 || *s > 599) return erreurJSON(400, "statut invalide");
        ++effets;
        panne.effet = Panne::Effet::statut;
        panne.statut = static_cast<int>(*s);
        auto corpsPanne = texteDe(p, "corps"), type = texteDe(p, "type");
        if (!corpsPanne || !type) return erreurJSON(400, "panne invalide");
        panne.corps = *corpsPanne;
        if (p.contains("type")) panne.type = *type;
      }
      if (vrai("coupure")) {
        ++effets;
        panne.effet = Panne::Effet::coupure;
        panne.octets = entier("octets").value_or(-1);
      }
      if (vrai("sansPlage")) {
        ++effets;
        panne.effet = Panne::Effet::sansPlage;
      }
      if (auto n = entier("rembourrage")) {
        ++effets;
        panne = Panne::rembourrage(*n, vrai("gzip") ? Panne::Compression::gzip : Panne::Compression::aucune);
      }
      if (auto pas = entier("goutteMs")) {
        ++effets;
        panne = Panne::goutte(std::chrono::milliseconds(*pas));
      }
      if (p.contains("pagesSansFin")) {
        const auto jeton = texteDe(p, "pagesSansFin");
        if (!jeton || (*jeton != "meme" && *jeton != "nouveau")) return erreurJSON(400, "panne invalide");
        ++effets;
        panne = Panne::pagesSansFin(*jeton == "meme" ? Panne::Jeton::meme : Panne::Jeton::nouveau,
                                    vrai("pagesVides") ? Panne::Pages::vides : Panne::Pages::pleines);
      }
      if (auto noms = p.find("noms"); noms != p.end()) {
        if (!noms->is_array()) return erreurJSON(400, "panne invalide");
        std::vector<std::string> v;
        for (const auto& n : *noms) {
          if (!n.is_string()) return erreurJSON(400, "panne invalide");
          v.push_back(n.get<std::string>());
        }
        ++effets;
        panne = Panne::renommage(std::move(v));
      }
      panne.persistante = vrai("persistante");
      if (auto d = entier("delaiMs")) panne.delai = std::chrono::milliseconds(std::max<std::int64_t>(*d, 0));
      if (effets > 1) return erreurJSON(400, "une seule panne à la fois");
      pannesLues.push_back(std::move(panne));
    }
    std::lock_guard verrou(mu);
    for (auto& p : pannesLues) pannes[*route].push_back(std::move(p));
    return ok();
  }

  Reponse controleReglages(const nlohmann::json& corps) {
    Reglages r;
    {
      std::lock_guard verrou(mu);
      r = reglages;
    }
    for (const auto& [cle, valeur] : corps.items()) {
      if (valeur.is_boolean()) {
        const bool v = valeur.get<bool>();
        if (cle == "autoApprobation") r.approbation = v ? Approbation::automatique : Approbation::manuelle;
        else if (cle == "accesDirect") r.accesDirect = v ? AccesDirect::accorde : AccesDirect::refuse;
        else if (cle == "lienAvecCode") r.lien = v ? FormeLien::avecCode : FormeLien::simple;
        else return erreurJSON(400, "réglage inconnu : " + cle);
      } else if (valeur.is_number_integer()) {
        const auto v = valeur.get<std::int64_t>();
        if (cle == "dureeDemande") r.dureeDemande = std::chrono::seconds(v);
        else if (cle == "dureeSession") r.dureeSession = std::chrono::seconds(v);
        else if (cle == "dureeGoogle") r.dureeGoogle = std::chrono::seconds(v);
        else if (cle == "morceau" && v >= 1) r.morceau = v;
        else if (cle == "pageMax" && v >= 1) r.pageMax = v;
        else return erreurJSON(400, "réglage invalide : " + cle);
      } else {
        return erreurJSON(400, "réglage invalide : " + cle);
      }
    }
    std::lock_guard verrou(mu);
    reglages = r;
    return ok();
  }
};

ServeurDemo::ServeurDemo(std::unique_ptr<Interne> interne) : interne_(std::move(interne)) {}

Resultat<std::unique_ptr<ServeurDemo>> ServeurDemo::demarrer(std::string dossier, unsigned short port, Reglages reglages,
                                                             Horloge horloge) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dossier, ec)) return echoue("dossier introuvable : " + dossier);
  reglages.morceau = std::max<std::int64_t>(reglages.morceau, 1);
  reglages.pageMax = std::max<std::int64_t>(reglages.pageMax, 1);
  auto ecouteur = web::Ecouteur::ouvrir("127.0.0.1", port);
  if (!ecouteur) return echoue(ecouteur.error());
  auto interne = std::make_unique<Interne>(std::move(dossier), reglages, std::move(horloge));
  interne->url = "http://" + (*ecouteur)->adresse();
  Interne* in = interne.get();
  interne->ecouteur = ecouteur->get();
  interne->serveur =
      std::make_unique<web::ServeurEnFond>(std::move(*ecouteur), [in](const Requete& r) { return in->traiter(r); });
  return std::unique_ptr<ServeurDemo>(new ServeurDemo(std::move(interne)));
}

ServeurDemo::~ServeurDemo() {
  // The sockets are shut first, so that a reply woken from its delay finds its connection gone
  // instead of being sent.
  interne_->ecouteur->arreter();
  {
    std::lock_guard verrou(interne_->mu);
    interne_->arret = true;
  }
  interne_->reveil.notify_all();
  interne_->serveur.reset();
}

std::string ServeurDemo::url() const { return interne_->url; }
unsigned short ServeurDemo::port() const { return interne_->ecouteur->port(); }
std::string ServeurDemo::urlGoogle() const { return interne_->url + "/drive/v3/files"; }
std::string ServeurDemo::idDe(std::string_view relatif) const { return Arbre::idDe(relatif); }

Reglages ServeurDemo::reglages() const {
  std::lock_guard verrou(interne_->mu);
  return interne_->reglages;
}

void ServeurDemo::fixerReglages(const Reglages& reglages) {
  std::lock_guard verrou(interne_->mu);
  interne_->reglages = reglages;
  interne_->reglages.morceau = std::max<std::int64_t>(reglages.morceau, 1);
  interne_->reglages.pageMax = std::max<std::int64_t>(reglages.pageMax, 1);
}

void ServeurDemo::ajouterPannes(Route route, std::vector<Panne> pannes) {
  std::lock_guard verrou(interne_->mu);
  for (auto& p : pannes) interne_->pannes[route].push_back(std::move(p));
}

void ServeurDemo::viderPannes() {
  std::lock_guard verrou(interne_->mu);
  interne_->pannes.clear();
}

std::vector<VueDemande> ServeurDemo::demandes() const { return interne_->vues(); }

Resultat<std::string> ServeurDemo::approuver(std::string_view id) {
  return interne_->decider(id, Interne::Demande::Etat::approuve);
}

Resultat<std::string> ServeurDemo::refuser(std::string_view id) {
  return interne_->decider(id, Interne::Demande::Etat::refuse);
}

void ServeurDemo::approuverProchaine() {
  std::lock_guard verrou(interne_->mu);
  interne_->prochaineApprouvee = true;
}

void ServeurDemo::revoquerSessions() {
  std::lock_guard verrou(interne_->mu);
  interne_->sessions.clear();
}

void ServeurDemo::revoquerGoogle() {
  std::lock_guard verrou(interne_->mu);
  interne_->jetonsGoogle.clear();
}

std::vector<RequeteRecue> ServeurDemo::journal() const {
  std::lock_guard verrou(interne_->mu);
  return {interne_->journal.begin(), interne_->journal.end()};
}

void ServeurDemo::viderJournal() {
  std::lock_guard verrou(interne_->mu);
  interne_->premierNote += interne_->journal.size();
  interne_->journal.clear();
}

}  // namespace ardev::demo
