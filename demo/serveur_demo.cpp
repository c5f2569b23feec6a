// The demo server's core: route names, the dispatch of each request to its part (approval,
// relay, Drive, plain files, control), start and stop.

#include "demo/serveur_demo.h"

#include <filesystem>

#include "demo/interne.h"
#include "web/parametres.h"

namespace ardev::demo {

namespace {

constexpr std::string_view kErreurSession = "session inconnue ou expirée";

Panne effetSur(Panne::Effet effet, std::int64_t octets) {
  Panne p;
  p.effet = effet;
  p.octets = octets;
  return p;
}

constexpr std::pair<Route, std::string_view> kNomsRoutes[] = {
    {Route::tbCreate, "tb-create"},       {Route::tbPoll, "tb-poll"},       {Route::tbNotify, "tb-notify"},
    {Route::tbToken, "tb-token"},         {Route::tbList, "tb-list"},       {Route::tbChunk, "tb-chunk"},
    {Route::driveGet, "drive-get"},       {Route::driveList, "drive-list"}, {Route::driveMedia, "drive-media"},
    {Route::driveExport, "drive-export"}, {Route::statique, "statique"},
};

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

Panne Panne::erreur(int statut, std::string corps, std::string type, EntetesHTTP entetes) {
  Panne p;
  p.effet = Effet::statut;
  p.statut = statut;
  p.corps = std::move(corps);
  p.type = std::move(type);
  p.entetes = std::move(entetes);
  return p;
}
Panne Panne::google(std::string raison, int statut, std::optional<std::chrono::seconds> apres) {
  Panne p;
  p.effet = Effet::google;
  p.raison = std::move(raison);
  p.statut = statut;
  if (apres) p.entetes.emplace_back("Retry-After", std::to_string(apres->count()));
  return p;
}
Panne Panne::attente(std::chrono::milliseconds delai) {
  Panne p;
  p.delai = delai;
  return p;
}
Panne Panne::coupure(std::int64_t octets) { return effetSur(Effet::coupure, octets); }
Panne Panne::sansPlage() { return effetSur(Effet::sansPlage, -1); }
Panne Panne::reinitialisation(std::int64_t octets) { return effetSur(Effet::reinitialisation, octets); }
Panne Panne::excedent(std::int64_t octets) { return effetSur(Effet::excedent, octets); }
Panne Panne::goutte(std::int64_t octets, std::chrono::milliseconds pas) {
  Panne p = effetSur(Effet::goutte, octets);
  p.pas = pas;
  return p;
}
Panne Panne::plageDecalee(std::int64_t octets) { return effetSur(Effet::plageDecalee, octets); }
Panne Panne::totalFaux(std::int64_t octets) { return effetSur(Effet::totalFaux, octets); }
Panne Panne::visant(std::string texte) const {
  Panne p = *this;
  p.pour = std::move(texte);
  return p;
}
Panne Panne::rembourrage(std::int64_t octets, Compression compression) {
  Panne p = effetSur(Effet::rembourrage, std::max<std::int64_t>(octets, 0));
  p.compression = compression;
  return p;
}
Panne Panne::goutteSansFin(std::chrono::milliseconds pas) {
  Panne p = effetSur(Effet::goutteSansFin, -1);
  p.pas = std::max(pas, std::chrono::milliseconds(1));
  return p;
}
Panne Panne::pagesSansFin(Jeton jeton, Pages pages) {
  Panne p = effetSur(Effet::pagesSansFin, -1);
  p.jeton = jeton;
  p.pages = pages;
  return p;
}
Panne Panne::renommage(std::vector<std::string> noms) {
  Panne p = effetSur(Effet::noms, -1);
  p.noms = std::move(noms);
  return p;
}
Panne Panne::arbreSansFin() { return effetSur(Effet::arbreSansFin, -1); }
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

ServeurDemo::Interne::Interne(std::string dossier, Reglages r, Horloge h)
    : arbre(std::move(dossier)), horloge(std::move(h)), reglages(r) {
  if (!horloge) horloge = horlogeSysteme;
}

web::Envoi ServeurDemo::Interne::traiter(const Requete& req) {
  const Cible c = decouper(vue(req.target()));
  if (c.chemin.starts_with("/demo/")) return controle(req, c);
  const std::optional<Route> route = routeDe(c);
  // Concluded however the reply ends, so that one lost to an exception (which the HTTP server
  // answers 500) still ends its listing.
  struct Conclusion {
    Interne& in;
    std::uint64_t numero;
    std::optional<Route> route;
    int statut = 500;
    ~Conclusion() { in.conclure(numero, route, statut); }
  } conclusion{*this, noter(route, req), route};
  const Panne panne = prendrePanne(route, req);
  std::chrono::milliseconds delai;
  {
    std::lock_guard verrou(mu);
    delai = reglages.delai + panne.delai;
  }
  if (delai > std::chrono::milliseconds::zero()) attendre(delai);
  web::Envoi e = repondrePanne(panne, route, req, c);
  conclusion.statut = static_cast<int>(e.reponse.result_int());
  return e;
}

std::optional<Route> ServeurDemo::Interne::routeDe(const Cible& c) {
  if (c.chemin == "/api/session") return routeNommee(web::Parametres(c.requete)["action"]);
  if (c.chemin == "/statique" || c.chemin.starts_with("/statique/")) return Route::statique;
  constexpr std::string_view kFichiers = "/drive/v3/files";
  if (c.chemin == kFichiers) return Route::driveList;
  if (!c.chemin.starts_with(std::string(kFichiers) + "/")) return std::nullopt;
  if (c.chemin.ends_with("/export")) return Route::driveExport;
  return web::Parametres(c.requete)["alt"] == "media" ? Route::driveMedia : Route::driveGet;
}

web::Envoi ServeurDemo::Interne::servir(std::optional<Route> route, const Requete& req, const Cible& c,
                                        const Panne& panne) {
  const bool sansPlage = panne.effet == Panne::Effet::sansPlage;
  const bool post = req.method() == http::verb::post;
  if (c.chemin == "/api/session") {
    if (!route) return erreurJSON(400, "action inconnue");
    const bool attendPost = *route == Route::tbCreate || *route == Route::tbPoll || *route == Route::tbNotify;
    if (post != attendPost) return erreurJSON(405, "méthode non permise");
    switch (*route) {
      case Route::tbCreate:
        return creer(req);
      case Route::tbPoll:
        return sonder(req);
      case Route::tbNotify:
        return notifier(req);
      default:
        break;
    }
    const std::string jeton = jetonPorteur(req);
    if (!sessionValide(jeton)) return erreurJSON(401, kErreurSession);
    const web::Parametres p(c.requete);
    if (*route == Route::tbToken) return jetonGoogle();
    if (*route == Route::tbList) return listeRelais(p["folder"], panne);
    return morceauRelais(p["file"], p["offset"]);
  }
  if (route == Route::statique) return statique(req, c, sansPlage);
  if (route) return servirDrive(*route, req, c, panne);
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

ServeurDemo::ServeurDemo(std::unique_ptr<Interne> interne) : interne_(std::move(interne)) {}

Resultat<std::unique_ptr<ServeurDemo>> ServeurDemo::demarrer(std::string dossier, unsigned short port,
                                                             Reglages reglages, Horloge horloge) {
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
  // Replies wait on purpose (scripted delays), many at once: each request's work gets a thread.
  web::OptionsServeur options;
  options.filsActions = 0;
  interne->serveur = std::make_unique<web::ServeurEnFond>(
      std::move(*ecouteur),
      [in](const Requete& r) { return web::Envoi::plusTard([in, &r] { return in->traiter(r); }); }, options);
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

std::size_t ServeurDemo::pannesEnAttente(Route route) const {
  std::lock_guard verrou(interne_->mu);
  auto it = interne_->pannes.find(route);
  return it == interne_->pannes.end() ? 0 : it->second.size();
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

Compteurs ServeurDemo::compteurs() const {
  std::lock_guard verrou(interne_->mu);
  return interne_->compteurs;
}

void ServeurDemo::viderCompteurs() {
  std::lock_guard verrou(interne_->mu);
  interne_->viderCompteursSous();
}

}  // namespace ardev::demo
