#pragma once
// The demo approval server: a stand-in, on 127.0.0.1 only, for the owner's approval server and
// for Google Drive. It serves a local folder as the shared folder "DEPANNAGE". Used by the
// tests (in the same process through this class, or from other processes over HTTP), by
// `make demo` and by developers.
//
// Approval side, under "/api/session?action=" (JSON bodies and replies):
//   POST tb-create {"computer"}     -> {"id","secret","code","approveUrl","expiresInSeconds"}
//   POST tb-poll   {"id","secret"}  -> {"etat","token","expiresAt"}: "attente", "approuve"
//                                      (with the session token and its end in ms since the
//                                      epoch) or "expire" (also for a refused request);
//                                      a wrong secret gives 403, an unknown id 404
//   POST tb-notify {"id","secret"}  -> {"etat":"envoye"} the first time, {"etat":"deja"} after
//   GET  tb-token                   -> {"accessToken","expiresIn","folderId"}
//   GET  tb-list&folder=<id>        -> the folder listing (empty id: the shared folder)
//   GET  tb-chunk&file=<id>&offset=<n> -> up to `morceau` raw bytes from the offset, header
//                                      "X-File-Size"; an empty body at or beyond the end
// The last three need "Authorization: Bearer <session token>"; without a valid one they answer
// 401 {"error":"session inconnue ou expirée"}. Every error is an object {"error": text}.
//
// The owner's phone: "/approuver?id=<id>" shows one request (computer name, code, buttons
// "Approuver" and "Refuser"); "/telephone" lists the open requests, the pushed ones marked as
// push notifications. The buttons post to "/decision".
//
// Drive side, at `urlGoogle()` = url() + "/drive/v3/files", with "Authorization: Bearer
// <Google token from tb-token>" (otherwise 401 authError), in Drive v3's forms:
//   GET /<id>?fields=...                 files.get
//   GET ?q=...&orderBy=...&pageSize=N&pageToken=T&fields=...   files.list
//   GET /<id>?alt=media                  content; "Range: bytes=a-b" gives 206 + Content-Range
//   GET /<id>/export?mimeType=...        Google-native documents only
// Fields (default, as Drive's: kind,id,name,mimeType): kind, id, name, mimeType, parents, size
// (files of bytes only), modifiedTime, md5Checksum (files of bytes only), trashed, driveId (never
// given: the shared folder is in its owner's drive), exportLinks (documents that export),
// capabilities(canDownload), shortcutDetails(targetId,targetMimeType) (shortcuts); for files.list
// kind, nextPageToken, incompleteSearch and files(...); "a/b", "a(b,c)" and "*" as Drive reads
// them; an unknown field gives 400 invalidParameter. Queries and orders: demo/syntaxe_drive.h
// (without "trashed = false", trashed items are listed, as Drive does); a query it does not
// know, an unknown order, a pageSize outside 1..1000 or a page token of another query or order
// gives 400 invalid. Refusals (bodies as Google's, demo/interne.h `refusDrive`): notFound 404;
// alt=media of a folder, a Google-native item or a shortcut 403 fileNotDownloadable, of a file
// whose owner forbids its download 403 cannotDownloadFile; export of a file of bytes 403
// fileNotExportable, to a type the kind does not export (forms, sites, maps, shortcuts: none)
// 400 badRequest, of a forbidden document 403 cannotExportFile, of a stand-in of more than 10 MB
// 403 exportSizeLimitExceeded. Ids are stable per relative path. Google-native stand-ins are
// local files named *.gdoc, *.gsheet, *.gslides, *.gdraw, *.gform, *.gsite, *.gmap and
// *.gshortcut (its text the target's path): listed without that extension with the Google
// type, documents exported as real .docx, .xlsx, .pptx and .pdf files. Trash, forbidden
// downloads and checksums of their own come from the served folder's attributes file
// (demo/arbre.h). Through tb-list and tb-chunk the relay serves the exported form, named with
// its extension, leaves out what has no export and what is trashed, and refuses what Drive
// refuses to download or export.
//
// Plain files, under url() + "/statique/" and without authentication, for ordinary downloaders
// and for clients that walk HTTP directory listings (GET or HEAD; other methods give 405):
//   /statique/<path>       a file as it lies in the served folder (stand-ins included), path
//                          segments percent-encoded with "/" between them; Content-Length,
//                          "Accept-Ranges: bytes", Last-Modified; "Range: bytes=a-b", "a-" or
//                          "-n" gives 206 + Content-Range, 416 + "Content-Range: bytes */<size>"
//                          when no byte of it exists
//   /statique/<folder>/    an HTML index: one <a href="<name>"> per entry, the name one escaped
//                          segment, a folder's followed by "/", folders first; the folder's path
//                          without its final "/" redirects (301) to it
// Missing paths, paths through a link and "." or ".." segments give 404. These requests are
// journalled and counted under the route "statique", and take its scripted faults.
//
// Control routes for tests in other processes (JSON bodies, replies {"ok":true} unless said):
//   POST /demo/pannes      {"route":"tb-chunk","pannes":[P, ...]} appends faults to a route's
//                          queue; P is {"statut":503,"corps":"...","type":"text/html"}
//                          ("corps" default empty, "type" default application/json),
//                          {"google":"rateLimitExceeded"} (Drive's refusal for that reason:
//                          rateLimitExceeded, userRateLimitExceeded, backendError,
//                          downloadQuotaExceeded, cannotDownloadAbusiveFile, notFound, ...;
//                          optionally "statut": 429, ...), either of these two optionally with
//                          "retryAfter": seconds (a Retry-After header),
//                          {"delaiMs":200} (may be combined with the others), {"coupure":true}
//                          (optionally "octets": n, default half the body), {"sansPlage":true}
//                          (a download with "Range", media or statique, gets 200 and all),
//                          {"rembourrage":n} (optionally "gzip":true), {"goutteMs":n},
//                          {"pagesSansFin":"meme"|"nouveau"} (optionally "pagesVides":true),
//                          {"noms":[text, ...]} or {"arbreSansFin":true}; any of them with "persistante":true stays in
//                          its queue and is taken by every request on the route
//   POST /demo/approuver   {"id":"..."}  (no id: the latest waiting request) -> {"id":...}
//   POST /demo/refuser     {"id":"..."}  likewise
//   POST /demo/approuver-prochaine       the next tb-create is approved at once
//   POST /demo/reglages    any of {"autoApprobation":bool, "accesDirect":bool,
//                          "lienAvecCode":bool, "dureeDemande":s, "dureeSession":s,
//                          "dureeGoogle":s, "morceau":bytes, "pageMax":n, "delaiMs":ms,
//                          "marqueSession":text, "marqueGoogle":text}
//   POST /demo/revoquer-sessions, /demo/revoquer-google   every token issued so far refused
//   GET  /demo/demandes    [{"id","code","computer","etat","notifiee"}, ...] oldest first
//   GET  /demo/journal     [{"route","methode","cible","entetes":[[name,value],...],"corps",
//                          "statut"}, ...] every request outside /demo/ in order of arrival
//                          ("statut" 0 while its reply is being made)
//   GET  /demo/compteurs   {"listesEnCours":n,"listesMax":n,"requetes":{"<route>":n, ...}}:
//                          the listings (tb-list and drive-list; files.get of a folder is none)
//                          being answered now, the most answered at once, and the requests per
//                          route name (routes never asked left out), counted since the start or
//                          the last reset
//   POST /demo/vider-pannes   empties the fault queues only
//   POST /demo/reinitialiser  empties the fault queues and the journal, resets the counters
// Control routes are never journalled, never take faults and never wait.
//
// Every other request, once noted in the journal, first waits the setting `delai` (with a
// fault's own delay after it), then gets its reply made. The wait is cut short when the server
// stops, by which time its connections are shut: no reply reaches the client then.
//
// Threads: one per request being answered, none for an idle connection (web/serveur_http.h).
// The server's own lock guards its records only; it is never held while reading files,
// sleeping or writing to a socket. The bytes of
// files (media, tb-chunk pieces, statique) go from the disk to the socket by sendfile as the
// connection takes them, each reply at its own positions: a range is never read into memory.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreur.h"
#include "commun/temps.h"
#include "plateforme/http.h"

namespace ardev::demo {

// The routes whose replies can be scripted.
enum class Route {
  tbCreate,
  tbPoll,
  tbNotify,
  tbToken,
  tbList,
  tbChunk,
  driveGet,
  driveList,
  driveMedia,
  driveExport,
  statique,
};
// "tb-create", "tb-poll", "tb-notify", "tb-token", "tb-list", "tb-chunk", "drive-get",
// "drive-list", "drive-media", "drive-export", "statique".
std::string_view nomRoute(Route route);
std::optional<Route> routeNommee(std::string_view nom);

// One scripted fault, consumed by one request on its route: the first request that it is
// `pour`, in the order the faults were queued. The delay comes first, then the effect.
struct Panne {
  enum class Effet {
    aucun,      // the normal reply
    statut,     // `statut` with `corps` (of type `type`; empty: no Content-Type) and `entetes`
                // instead of the normal reply, before any check of the request
    google,     // Drive's refusal for `raison` (its body and status, or `statut` when not 0,
                // the file's id from the request's path in notFound's message) with
                // `entetes`, instead of the normal reply, before any check of the request
    coupure,    // the normal reply announced whole, cut after `octets` body bytes (-1: half),
                // then the connection is closed
    sansPlage,  // download with "Range" (media, statique): 200 and the whole file instead of 206
    // The effects below are scripted in-process only (ajouterPannes), not by /demo/pannes.
    // The next three shape bodies sent from a file (media, tb-chunk of a plain file,
    // statique); a body held in memory is only cut by reinitialisation, as by coupure.
    reinitialisation,  // as coupure, but the connection is reset (TCP RST) instead of closed
    excedent,          // the normal reply with a Content-Length of `octets` (-1: half the body),
                       // the whole body sent after it
    goutte,            // the normal reply, its body sent `octets` bytes at a time (-1: 1 KiB)
                       // with a pause of `pas` between them (real time, cut short when the
                       // server stops)
    plageDecalee,      // download with "Range": served as if the range began `octets` bytes
                       // later (-1: one byte), so the 206 and its Content-Range start there
    totalFaux,         // download with "Range": the 206's Content-Range gives a total `octets`
                       // bytes (-1: one byte) larger than the file's size
    // The effects below show a client a hostile server; each may also be scripted by
    // /demo/pannes.
    rembourrage,    // the normal reply with `octets` spaces after its body, the whole of it
                    // gzip-compressed (Content-Encoding "gzip") with `compression`
    goutteSansFin,  // the normal reply followed by spaces without end, announced with its whole
                    // length and sent one byte after each pause of `pas` until the client leaves
    pagesSansFin,   // files.list: every page names a next page, the same token again or a new
                    // one each time (`jeton`); its files are the folder's first page, or none
                    // with `pages`
    noms,           // listings (tb-list, drive-list): the items' names become those of `noms`,
                    // in the listing's order
    arbreSansFin,   // tb-list: the folder listed holds one folder more, made up ("<its id>-1",
                    // "niveau 1"); a made-up folder "<id>-<n>" holds the file "fichier <n>.txt"
                    // and the folder "<id>-<n+1>", "niveau <n+1>", so that a tree listed with
                    // this fault kept (toujours) never ends
  };
  enum class Compression { aucune, gzip };
  enum class Jeton { meme, nouveau };
  enum class Pages { pleines, vides };

  Effet effet = Effet::aucun;
  int statut = 0;      // 200 to 599; 204 and 304 are sent without a body
  std::string raison;  // google: "rateLimitExceeded", "backendError", ...
  std::string corps;
  std::string type = "application/json";
  EntetesHTTP entetes;  // added to a `statut` or `google` reply ("Retry-After", ...)
  std::int64_t octets = -1;
  std::chrono::milliseconds delai{0};  // real time, cut short when the server stops
  std::chrono::milliseconds pas{0};    // goutte, goutteSansFin: the pause between two pieces
  Compression compression = Compression::aucune;
  Jeton jeton = Jeton::meme;
  Pages pages = Pages::pleines;
  std::vector<std::string> noms;
  bool persistante = false;  // never consumed: every request on the route that it is for takes
                             // it until the queues are emptied
  // The requests it is for: those whose target (path and query), or one of whose header
  // values, holds this text ("offset=3145728", "bytes=8388608-"); empty: any request.
  std::string pour;

  static Panne erreur(int statut, std::string corps = "", std::string type = "application/json",
                      EntetesHTTP entetes = {});
  // Drive's refusal for `raison` (one of those /demo/pannes takes), with its own status or
  // `statut`, and "Retry-After: <seconds>" when `apres` is given.
  static Panne google(std::string raison, int statut = 0, std::optional<std::chrono::seconds> apres = std::nullopt);
  static Panne attente(std::chrono::milliseconds delai);
  static Panne coupure(std::int64_t octets = -1);
  static Panne sansPlage();
  static Panne reinitialisation(std::int64_t octets = -1);
  static Panne excedent(std::int64_t octets = -1);
  static Panne goutte(std::int64_t octets, std::chrono::milliseconds pas);
  static Panne plageDecalee(std::int64_t octets = -1);
  static Panne totalFaux(std::int64_t octets = -1);
  static Panne rembourrage(std::int64_t octets, Compression compression = Compression::aucune);
  static Panne goutteSansFin(std::chrono::milliseconds pas);
  static Panne pagesSansFin(Jeton jeton, Pages pages = Pages::pleines);
  static Panne renommage(std::vector<std::string> noms);
  static Panne arbreSansFin();
  // This fault, for the requests that hold `texte` only.
  Panne visant(std::string texte) const;
  // The same fault, kept in its queue for every request on its route.
  Panne toujours() const;
};

enum class Approbation { manuelle, automatique };  // automatique: every request approved at once
enum class AccesDirect { accorde, refuse };        // refuse: tb-token gives an empty accessToken
enum class FormeLien { simple, avecCode };         // avecCode: approveUrl also has "&code=<code>"

struct Reglages {
  Approbation approbation = Approbation::manuelle;
  AccesDirect accesDirect = AccesDirect::accorde;
  FormeLien lien = FormeLien::simple;
  std::chrono::seconds dureeDemande{300};   // "expiresInSeconds" of a new request
  std::chrono::seconds dureeSession{3600};  // session token lifetime, from the approval
  std::chrono::seconds dureeGoogle{3600};   // "expiresIn" of a Google token
  std::int64_t morceau = 3 << 20;           // bytes per tb-chunk reply (at least 1)
  std::int64_t pageMax = 1000;              // most entries per files.list page (at least 1)
  std::chrono::milliseconds delai{0};       // real time waited by every request outside /demo/
  // Put before the random digits of every session token, and of every Google token, issued
  // from now on, so that a run can be searched for the tokens wherever they turn up. Letters
  // and digits only; empty: the random digits alone.
  std::string marqueSession;
  std::string marqueGoogle;

  bool operator==(const Reglages&) const = default;
};

// One request received outside /demo/, as it came.
struct RequeteRecue {
  std::string route;  // a route name (nomRoute) or empty for other paths (phone pages, ...)
  std::string methode;
  std::string cible;  // path and query, undecoded
  EntetesHTTP entetes;
  std::string corps;
  int statut = 0;  // the status answered; 0 while the reply is being made
};

// What the server has counted since its start or the last reset. A listing is in progress from
// its arrival to its reply, its delays included.
struct Compteurs {
  std::int64_t listesEnCours = 0;          // tb-list and drive-list requests being answered now
  std::int64_t listesMax = 0;              // the most of them answered at once
  std::map<Route, std::int64_t> requetes;  // requests per route; routes never asked are absent
};

// One approval request as the server sees it.
struct VueDemande {
  std::string id;
  std::string code;
  std::string computer;
  std::string etat;       // "attente", "approuve", "refuse", "expire"
  bool notifiee = false;  // pushed to the phone by tb-notify
};

// Where the server takes "now" from (wall clock for "expiresAt", monotonic for lifetimes).
// Default: the system's clocks. Tests may pass a fake platform's clock.
using Horloge = std::function<Instant()>;
Instant horlogeSysteme();

class ServeurDemo {
 public:
  // Serves `dossier` as the shared folder on 127.0.0.1:`port` (0: the system chooses). Symbolic
  // links inside it are never followed. The error carries the system's text.
  static Resultat<std::unique_ptr<ServeurDemo>> demarrer(std::string dossier, unsigned short port = 0,
                                                         Reglages reglages = {}, Horloge horloge = {});
  // Stops serving: delayed replies are cut short, open connections end, threads are joined.
  ~ServeurDemo();
  ServeurDemo(const ServeurDemo&) = delete;
  ServeurDemo& operator=(const ServeurDemo&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>", no trailing "/"
  unsigned short port() const;
  std::string urlGoogle() const;  // url() + "/drive/v3/files"
  // The stable Drive id of a path relative to the served folder ("" for the shared folder,
  // "Pilotes/Son & Vidéo.zip" with "/" between components, the local name with its extension).
  std::string idDe(std::string_view relatif) const;
  std::string idRacine() const { return idDe(""); }

  Reglages reglages() const;
  void fixerReglages(const Reglages& reglages);

  // Appends faults to a route's queue; `viderPannes` empties every queue.
  void ajouterPannes(Route route, std::vector<Panne> pannes);
  void viderPannes();
  // How many faults wait on a route's queue, not yet taken by a request.
  std::size_t pannesEnAttente(Route route) const;

  // Every approval request made so far, oldest first.
  std::vector<VueDemande> demandes() const;
  // Approves or refuses a waiting request (empty id: the latest waiting one). Errors: no such
  // request, or it is no longer waiting. Returns the id.
  Resultat<std::string> approuver(std::string_view id = "");
  Resultat<std::string> refuser(std::string_view id = "");
  // The next tb-create creates a request that is already approved.
  void approuverProchaine();
  // Every session token, or every Google token, issued so far is refused from now on.
  void revoquerSessions();
  void revoquerGoogle();

  // The requests received outside /demo/, in order of arrival (at most the latest 50,000).
  std::vector<RequeteRecue> journal() const;
  void viderJournal();

  Compteurs compteurs() const;
  // Counts afresh: no request counted, the most listings at once those in progress now.
  void viderCompteurs();

 private:
  struct Interne;
  explicit ServeurDemo(std::unique_ptr<Interne> interne);
  std::unique_ptr<Interne> interne_;
};

// Writes the sample shared folder used by `make demo` into `dossier` (created when missing):
// nested folders, tools of a few MiB, one file of more than 200 MiB, names with accents,
// spaces, an ampersand and characters Windows refuses, a stand-in of each Google-native kind,
// a Google document of 12 MB (too large to export), shortcuts to a file and to a folder, a file
// whose owner forbids its download, one whose md5Checksum is not that of its bytes, one in the
// trash, and an empty folder. The contents are deterministic.
Statut ecrireEchantillon(const std::string& dossier);

}  // namespace ardev::demo
