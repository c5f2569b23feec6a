#pragma once
// Calls to the approval server: `requeteServeur`, the one way a request to it is formed, and
// `sessionAcceptee`, the one reading of its refusal of the session token, both used by
// `appelJSON` for every JSON exchange of its protocol and by the relay's chunk reads
// (drive/morceaux); `finSession` and the session-ended error.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commun/erreur.h"
#include "commun/etat.h"
#include "json/lecteur.h"
#include "plateforme/http.h"

namespace ardev {

inline constexpr std::string_view kUserAgent = "ardev.exe/1.5";

// The most bytes read of a reply of the server that is an object of a few fields (every action
// but the listing and the chunk), error objects included.
inline constexpr std::uint64_t kReponseJSONMax = 1u << 20;

enum class Authentification { sans, avec };

// A request body: an object of texts, written with its keys in ascending byte order.
using CorpsJSON = std::map<std::string, std::string>;

// Decodes a successful reply's body; empty when the body is read and dropped.
using DecodeurReponse = std::function<Statut(std::string_view corps)>;

// A request `methode` to `valeurs.baseServeur` + `chemin` (the caller has escaped the query
// values), with "User-Agent: ardev.exe/1.5" and, for an authenticated call, first
// "Authorization: Bearer <jetonSession>", the token read under the state lock and sent even
// when empty (the server then refuses it with 401, which is the caller's answer). No body and
// no ceiling: the caller adds what its exchange needs.
RequeteHTTP requeteServeur(Contexte& ctx, std::string_view methode, std::string_view chemin, Authentification auth);

// What a reply says of the session: a 401 to an authenticated call means the server no longer
// knows the token, so the session ends (`finSession`) and the result is `errSessionTerminee`
// itself; any other reply, or an unauthenticated call, leaves the session as it is.
Statut sessionAcceptee(Contexte& ctx, const ReponseHTTP& reponse, Authentification auth);

// One exchange with the approval server, on a request from `requeteServeur` with
// "Content-Type: application/json". Takes the state lock only to read `jetonSession`
// (authenticated calls) and inside `finSession` (a 401 on an authenticated call); never while
// sending. The reply's body is read up to `corpsMax` bytes; one that goes on past it counts as
// no body at all (so the decoder's error, or "erreur serveur (%d)"), never as its first part.
// Errors: "pas de connexion Internet ou serveur injoignable", the server's "error" text,
// "erreur serveur (%d)", the text of the client's refusal of the URL or of a header, or the
// decoder's text. After a 401 on an authenticated call, the error keeps the server's text and
// is also `errSessionTerminee` (`Erreur::est`).
Statut appelJSON(Contexte& ctx, std::string_view methode, std::string_view chemin, const CorpsJSON* corps,
                 const DecodeurReponse& decodeur, Authentification auth, std::uint64_t corpsMax = kReponseJSONMax);

// The same, decoding a successful reply into `reponse` (lenient decoding, json/lecteur.h).
template <class T>
Statut appelJSON(Contexte& ctx, std::string_view methode, std::string_view chemin, const CorpsJSON* corps, T& reponse,
                 Authentification auth, std::uint64_t corpsMax = kReponseJSONMax) {
  return appelJSON(
      ctx, methode, chemin, corps, [&reponse](std::string_view b) { return json::decoder(b, reponse); }, auth,
      corpsMax);
}

// The "error" text of a server error object ({"error": text}); empty when the body is not one.
std::string texteErreurServeur(std::string_view corps);

// Ends the session: under the state lock, empties `jetonSession` and sets `expiresAt` to 0.
void finSession(Contexte& ctx);

// "session terminée : faites valider à nouveau par Ardevin", one value for the whole run,
// recognised with `Erreur::est` also when wrapped.
const Erreur& errSessionTerminee();

}  // namespace ardev
