// Approval-server calls and the approval loop over real loopback HTTP against the demo server:
// the real libcurl client, with the fake platform's clock for the loop's pauses and for the
// server's idea of "now", so that nothing waits for real time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commun/texte.h"
#include "demo/serveur_demo.h"
#include "session/appel.h"
#include "session/boucle.h"
#include "session/demande.h"
#include "tests/banc_demo.h"

namespace ardev {
namespace {

using namespace std::chrono_literals;
using demo::Panne;
using demo::Route;

std::optional<std::string> entete(const demo::RequeteRecue& r, std::string_view nom) {
  for (const auto& [n, v] : r.entetes)
    if (egauxSansCasse(n, nom)) return v;
  return std::nullopt;
}

class SessionDemo : public test::BancDemo {
 protected:
  void SetUp() override {
    BancDemo::SetUp();
    demarrerServeur({}, [this] { return plateforme_.maintenant(); });
  }

  ChampsEtat lire() {
    return etat_.sous([](ChampsEtat& e) { return e; });
  }
  Statut jetonGoogle() {
    return appelJSON(*ctx_, "GET", "/api/session?action=tb-token", nullptr, nullptr, Authentification::avec);
  }
};

TEST_F(SessionDemo, EntetesTelsQueRecus) {
  const CorpsJSON corps{{"computer", "PC <Atelier> & Cie"}};
  demande d;
  ASSERT_TRUE(appelJSON(*ctx_, "POST", "/api/session?action=tb-create", &corps, d, Authentification::sans));
  EXPECT_FALSE(d.ID.empty());
  EXPECT_EQ(d.Expires, 300);

  const Statut s = jetonGoogle();  // not connected: an empty token
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().texte(), "session inconnue ou expirée");

  const auto j = serveur_->journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].methode, "POST");
  EXPECT_EQ(j[0].cible, "/api/session?action=tb-create");
  EXPECT_EQ(j[0].corps, R"({"computer":"PC \u003cAtelier\u003e \u0026 Cie"})");
  EXPECT_EQ(entete(j[0], "Content-Type"), "application/json");
  EXPECT_EQ(entete(j[0], "User-Agent"), "ardev.exe/1.5");
  EXPECT_EQ(entete(j[0], "Authorization"), std::nullopt);
  EXPECT_EQ(serveur_->demandes().at(0).computer, "PC <Atelier> & Cie");

  EXPECT_EQ(j[1].methode, "GET");
  EXPECT_EQ(j[1].corps, "");
  EXPECT_EQ(entete(j[1], "Content-Type"), "application/json") << "also on a bodiless GET";
  EXPECT_EQ(entete(j[1], "User-Agent"), "ardev.exe/1.5");
  const auto auth = entete(j[1], "Authorization");
  ASSERT_TRUE(auth.has_value()) << "sent even without a session";
  EXPECT_TRUE(auth->starts_with("Bearer")) << *auth;
  EXPECT_EQ(auth->find_first_not_of(' ', 6), std::string::npos) << "with an empty token: " << *auth;
}

TEST_F(SessionDemo, Refus401ScriptesSelonLAuthentification) {
  etat_.sous([](ChampsEtat& e) {
    e.jetonSession = "jeton";
    e.expiresAt = 4102444800000;
  });
  // tb-poll is not authenticated: its 401 leaves the session alone.
  serveur_->ajouterPannes(Route::tbPoll, {Panne::erreur(401, R"({"error":"demande refusée"})")});
  const CorpsJSON corps{{"id", "x"}, {"secret", "y"}};
  Statut s = appelJSON(*ctx_, "POST", "/api/session?action=tb-poll", &corps, nullptr, Authentification::sans);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().texte(), "demande refusée");
  EXPECT_EQ(lire().jetonSession, "jeton");

  serveur_->ajouterPannes(Route::tbToken, {Panne::erreur(401)});
  s = jetonGoogle();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().texte(), "erreur serveur (401)");
  EXPECT_EQ(lire().jetonSession, "");
  EXPECT_EQ(lire().expiresAt, 0);
}

TEST_F(SessionDemo, CorpsNonJSONEtCorpsCoupes) {
  struct Cas {
    const char* nom;
    Route route;
    Panne panne;
    std::string erreur;  // empty: the decoder's error, whatever its wording
  };
  const Cas cas[] = {
      {"200 HTML page", Route::tbCreate, Panne::erreur(200, "<html>ok</html>", "text/html"), ""},
      {"502 HTML page", Route::tbCreate, Panne::erreur(502, "<html>Bad Gateway</html>", "text/html"),
       "erreur serveur (502)"},
      {"reply cut inside its JSON", Route::tbCreate, Panne::coupure(), ""},
      // A poll with a wrong secret is refused with an error object, here cut in half.
      {"error object cut", Route::tbPoll, Panne::coupure(), "erreur serveur (403)"},
  };
  const CorpsJSON creation{{"computer", "PC-TEST"}};
  demande existante;
  ASSERT_TRUE(appelJSON(*ctx_, "POST", "/api/session?action=tb-create", &creation, existante, Authentification::sans));
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    serveur_->ajouterPannes(c.route, {c.panne});
    demande d;
    Statut s;
    if (c.route == Route::tbCreate) {
      s = appelJSON(*ctx_, "POST", "/api/session?action=tb-create", &creation, d, Authentification::sans);
    } else {
      const CorpsJSON corps{{"id", existante.ID}, {"secret", "faux"}};
      s = appelJSON(*ctx_, "POST", "/api/session?action=tb-poll", &corps, nullptr, Authentification::sans);
    }
    ASSERT_FALSE(s);
    if (c.erreur.empty()) {
      EXPECT_TRUE(s.error().texte().starts_with("réponse illisible")) << s.error().texte();
    } else {
      EXPECT_EQ(s.error().texte(), c.erreur);
    }
  }
}

TEST_F(SessionDemo, SansServeurEtURLIllisible) {
  const std::string base = serveur_->url();
  serveur_.reset();  // the port is closed now
  ctx_->valeurs.baseServeur = base;
  Statut s = jetonGoogle();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().texte(), "pas de connexion Internet ou serveur injoignable");

  ctx_->valeurs.baseServeur = "http://127.0.0.1:99999";
  const auto direct = http_->envoyer(RequeteHTTP{"GET", ctx_->valeurs.baseServeur + "/api/session", {}, {}});
  ASSERT_FALSE(direct);
  ASSERT_EQ(direct.error().type, EchecHTTP::urlInvalide);
  s = jetonGoogle();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().texte(), direct.error().texte) << "the URL parser's own text";
}

TEST_F(SessionDemo, BoucleDApprobationDeBoutEnBout) {
  passeDemande(*ctx_);
  ChampsEtat e = lire();
  ASSERT_NE(e.demande, nullptr) << e.erreur;
  EXPECT_EQ(e.erreur, "");
  EXPECT_EQ(routes(), (std::vector<std::string>{"tb-create", "tb-poll"}));

  EXPECT_EQ(notifierDemande(*ctx_), "envoye");
  EXPECT_EQ(notifierDemande(*ctx_), "deja");
  EXPECT_EQ(lire().notifie, "deja");
  EXPECT_TRUE(serveur_->demandes().at(0).notifiee);

  ASSERT_TRUE(serveur_->approuver(e.demande->ID));
  passeDemande(*ctx_);
  e = lire();
  EXPECT_FALSE(e.jetonSession.empty());
  EXPECT_GT(e.expiresAt, plateforme_.maintenant().murMs);
  EXPECT_EQ(e.demande, nullptr);
  EXPECT_TRUE(jetonGoogle()) << "the stored token opens the authenticated actions";

  serveur_->revoquerSessions();
  EXPECT_FALSE(jetonGoogle());
  EXPECT_EQ(lire().jetonSession, "") << "the refused token ended the session";

  serveur_->viderJournal();
  passeDemande(*ctx_);
  EXPECT_EQ(routes(), (std::vector<std::string>{"tb-create", "tb-poll"}));
  e = lire();
  ASSERT_NE(e.demande, nullptr);
  EXPECT_EQ(e.notifie, "");
}

}  // namespace
}  // namespace ardev
