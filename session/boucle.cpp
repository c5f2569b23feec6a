#include "session/boucle.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "json/lecteur.h"
#include "plateforme/plateforme.h"
#include "session/appel.h"
#include "session/demande.h"

namespace ardev {

namespace {

using namespace std::chrono_literals;

constexpr Duree kPauseSession = 3s;
constexpr Duree kPauseEchecCreation = 5s;
constexpr Duree kPauseApresPoll = 2s;
constexpr std::int64_t kMargeDemandeS = 5;
// A request's lifetime as the server gives it, bounded so that turning it into nanoseconds on
// the monotonic reading cannot overflow (a century is far beyond any real request).
constexpr std::int64_t kDureeDemandeMaxS = 100LL * 365 * 24 * 3600;

constexpr std::string_view kCheminCreation = "/api/session?action=tb-create";
constexpr std::string_view kCheminPoll = "/api/session?action=tb-poll";
constexpr std::string_view kCheminNotification = "/api/session?action=tb-notify";

struct reponsePoll {
  std::string Etat;            // "etat": only "approuve" and "expire" mean something
  std::string Token;           // "token": the session bearer token
  std::int64_t ExpiresAt = 0;  // "expiresAt": end of the session, ms since the Unix epoch
  void champsJSON(json::Champs& c) {
    c("etat", Etat);
    c("token", Token);
    c("expiresAt", ExpiresAt);
  }
};

struct reponseNotification {
  std::string Etat;  // "etat": relayed to the page as it comes
  void champsJSON(json::Champs& c) { c("etat", Etat); }
};

CorpsJSON identite(const demande& d) { return {{"id", d.ID}, {"secret", d.Secret}}; }

Instant finOffre(const Instant& creation, std::int64_t expiresS) {
  const std::int64_t s = std::clamp(expiresS, -kDureeDemandeMaxS, kDureeDemandeMaxS) - kMargeDemandeS;
  return creation.plus(std::chrono::seconds(s));
}

// "tb-create"; the new request once it is published, or none after a failure (already noted).
std::shared_ptr<const demande> creerDemande(Contexte& ctx) {
  auto nouvelle = std::make_shared<demande>();
  const CorpsJSON corps{{"computer", ctx.valeurs.nomOrdinateur}};
  const Statut s = appelJSON(ctx, "POST", kCheminCreation, &corps, *nouvelle, Authentification::sans);
  if (!s) {
    ctx.etat.sous([&](ChampsEtat& e) {
      e.erreur = s.error().texte();
      e.demande = nullptr;
    });
    return nullptr;
  }
  // The offer's margin counts from the moment the server answered.
  const Instant expire = finOffre(ctx.plateforme.maintenant(), nouvelle->Expires);
  std::shared_ptr<const demande> publiee = std::move(nouvelle);
  ctx.etat.sous([&](ChampsEtat& e) {
    e.erreur.clear();
    e.demande = publiee;
    e.notifie.clear();
    e.demandeExpire = expire;
  });
  return publiee;
}

void sonderDemande(Contexte& ctx, const demande& d) {
  reponsePoll r;
  const CorpsJSON corps = identite(d);
  const Statut s = appelJSON(ctx, "POST", kCheminPoll, &corps, r, Authentification::sans);
  ctx.etat.sous([&](ChampsEtat& e) {
    if (!s) {
      e.erreur = s.error().texte();
    } else if (r.Etat == "approuve") {
      // Stored as given: an empty token or a past end leaves the session invalid, and the next
      // pass starts over with a new request.
      e.jetonSession = r.Token;
      e.expiresAt = r.ExpiresAt;
      e.demande = nullptr;
      e.erreur.clear();
    } else if (r.Etat == "expire") {
      e.demande = nullptr;
    } else {
      e.erreur.clear();
    }
  });
}

}  // namespace

void passeDemande(Contexte& ctx) {
  const Instant maintenant = ctx.plateforme.maintenant();
  struct lecture {
    bool sessionValide;
    std::shared_ptr<const ardev::demande> offerte;
    Instant demandeExpire;
  };
  const lecture l = ctx.etat.sous([&](ChampsEtat& e) {
    const bool valide = !e.jetonSession.empty() && e.expiresAt > maintenant.murMs;
    if (!valide) e.jetonSession.clear();
    return lecture{valide, e.demande, e.demandeExpire};
  });

  if (l.sessionValide) {
    ctx.plateforme.dormir(kPauseSession);
    return;
  }

  std::shared_ptr<const demande> d = l.offerte;
  if (!d || apres(maintenant, l.demandeExpire)) {
    d = creerDemande(ctx);
    if (!d) {
      ctx.plateforme.dormir(kPauseEchecCreation);
      return;
    }
  }

  sonderDemande(ctx, *d);
  ctx.plateforme.dormir(kPauseApresPoll);
}

void boucleDemande(Contexte& ctx) {
  for (;;) passeDemande(ctx);
}

Resultat<std::string> notifierDemande(Contexte& ctx) {
  const auto d = ctx.etat.sous([](ChampsEtat& e) { return e.demande; });
  if (!d) return echoue("demande en préparation, réessayez dans un instant");

  reponseNotification r;
  const CorpsJSON corps = identite(*d);
  if (auto s = appelJSON(ctx, "POST", kCheminNotification, &corps, r, Authentification::sans); !s)
    return echoue(s.error());

  ctx.etat.sous([&](ChampsEtat& e) { e.notifie = r.Etat; });
  return std::move(r.Etat);
}

}  // namespace ardev
