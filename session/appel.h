#pragma once
// Calls to the approval server: `appelJSON` for every exchange of its protocol, `finSession`
// when the server refuses the session token, and the session-ended error.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commun/etat.h"
#include "json/lecteur.h"
#include "commun/erreur.h"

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

// One exchange with the approval server at `valeurs.baseServeur` + `chemin` (the caller has
// escaped the query values). Takes the state lock only to read `jetonSession` (authenticated
// calls) and inside `finSession` (a 401 on an authenticated call); never while sending.
// The reply's body is read up to `corpsMax` bytes; one that goes on past it counts as no body
// at all (so the decoder's error, or "erreur serveur (%d)"), never as its first part.
// Errors: "pas de connexion Internet ou serveur injoignable", the server's "error" text,
// "erreur serveur (%d)", the text of the client's refusal of the URL or of a header, or the
// decoder's text.
Statut appelJSON(Contexte& ctx, std::string_view methode, std::string_view chemin,
                 const CorpsJSON* corps, const DecodeurReponse& decodeur, Authentification auth,
                 std::uint64_t corpsMax = kReponseJSONMax);

// The same, decoding a successful reply into `reponse` (lenient decoding, json/lecteur.h).
template <class T>
Statut appelJSON(Contexte& ctx, std::string_view methode, std::string_view chemin,
                 const CorpsJSON* corps, T& reponse, Authentification auth,
                 std::uint64_t corpsMax = kReponseJSONMax) {
  return appelJSON(ctx, methode, chemin, corps,
                   [&reponse](std::string_view b) { return json::decoder(b, reponse); }, auth, corpsMax);
}

// The "error" text of a server error object ({"error": text}); empty when the body is not one.
std::string texteErreurServeur(std::string_view corps);

// Ends the session: under the state lock, empties `jetonSession` and sets `expiresAt` to 0.
void finSession(Contexte& ctx);

// "session terminée : faites valider à nouveau par Ardevin", one value for the whole run,
// recognised with `Erreur::est` also when wrapped.
const Erreur& errSessionTerminee();

}  // namespace ardev
