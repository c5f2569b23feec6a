#pragma once
// The local web front: the one route of the loopback server (every path below
// "/" + prefixeAleatoire + "/"), the two page files, the Origin check, the dispatch of the local
// API's actions by exact name, and the four actions the front carries out itself.
//
// Reply forms (every reply of the server has one of them):
//   page file    200, Content-Type of the file, Cache-Control "no-store", the file's bytes
//   JSON reply   200, "application/json", Cache-Control "no-store", the value then "\n"
//   JSON error   400, "application/json", Cache-Control "no-store", {"error":...} then "\n"
//   listing      200, "application/json" only, the text as it is
//   not found    404, "text/plain; charset=utf-8", X-Content-Type-Options "nosniff",
//                "404 page not found\n"
//   refused      403, no header of the front's own, empty body
//   redirect     301, Location: the clean path (query kept)
// The front keeps no state of its own.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/etat.h"
#include "web/api.h"
#include "web/serveur_http.h"

namespace ardev::web {

// The local API's actions by exact name (whole, case-sensitive).
using TableActions = std::map<std::string, Action, std::less<>>;

// The table of every action of the program, built in one place (web/api.cpp); an action that
// is not in it answers like an unknown name.
const TableActions& tableActions();

// Handles one request of the local server, whatever its method: prefix routing, redirects to
// the clean path, page files, the Origin check, then the action found by its name. Runs on the
// connection's thread; several may run at once. Takes the state lock only inside the actions.
Reponse traiter(Contexte& ctx, const Requete& requete);

// The handler of the local server (`traiter` bound to `ctx`, which must outlive the server).
Gestionnaire gestionnaireFront(Contexte& ctx);

// The HTTP reply of an action's result, in its form (JSON reply, JSON error or listing).
Reponse versHTTP(unsigned version, const ReponseApi& reponse);

// --- The four actions the front carries out itself ---------------------------------------

// "etat": sets `dernierContact` to now, then replies with the state, in one hold of the state
// lock (the task records and letters are copied under it and encoded after its release).
ReponseApi actionEtat(Contexte& ctx, const Parametres& p);

// "ouvrir": opens "path" with the shell when it names a mapped drive letter (compared under the
// state lock, ignoring case and trailing backslashes; the drive's root is opened) or lies in
// the download folder. Errors: "chemin refusé", or the shell's text. The shell is called with
// the lock released.
ReponseApi actionOuvrir(Contexte& ctx, const Parametres& p);

// "dossier": creates the download folder when needed and opens it; always the
// acknowledgement. Takes no lock.
ReponseApi actionDossier(Contexte& ctx, const Parametres& p);

// "quitter": replies with the acknowledgement and starts the quit activity on a thread of its
// own; the download folder is deleted only when "nettoyer" is exactly "1". Takes no lock.
ReponseApi actionQuitter(Contexte& ctx, const Parametres& p);

}  // namespace ardev::web
