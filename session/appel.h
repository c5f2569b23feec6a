#pragma once
// Calls to the approval server: `appelJSON` for every exchange of its protocol, `finSession`
// when the server refuses the session token, and the session-ended error.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/etat.h"
#include "json/lecteur.h"
#include "plateforme/erreur.h"

namespace ardev {

inline constexpr std::string_view kUserAgent = "ardev.exe/1.5";

enum class Authentification { sans, avec };

// A request body: an object of texts, written with its keys in ascending byte order.
using CorpsJSON = std::map<std::string, std::string>;

// Decodes a successful reply's body; empty when the body is read and dropped.
using DecodeurReponse = std::function<Statut(std::string_view corps)>;

// One exchange with the approval server at `valeurs.baseServeur` + `chemin` (the caller has
// escaped the query values). Takes the state lock only to read `jetonSession` (authenticated
// calls) and inside `finSession` (a 401 on an authenticated call); never while sending.
// Errors: "pas de connexion Internet ou serveur injoignable", the server's "error" text,
// "erreur serveur (%d)", the text of the client's refusal of the URL or of a header, or the
// decoder's text.
Statut appelJSON(Contexte& ctx, std::string_view methode, std::string_view chemin,
                 const CorpsJSON* corps, const DecodeurReponse& decodeur, Authentification auth);

// The same, decoding a successful reply into `reponse` (lenient decoding, json/lecteur.h).
template <class T>
Statut appelJSON(Contexte& ctx, std::string_view methode, std::string_view chemin,
                 const CorpsJSON* corps, T& reponse, Authentification auth) {
  return appelJSON(ctx, methode, chemin, corps,
                   [&reponse](std::string_view b) { return json::decoder(b, reponse); }, auth);
}

// The "error" text of a server error object ({"error": text}); empty when the body is not one.
std::string texteErreurServeur(std::string_view corps);

// Ends the session: under the state lock, empties `jetonSession` and sets `expiresAt` to 0.
void finSession(Contexte& ctx);

// "session terminée : faites valider à nouveau par Ardevin", one value for the whole run,
// recognised with `Erreur::est` also when wrapped.
const Erreur& errSessionTerminee();

// Escapes a query component: ASCII letters, digits and "-_.~" stay, a space becomes "+",
// every other byte becomes "%XX" (uppercase).
std::string echapperRequete(std::string_view valeur);

}  // namespace ardev
