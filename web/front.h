#pragma once
// The local web front: the one route of the loopback server (every path below
// "/" + prefixeAleatoire + "/"), the two page files, the Origin check, the dispatch of the local
// API's actions by exact name (web/actions.h), where the four actions the front carries out
// itself are declared with the others.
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

#include <optional>
#include <string>
#include <string_view>

#include "commun/etat.h"
#include "web/api.h"
#include "web/serveur_http.h"

namespace ardev::web {

// Handles one request of the local server, whatever its method: prefix routing, redirects to
// the clean path, page files, the Origin check, then the action found by its name, all on the
// calling thread. Several may run at once. Takes the state lock only inside the actions.
Reponse traiter(Contexte& ctx, const Requete& requete);

// The handler of the local server (`traiter` bound to `ctx`, which must outlive the server):
// everything the request alone decides and the actions "etat" and "quitter" are answered on the
// server's I/O thread; every other action runs as the server's deferred work (Envoi::plusTard), so that it
// may wait on the network or the shell without holding up the others.
Gestionnaire gestionnaireFront(Contexte& ctx);

// The HTTP reply of an action's result, in its form (JSON reply, JSON error or listing).
Reponse versHTTP(unsigned version, const ReponseApi& reponse);

}  // namespace ardev::web
