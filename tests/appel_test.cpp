#include "session/appel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "session/demande.h"
#include "tests/faux_drive.h"

namespace ardev {
namespace {

using test::Banc;
using test::entete;
using test::reponse;

// A reply record of the kind the callers decode into.
struct reponseEtat {
  std::string Etat;
  std::int64_t ExpiresAt = 0;
  void champsJSON(json::Champs& c) {
    c("etat", Etat);
    c("expiresAt", ExpiresAt);
  }
};

std::string texteDecodeur(std::string_view corps) {
  reponseEtat r;
  auto s = json::decoder(corps, r);
  return s ? "" : s.error().texte();
}

TEST(AppelJSON, RequetePostAvecCorpsOrdonneEtEchappe) {
  Banc b;
  b.http.script = [](const RequeteHTTP&) { return reponse(200, "{}"); };
  const CorpsJSON corps{{"secret", "a<b>&c"}, {"id", "x\"y"}, {"Z", "é"}};
  ASSERT_TRUE(appelJSON(b.ctx, "POST", "/api/session?action=tb-poll", &corps, nullptr, Authentification::sans));

  const auto rs = b.http.requetes();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].methode, "POST");
  EXPECT_EQ(rs[0].url, "https://serveur.test/api/session?action=tb-poll");
  ASSERT_TRUE(rs[0].corps.has_value());
  EXPECT_EQ(*rs[0].corps, R"({"Z":"é","id":"x\"y","secret":"a\u003cb\u003e\u0026c"})");
  EXPECT_EQ(entete(rs[0], "Content-Type"), "application/json");
  EXPECT_EQ(entete(rs[0], "User-Agent"), "ardev.exe/1.5");
  EXPECT_EQ(entete(rs[0], "Authorization"), std::nullopt) << "not an authenticated call";
}

TEST(AppelJSON, EntetesDUnGetSansCorps) {
  struct Cas {
    const char* nom;
    std::optional<std::string> jeton;  // none: not connected
    std::string authorization;
  };
  const Cas cas[] = {
      {"connected", "jeton-session", "Bearer jeton-session"},
      {"not connected: the header still goes, with an empty token", std::nullopt, "Bearer "},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    if (c.jeton) test::connecter(b, *c.jeton);
    b.http.script = [](const RequeteHTTP&) { return reponse(200, "{}"); };
    ASSERT_TRUE(appelJSON(b.ctx, "GET", "/api/session?action=tb-token", nullptr, nullptr, Authentification::avec));
    const auto rs = b.http.requetes();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].methode, "GET");
    EXPECT_FALSE(rs[0].corps.has_value());
    EXPECT_EQ(entete(rs[0], "Content-Type"), "application/json");
    EXPECT_EQ(entete(rs[0], "User-Agent"), "ardev.exe/1.5");
    EXPECT_EQ(entete(rs[0], "Authorization"), c.authorization);
  }
}

TEST(AppelJSON, SuccesDecodeLaReponse) {
  Banc b;
  b.http.script = [](const RequeteHTTP&) { return reponse(201, R"({"ETAT":"approuve","expiresAt":42,"autre":[1]})"); };
  reponseEtat r;
  ASSERT_TRUE(appelJSON(b.ctx, "POST", "/x", nullptr, r, Authentification::sans));
  EXPECT_EQ(r.Etat, "approuve") << "keys match without regard to case; unknown keys are ignored";
  EXPECT_EQ(r.ExpiresAt, 42);
}

TEST(AppelJSON, TableDesIssues) {
  struct Cas {
    const char* nom;
    test::Reponse reponse;
    bool avecValeur;                    // a reply value to decode into
    std::optional<std::string> erreur;  // none: success
  };
  const Cas cas[] = {
      {"403 with an error object", reponse(403, R"({"error":"accès refusé"})"), false, "accès refusé"},
      {"error key in capitals", reponse(409, R"({"Error":"déjà pris"})"), true, "déjà pris"},
      {"403 empty body", reponse(403), false, "erreur serveur (403)"},
      {"403 HTML page", reponse(403, "<html><body>Forbidden</body></html>"), false, "erreur serveur (403)"},
      {"403 empty error text", reponse(403, R"({"error":""})"), false, "erreur serveur (403)"},
      {"500 error of another type", reponse(500, R"({"error":5})"), false, "erreur serveur (500)"},
      {"502 error as JSON text", reponse(502, R"("panne")"), false, "erreur serveur (502)"},
      {"300 is already an error", reponse(300, R"({"error":"redirigé"})"), true, "redirigé"},
      {"299 is a success", reponse(299, R"({"etat":"ok"})"), true, std::nullopt},
      {"204 empty body, no reply value", reponse(204), false, std::nullopt},
      {"204 empty body, reply value", reponse(204), true, texteDecodeur("")},
      {"200 not JSON, no reply value", reponse(200, "<html>"), false, std::nullopt},
      {"200 not JSON, reply value", reponse(200, "<html>"), true, texteDecodeur("<html>")},
      {"200 wrong type", reponse(200, R"({"expiresAt":"demain"})"), true, texteDecodeur(R"({"expiresAt":"demain"})")},
      {"200 body cut inside the JSON", test::corpsCoupe(200, R"({"etat":"ap)"), true, texteDecodeur(R"({"etat":"ap)")},
      {"200 body cut after a whole value", test::corpsCoupe(200, R"({"etat":"ok"})"), true, std::nullopt},
      {"500 body cut inside the error object", test::corpsCoupe(500, R"({"error":"pan)"), false,
       "erreur serveur (500)"},
      {"unparseable URL", std::unexpected(ErreurHTTP{EchecHTTP::urlInvalide, "URL malformée : port"}), false,
       "URL malformée : port"},
      {"header refused by the client",
       std::unexpected(ErreurHTTP{EchecHTTP::requeteInvalide, "requête invalide : en-tête Authorization"}), false,
       "requête invalide : en-tête Authorization"},
      {"no server", test::sansReponse(), true, "pas de connexion Internet ou serveur injoignable"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    b.http.script = [&c](const RequeteHTTP&) { return c.reponse; };
    reponseEtat r;
    const Statut s = c.avecValeur ? appelJSON(b.ctx, "GET", "/x", nullptr, r, Authentification::sans)
                                  : appelJSON(b.ctx, "GET", "/x", nullptr, nullptr, Authentification::sans);
    if (c.erreur) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().texte(), *c.erreur);
    } else {
      EXPECT_TRUE(s) << s.error().texte();
    }
  }
}

// Replies past their ceiling: never their first part taken as the reply, whatever it holds.
TEST(AppelJSON, ReponsesAuDelaDuPlafond) {
  const std::string blancs(2 << 20, ' ');  // twice the ceiling of an object reply
  struct Cas {
    const char* nom;
    test::Reponse reponse;
    std::uint64_t corpsMax;  // 0: the default
    bool avecValeur;
    std::optional<std::string> erreur;  // none: success
  };
  const Cas cas[] = {
      {"an object and 2 MiB of white space", reponse(200, R"({"etat":"approuve"})" + blancs), 0, true,
       texteDecodeur("")},
      {"the same, nothing to decode", reponse(200, R"({"etat":"approuve"})" + blancs), 0, false, std::nullopt},
      {"an error object and 2 MiB of white space", reponse(403, R"({"error":"refusé"})" + blancs), 0, false,
       "erreur serveur (403)"},
      {"the same within a larger ceiling", reponse(200, R"({"etat":"approuve"})" + blancs), 4 << 20, true,
       std::nullopt},
      {"an object of exactly the ceiling",
       reponse(200, R"({"etat":"approuve"})" + std::string(kReponseJSONMax - 19, ' ')), 0, true, std::nullopt},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    b.http.script = [&c](const RequeteHTTP&) { return c.reponse; };
    reponseEtat r;
    const std::uint64_t corpsMax = c.corpsMax ? c.corpsMax : kReponseJSONMax;
    const Statut s = c.avecValeur ? appelJSON(b.ctx, "GET", "/x", nullptr, r, Authentification::sans, corpsMax)
                                  : appelJSON(b.ctx, "GET", "/x", nullptr, nullptr, Authentification::sans, corpsMax);
    if (c.erreur) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().texte(), *c.erreur);
    } else {
      ASSERT_TRUE(s) << s.error().texte();
      if (c.avecValeur) {
        EXPECT_EQ(r.Etat, "approuve");
      }
    }
    const auto rs = b.http.requetes();
    ASSERT_EQ(rs.size(), 1u);
    ASSERT_TRUE(rs[0].plafond);
    for (const int statut : {200, 401, 500}) EXPECT_EQ(rs[0].plafond(statut), corpsMax) << statut;
  }
  // Without a ceiling given, a call reads an object reply's worth.
  Banc b;
  ASSERT_FALSE(appelJSON(b.ctx, "GET", "/x", nullptr, nullptr, Authentification::sans));
  EXPECT_EQ(b.http.requetes().at(0).plafond(200), std::uint64_t{1} << 20);
}

TEST(AppelJSON, Refus401TermineLaSessionSeulementSurUnAppelAuthentifie) {
  struct Cas {
    const char* nom;
    int statut;
    Authentification auth;
    bool sessionTerminee;
  };
  const Cas cas[] = {
      {"401 authenticated", 401, Authentification::avec, true},
      {"401 not authenticated (tb-poll)", 401, Authentification::sans, false},
      {"403 authenticated", 403, Authentification::avec, false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    test::connecter(b);
    auto d = std::make_shared<const demande>(demande{"d1", "s1", "C1", "https://a.test/", 300});
    auto acces = test::accorder(b, "g", std::chrono::hours(1));
    b.etat.sous([&](ChampsEtat& e) {
      e.demande = d;
      e.erreur = "ancienne";
      e.notifie = "envoye";
    });
    b.http.script = [&c](const RequeteHTTP&) { return reponse(c.statut, R"({"error":"jeton refusé"})"); };

    const Statut s = appelJSON(b.ctx, "GET", "/api/session?action=tb-list&folder=r", nullptr, nullptr, c.auth);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().texte(), "jeton refusé") << "the server's own text in every case";

    b.etat.sous([&](ChampsEtat& e) {
      EXPECT_EQ(e.jetonSession.empty(), c.sessionTerminee);
      EXPECT_EQ(e.expiresAt, c.sessionTerminee ? 0 : 1798678800000);
      // Ending the session touches nothing else.
      EXPECT_EQ(e.demande, d);
      EXPECT_EQ(e.erreur, "ancienne");
      EXPECT_EQ(e.notifie, "envoye");
      EXPECT_EQ(e.accesCourant, acces);
    });
  }
}

TEST(AppelJSON, Refus401SansSessionEchoueAvecLeTexteDuServeur) {
  Banc b;
  b.http.script = [](const RequeteHTTP&) { return reponse(401); };
  const Statut s = appelJSON(b.ctx, "GET", "/api/session?action=tb-token", nullptr, nullptr, Authentification::avec);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().texte(), "erreur serveur (401)");
  b.etat.sous([](ChampsEtat& e) {
    EXPECT_EQ(e.jetonSession, "");
    EXPECT_EQ(e.expiresAt, 0);
  });
}

TEST(SessionTerminee, UneSeuleValeurReconnueMemeEnveloppee) {
  const Erreur& e = errSessionTerminee();
  EXPECT_EQ(e.texte(), "session terminée : faites valider à nouveau par Ardevin");
  EXPECT_TRUE(errSessionTerminee().est(e)) << "the same value on every call";
  EXPECT_TRUE(Erreur::envelopper("copie arrêtée", e).est(errSessionTerminee()));
  EXPECT_FALSE(Erreur(e.texte()).est(errSessionTerminee())) << "the same text is not the same error";
}

}  // namespace
}  // namespace ardev
