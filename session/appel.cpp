#include "session/appel.h"

#include <string>
#include <utility>

#include "json/ecrivain.h"
#include "plateforme/http.h"

namespace ardev {

namespace {

// The body of an error reply (status 300 or above) when the server has a message for the user.
struct objetErreur {
  std::string Error;
  void champsJSON(json::Champs& c) { c("error", Error); }
};

}  // namespace

std::string texteErreurServeur(std::string_view corps) {
  objetErreur o;
  // A body that is not an error object (HTML page, broken JSON, "error" of another type)
  // carries no text for the user.
  if (!json::decoder(corps, o)) return "";
  return std::move(o.Error);
}

RequeteHTTP requeteServeur(Contexte& ctx, std::string_view methode, std::string_view chemin, Authentification auth) {
  RequeteHTTP requete;
  requete.methode = std::string(methode);
  requete.url = ctx.valeurs.baseServeur + std::string(chemin);
  if (auth == Authentification::avec) {
    std::string jeton = ctx.etat.sous([](ChampsEtat& e) { return e.jetonSession; });
    requete.entetes.emplace_back("Authorization", "Bearer " + jeton);
  }
  requete.entetes.emplace_back("User-Agent", std::string(kUserAgent));
  return requete;
}

Statut sessionAcceptee(Contexte& ctx, const ReponseHTTP& reponse, Authentification auth) {
  if (reponse.statut != 401 || auth != Authentification::avec) return {};
  finSession(ctx);
  return echoue(errSessionTerminee());
}

Statut appelJSON(Contexte& ctx, std::string_view methode, std::string_view chemin, const CorpsJSON* corps,
                 const DecodeurReponse& decodeur, Authentification auth, std::uint64_t corpsMax) {
  RequeteHTTP requete = requeteServeur(ctx, methode, chemin, auth);
  requete.plafond = plafondFixe(corpsMax);
  if (corps != nullptr) requete.corps = json::table(*corps);
  // The server reads every exchange as JSON, so even a bodiless GET says so.
  requete.entetes.emplace_back("Content-Type", "application/json");

  auto reponse = ctx.http.envoyer(requete);
  if (!reponse) {
    // A request that could not be formed was never sent: its own text says why.
    if (reponse.error().type != EchecHTTP::pasDeReponse) return echoue(reponse.error().texte);
    return echoue("pas de connexion Internet ou serveur injoignable");
  }
  // A body cut off while it was read is used as far as it came (corpsComplet is not looked at):
  // the decoder or the error object then decides. A body past the ceiling is another matter:
  // its first part may well decode (an object followed by endless white space), and must not.
  const ReponseHTTP& r = *reponse;
  const std::string_view lu = r.corpsTropLong ? std::string_view() : std::string_view(r.corps);

  const Statut session = sessionAcceptee(ctx, r, auth);

  if (r.statut < 300) {
    if (decodeur) return decodeur(lu);
    return {};
  }
  std::string texte = texteErreurServeur(lu);
  if (texte.empty()) texte = "erreur serveur (" + std::to_string(r.statut) + ")";
  // The user reads what the server said; the callers still know the session is over.
  if (!session) return echoue(Erreur::envelopper(std::move(texte), session.error()));
  return echoue(std::move(texte));
}

void finSession(Contexte& ctx) {
  ctx.etat.sous([](ChampsEtat& e) {
    e.jetonSession.clear();
    e.expiresAt = 0;
  });
}

const Erreur& errSessionTerminee() {
  // One value for the whole run: the copy engine recognises it by identity.
  static const Erreur erreur("session terminée : faites valider à nouveau par Ardevin");
  return erreur;
}

}  // namespace ardev
