#pragma once
// The demo server's inner record and the reply helpers its parts share. Each part defines its
// members of `ServeurDemo::Interne` in a file of its own: the core (serveur_demo.cpp: routing,
// start and stop), the approval side and the phone pages (approbation.cpp), the relay
// (relais.cpp), the Drive side (drive.cpp) and the control side with scripted faults and the
// journal (controle.cpp), and the plain files under /statique/ (statique.cpp). Private to demo/.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // before asio: Boost 1.74 needs it under C++23 with GCC 12
#include <variant>
#include <vector>

#include "demo/arbre.h"
#include "demo/plage.h"
#include "demo/serveur_demo.h"
#include "json/ecrivain.h"
#include "web/serveur_http.h"

namespace ardev::demo {

namespace http = boost::beast::http;
using web::Reponse;
using web::Requete;

inline constexpr std::string_view kTypeJSON = "application/json";
inline constexpr std::string_view kTypeHTML = "text/html; charset=utf-8";

// --- Reply forms (reponses.cpp) ------------------------------------------------------------

// `corps` of `type` (empty: no Content-Type), never cached; 204 and 304 carry no body.
Reponse reponse(int statut, std::string_view type, std::string corps);
Reponse reponseJSON(json::Ecrivain& j, int statut = 200);
// {"error": texte}
Reponse erreurJSON(int statut, std::string_view texte);
// {"ok":true}
Reponse ok();
// What a Drive refusal names beside its reason.
struct DetailRefus {
  std::string_view sujet;  // put in the reason's message where it names something: a file's id
                           // (notFound), a field (invalidParameter), a parameter's value
  std::string_view lieu;   // its "location" (a parameter's name) instead of the reason's own
  int statut = 0;          // its status instead of the reason's own (0: the reason's)
};
// Drive's refusal for `raison` in the form Google's APIs give it, {"error":{"code",
// "message","errors":[{"message","domain","reason"[,"location","locationType"]}][,"status"]}},
// with the status, domain ("global", or "usageLimits" for quotas and rate limits), message,
// location and status name Drive gives with it: authError 401, notFound 404 ("File not found:
// <id>."), rateLimitExceeded and userRateLimitExceeded 403 (or 429), backendError 500 (or
// 502, 503, 504), downloadQuotaExceeded, cannotDownloadAbusiveFile, cannotDownloadFile,
// cannotExportFile, fileNotDownloadable, fileNotExportable and exportSizeLimitExceeded 403,
// badRequest, invalid, invalidParameter and required 400, requestedRangeNotSatisfiable 416,
// httpMethodNotAllowed 405, among others (`raisonDriveConnue`). A reason not known is given as
// its own message, with status 400 unless `detail` says another.
Reponse refusDrive(std::string_view raison, const DetailRefus& detail = {});
bool raisonDriveConnue(std::string_view raison);

// A reply of `statut` and `type` whose body, `longueur` bytes of `fichier` from `debut`, is sent
// from the file as the connection takes it.
web::Envoi envoiFichier(int statut, std::string_view type, FichierLu fichier, std::int64_t debut,
                        std::int64_t longueur);
// Scripted faults that reshape how a body sent from a file goes out (see Panne::Effet); a reply
// whose body is in memory is left as it is. `reinitialiserApres`: once the bytes the server
// sends of it are out (all, or those a cut keeps), the connection is reset. `annoncer`: Content-Length says `annonce`
// bytes, the whole body follows. `egoutter`: the body goes `morceau` bytes at a time, `attendre`
// called with `pas` between them.
void reinitialiserApres(web::Envoi& e);
void annoncer(web::Envoi& e, std::int64_t annonce);
void egoutter(web::Envoi& e, std::int64_t morceau, std::chrono::milliseconds pas,
              std::function<void(std::chrono::milliseconds)> attendre);
// Faults of hostile servers, for bodies in memory as for those sent from a file. `rembourrer`:
// `espaces` spaces after the body, the whole gzip-compressed with `compression` (a body from a
// file is then read into memory). `egoutterSansFin`: the body then spaces without end, announced
// with their whole length, one byte after each call of `attendre` with `pas`.
void rembourrer(web::Envoi& e, std::uint64_t espaces, Panne::Compression compression);
void egoutterSansFin(web::Envoi& e, std::chrono::milliseconds pas,
                     std::function<void(std::chrono::milliseconds)> attendre);
// The names a fault gives the items of a listing, in order.
void renommer(std::vector<Entree>& entrees, const Panne& panne);
// A download of `fichier`: the part its "Range" header asks for (206 with Content-Range), or the
// whole file (200) without one, with an unreadable one, with `sansPlage` or for an empty file.
// For a range that cannot be satisfied, none: the caller answers 416 in its own form.
std::optional<web::Envoi> envoiTelechargement(const Requete& req, std::string_view type, FichierLu fichier,
                                              bool sansPlage);

// --- Request pieces (reponses.cpp) ---------------------------------------------------------

std::string_view vue(boost::beast::string_view s);
// 2n lowercase hexadecimal digits from the system's secure source.
std::string aleatoireHex(std::size_t n);
// The token of "Authorization: Bearer <token>" (scheme in any case); empty without one.
std::string jetonPorteur(const Requete& req);

// A JSON body that must be an object (an empty body is {}); none otherwise.
std::optional<nlohmann::json> objetJSON(const std::string& corps);
// A string member: "" when missing or null, none when of another type.
std::optional<std::string> texteDe(const nlohmann::json& o, const char* cle);

struct Cible {
  std::string chemin;
  std::string requete;  // without its "?"
};
Cible decouper(std::string_view cible);

// --- The record ------------------------------------------------------------------------------

struct ServeurDemo::Interne {
  struct Demande {
    std::string id, secret, code, computer;
    Instant expire;  // the end of its offer
    enum class Etat { attente, approuve, refuse } etat = Etat::attente;
    bool notifiee = false;
    std::string jeton;  // once approved
    std::int64_t expiresAt = 0;
  };

  Interne(std::string dossier, Reglages r, Horloge h);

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
  Compteurs compteurs;

  web::Ecouteur* ecouteur = nullptr;            // owned by `serveur`
  std::unique_ptr<web::ServeurEnFond> serveur;  // last: stopped first

  // --- Core (serveur_demo.cpp) ---
  web::Envoi traiter(const Requete& req);
  static std::optional<Route> routeDe(const Cible& c);
  web::Envoi servir(std::optional<Route> route, const Requete& req, const Cible& c, const Panne& panne);

  // --- Approval and the owner's phone (approbation.cpp) ---
  // Called with `mu` held.
  std::string etatDe(const Demande& d, const Instant& maintenant) const;
  // Called with `mu` held.
  void approuverSous(Demande& d, const Instant& maintenant);
  Resultat<std::string> decider(std::string_view id, Demande::Etat etat);
  std::vector<VueDemande> vues() const;
  Reponse creer(const Requete& req);
  // The request a tb-poll or tb-notify body names, checked against its secret: an index into
  // `demandes`, or the error reply. Called without `mu`; takes it.
  std::variant<std::size_t, Reponse> demandeAuthentifiee(const Requete& req);
  Reponse sonder(const Requete& req);
  Reponse notifier(const Requete& req);
  Reponse telephone();
  Reponse pageDemande(const std::string& id);
  Reponse decision(const Requete& req);

  // --- Relay (relais.cpp) ---
  bool sessionValide(std::string_view jeton);
  Reponse jetonGoogle();
  Reponse listeRelais(const std::string& idDossier, const Panne& panne);
  web::Envoi morceauRelais(const std::string& idFichier, const std::string& texteDecalage);

  // --- Drive (drive.cpp) ---
  // A request on a Drive route: its method and token checked, then files.get, files.list,
  // media or export.
  web::Envoi servirDrive(Route route, const Requete& req, const Cible& c, const Panne& panne);
  bool googleValide(std::string_view jeton);
  Reponse fichierDrive(const std::string& id, const Cible& c);
  Reponse listeDrive(const Cible& c, const Panne& panne);
  web::Envoi mediaDrive(const std::string& id, const Requete& req, bool sansPlage);
  Reponse exportDrive(const std::string& id, const Cible& c);

  // --- Plain files (statique.cpp) ---
  // GET and HEAD of /statique/...: a HEAD gets the head of the GET.
  web::Envoi statique(const Requete& req, const Cible& c, bool sansPlage);
  web::Envoi servirStatique(const Requete& req, const Cible& c, bool sansPlage);
  Reponse indexDossier(const Entree& dossier);

  // --- Faults, journal and control routes (controle.cpp) ---
  // The first fault queued on the route that is for this request (Panne::pour), taken off
  // unless it is kept for every request.
  Panne prendrePanne(std::optional<Route> route, const Requete& req);
  // The reply made for a fault: its scripted status, or the normal reply shaped by its effect.
  web::Envoi repondrePanne(const Panne& panne, std::optional<Route> route, const Requete& req, const Cible& c);
  // Real time, cut short when the server stops.
  void attendre(std::chrono::milliseconds delai);
  // Notes and counts a request on its arrival, with status 0 until `conclure` gives the one
  // answered; a listing counts as in progress until `conclure`. Returns its number.
  std::uint64_t noter(std::optional<Route> route, const Requete& req);
  void conclure(std::uint64_t numero, std::optional<Route> route, int statut);
  // Called with `mu` held.
  void viderCompteursSous();
  Reponse controle(const Requete& req, const Cible& c);
  Reponse controlePannes(const nlohmann::json& corps);
  Reponse controleReglages(const nlohmann::json& corps);
};

}  // namespace ardev::demo
