#include "session/boucle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "session/appel.h"
#include "session/demande.h"
#include "tests/faux_drive.h"

namespace ardev {
namespace {

using namespace std::chrono_literals;
using test::Banc;
using test::reponse;

constexpr std::int64_t kMur0 = 1798675200000;  // the bench's wall clock at start

// The "tb-create" reply for request number n; `expires` none leaves the key out.
std::string demandeJSON(int n, std::optional<std::int64_t> expires = 300) {
  const std::string k = std::to_string(n);
  std::string s = R"({"id":"d)" + k + R"(","secret":"s)" + k + R"(","code":"C)" + k +
                  R"(","approveUrl":"https://a.test/ok?d=)" + k + R"(&x=1")";
  if (expires) s += R"(,"expiresInSeconds":)" + std::to_string(*expires);
  return s + "}";
}

std::string pollJSON(const std::string& etat, const std::string& token = "", std::int64_t expiresAt = 0) {
  return R"({"etat":")" + etat + R"(","token":")" + token + R"(","expiresAt":)" + std::to_string(expiresAt) + "}";
}

// An approval server scripted per action. Each call is also written to the platform's journal
// ("tb-create", "tb-poll", "tb-notify"), so the journal shows calls and pauses in their order.
// Handlers take the call's number (1 for the first of that action) and the request.
struct Serveur {
  using Gestion = std::function<test::Reponse(int, const RequeteHTTP&)>;
  Gestion creation = [](int n, const RequeteHTTP&) { return reponse(200, demandeJSON(n)); };
  Gestion poll = [](int, const RequeteHTTP&) { return reponse(200, pollJSON("attente")); };
  Gestion notification = [](int n, const RequeteHTTP&) {
    return reponse(200, R"({"etat":"envoye)" + std::to_string(n) + R"("})");
  };

  void brancher(Banc& b) {
    b.http.script = [this, &b](const RequeteHTTP& r) -> test::Reponse {
      for (auto [action, gestion, compteur] :
           {std::tuple{"tb-create", &creation, &nCreation}, std::tuple{"tb-poll", &poll, &nPoll},
            std::tuple{"tb-notify", &notification, &nNotification}}) {
        if (test::estAction(r, action)) {
          b.plateforme.noter(action);
          return (*gestion)(++*compteur, r);
        }
      }
      ADD_FAILURE() << "unexpected request " << r.url;
      return reponse(404);
    };
  }
  std::atomic<int> nCreation = 0, nPoll = 0, nNotification = 0;
};

// The journal's entries from `depuis` on.
std::vector<std::string> journalDepuis(const Banc& b, std::size_t depuis) {
  auto j = b.plateforme.journal();
  return {j.begin() + static_cast<std::ptrdiff_t>(std::min(depuis, j.size())), j.end()};
}

// Runs one pass and returns what it did, calls and pauses in order.
std::vector<std::string> passe(Banc& b) {
  const std::size_t avant = b.plateforme.journal().size();
  passeDemande(b.ctx);
  return journalDepuis(b, avant);
}

using Trace = std::vector<std::string>;

std::string texteDecodeur(std::string_view corps) {
  demande d;
  auto s = json::decoder(corps, d);
  return s ? "" : s.error().texte();
}

ChampsEtat lire(Banc& b) {
  return b.etat.sous([](ChampsEtat& e) { return e; });
}

TEST(BoucleDemande, PremierePasseCreeEtSondeSansAttendre) {
  Banc b;
  Serveur s;
  s.brancher(b);
  const Instant t0 = b.plateforme.maintenant();

  EXPECT_EQ(passe(b), (Trace{"tb-create", "tb-poll", "dormir 2000"}));

  const auto rs = b.http.requetes();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].methode, "POST");
  EXPECT_EQ(rs[0].url, "https://serveur.test/api/session?action=tb-create");
  EXPECT_EQ(rs[0].corps, R"({"computer":"PC-TEST"})");
  EXPECT_EQ(rs[1].url, "https://serveur.test/api/session?action=tb-poll");
  EXPECT_EQ(rs[1].corps, R"({"id":"d1","secret":"s1"})");
  for (const auto& r : rs) EXPECT_EQ(test::entete(r, "Authorization"), std::nullopt) << r.url;

  const ChampsEtat e = lire(b);
  ASSERT_NE(e.demande, nullptr);
  EXPECT_EQ(e.demande->Code, "C1");
  EXPECT_EQ(e.demande->ApproveURL, "https://a.test/ok?d=1&x=1");
  EXPECT_EQ(ecoule(t0, e.demandeExpire), 295s);
  EXPECT_EQ(e.erreur, "");
  EXPECT_EQ(e.jetonSession, "");
}

TEST(BoucleDemande, EchecDeCreationNoteLErreurSansDemandeEtReessaieApresCinqSecondes) {
  struct Cas {
    const char* nom;
    test::Reponse reponse;
    std::string erreur;
  };
  const Cas cas[] = {
      {"no server", test::sansReponse(), "pas de connexion Internet ou serveur injoignable"},
      {"server error", reponse(503, R"({"error":"maintenance"})"), "maintenance"},
      {"reply of the wrong type", reponse(200, R"({"id":7})"), texteDecodeur(R"({"id":7})")},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    Serveur s;
    s.creation = [&c](int n, const RequeteHTTP&) { return n == 1 ? c.reponse : reponse(200, demandeJSON(n)); };
    s.brancher(b);
    // An expired request is still on show until the new "tb-create" has answered.
    auto vieille = std::make_shared<const demande>(demande{"d0", "s0", "C0", "https://a.test/", 300});
    b.etat.sous([&](ChampsEtat& e) {
      e.demande = vieille;
      e.demandeExpire = b.plateforme.maintenant().plus(-1s);
      e.notifie = "envoye";
    });

    EXPECT_EQ(passe(b), (Trace{"tb-create", "dormir 5000"}));
    ChampsEtat e = lire(b);
    EXPECT_EQ(e.demande, nullptr);
    EXPECT_EQ(e.erreur, c.erreur);
    EXPECT_EQ(e.notifie, "envoye") << "only a successful tb-create empties it";

    EXPECT_EQ(passe(b), (Trace{"tb-create", "tb-poll", "dormir 2000"}));
    e = lire(b);
    ASSERT_NE(e.demande, nullptr);
    EXPECT_EQ(e.demande->ID, "d2");
    EXPECT_EQ(e.erreur, "");
    EXPECT_EQ(e.notifie, "");
  }
}

TEST(BoucleDemande, DemandeRemplaceePlusDe295sApresSaCreation) {
  struct Cas {
    Duree depuisCreation;  // when the second pass begins
    bool remplacee;
  };
  const Cas cas[] = {{2s, false}, {295s, false}, {295s + 1ns, true}, {400s, true}};
  for (const Cas& c : cas) {
    SCOPED_TRACE("pass at creation + " + std::to_string(c.depuisCreation.count()) + " ns");
    Banc b;
    Serveur s;
    // The server takes 10 s to answer the first tb-create: the margin counts from its answer.
    s.creation = [&b](int n, const RequeteHTTP&) {
      if (n == 1) b.plateforme.avancer(10s);
      return reponse(200, demandeJSON(n));
    };
    s.brancher(b);
    const Instant creation = b.plateforme.maintenant().plus(10s);
    passe(b);
    b.plateforme.avancer(c.depuisCreation - ecoule(creation, b.plateforme.maintenant()));

    const Trace attendue = c.remplacee ? Trace{"tb-create", "tb-poll", "dormir 2000"} : Trace{"tb-poll", "dormir 2000"};
    EXPECT_EQ(passe(b), attendue);
    EXPECT_EQ(lire(b).demande->ID, c.remplacee ? "d2" : "d1");
    EXPECT_EQ(b.http.requetes().back().corps,
              c.remplacee ? R"({"id":"d2","secret":"s2"})" : R"({"id":"d1","secret":"s1"})")
        << "the request polled is the one on offer";
  }
}

TEST(BoucleDemande, DureeDeDemandeCourteOuAbsente) {
  struct Cas {
    const char* nom;
    std::optional<std::int64_t> expires;
    bool renouveleeAuSecondPassage;  // the second pass begins 2 s after the creation
  };
  const Cas cas[] = {
      {"missing", std::nullopt, true}, {"0", 0, true}, {"negative", -60, true}, {"7 s", 7, false}, {"6 s", 6, true},
      {"huge", INT64_MAX, false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    Serveur s;
    s.creation = [&c](int n, const RequeteHTTP&) { return reponse(200, demandeJSON(n, c.expires)); };
    s.brancher(b);
    EXPECT_EQ(passe(b), (Trace{"tb-create", "tb-poll", "dormir 2000"}));
    const Trace attendue =
        c.renouveleeAuSecondPassage ? Trace{"tb-create", "tb-poll", "dormir 2000"} : Trace{"tb-poll", "dormir 2000"};
    EXPECT_EQ(passe(b), attendue);
    EXPECT_EQ(s.nPoll, 2) << "each request is polled once per pass";
  }
}

TEST(BoucleDemande, IssuesDuSondage) {
  struct Cas {
    const char* nom;
    test::Reponse reponse;
    bool demandeGardee;
    std::string erreur;  // after a first failed poll left "panne"
    std::string jeton;
  };
  const std::int64_t fin = kMur0 + 3'600'000;
  const Cas cas[] = {
      {"approuve", reponse(200, pollJSON("approuve", "jeton-1", fin)), false, "", "jeton-1"},
      {"expire leaves the error", reponse(200, pollJSON("expire")), false, "panne", ""},
      {"waiting", reponse(200, pollJSON("attente")), true, "", ""},
      {"Approuve (capital) is waiting", reponse(200, pollJSON("Approuve", "jeton-1", fin)), true, "", ""},
      {"approuve with a trailing space is waiting", reponse(200, pollJSON("approuve ", "jeton-1", fin)), true, "", ""},
      {"EXPIRE is waiting", reponse(200, pollJSON("EXPIRE")), true, "", ""},
      {"server error", reponse(500, R"({"error":"encore"})"), true, "encore", ""},
      {"no server", test::sansReponse(), true, "pas de connexion Internet ou serveur injoignable", ""},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    Serveur s;
    s.poll = [&c](int n, const RequeteHTTP&) { return n == 1 ? reponse(500, R"({"error":"panne"})") : c.reponse; };
    s.brancher(b);
    passe(b);
    ASSERT_EQ(lire(b).erreur, "panne") << "a failed poll keeps the request";
    ASSERT_NE(lire(b).demande, nullptr);

    EXPECT_EQ(passe(b), (Trace{"tb-poll", "dormir 2000"}));
    const ChampsEtat e = lire(b);
    EXPECT_EQ(e.demande != nullptr, c.demandeGardee);
    EXPECT_EQ(e.erreur, c.erreur);
    EXPECT_EQ(e.jetonSession, c.jeton);
    EXPECT_EQ(e.expiresAt, c.jeton.empty() ? 0 : fin);
  }
}

TEST(BoucleDemande, ApprobationSansSessionValableRepartAuPassageSuivant) {
  // The second pass begins 2 s after the approval, at the wall clock kMur0 + 2000.
  struct Cas {
    const char* nom;
    std::string token;
    std::int64_t expiresAt;
    bool valide;
  };
  const Cas cas[] = {
      {"empty token", "", kMur0 + 3'600'000, false},
      {"expiresAt 0", "t", 0, false},
      {"expiresAt in the past", "t", kMur0 - 1, false},
      {"expiresAt equal to the wall clock", "t", kMur0 + 2000, false},
      {"expiresAt one ms later", "t", kMur0 + 2001, true},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    Serveur s;
    s.poll = [&c](int n, const RequeteHTTP&) {
      return reponse(200, n == 1 ? pollJSON("approuve", c.token, c.expiresAt) : pollJSON("attente"));
    };
    s.brancher(b);
    passe(b);
    EXPECT_EQ(lire(b).jetonSession, c.token) << "stored as given until the next pass";
    EXPECT_EQ(lire(b).demande, nullptr);

    const Trace attendue = c.valide ? Trace{"dormir 3000"} : Trace{"tb-create", "tb-poll", "dormir 2000"};
    EXPECT_EQ(passe(b), attendue);
    const ChampsEtat e = lire(b);
    EXPECT_EQ(e.jetonSession, c.valide ? c.token : "");
    EXPECT_EQ(e.expiresAt, c.expiresAt) << "an ended session keeps its expiresAt";
    EXPECT_EQ(e.demande != nullptr, !c.valide);
  }
}

TEST(BoucleDemande, SessionConnecteeJusquASaFinSurLHorlogeMurale) {
  Banc b;
  Serveur s;
  const std::int64_t fin = kMur0 + 10'000;
  s.poll = [fin](int, const RequeteHTTP&) { return reponse(200, pollJSON("approuve", "jeton-1", fin)); };
  s.brancher(b);
  passe(b);  // approved; the wall clock is now kMur0 + 2000

  for (int i = 0; i < 2; ++i) EXPECT_EQ(passe(b), (Trace{"dormir 3000"})) << "pass " << i;
  EXPECT_EQ(s.nCreation, 1) << "no server call while connected";

  // A jump of the wall clock ends the session although little time has passed.
  b.plateforme.fixerMurMs(fin);
  EXPECT_EQ(passe(b), (Trace{"tb-create", "tb-poll", "dormir 2000"}));
  const ChampsEtat e = lire(b);
  EXPECT_EQ(e.jetonSession, "jeton-1") << "the poll approved again";
  EXPECT_EQ(e.demande, nullptr);
  EXPECT_EQ(s.nCreation, 2);
}

TEST(BoucleDemande, FinDeSessionVenueDAilleursVueAuPassageSuivant) {
  Banc b;
  Serveur s;
  s.poll = [](int n, const RequeteHTTP&) {
    return reponse(200, n == 1 ? pollJSON("approuve", "jeton-1", kMur0 + 3'600'000) : pollJSON("attente"));
  };
  s.brancher(b);
  passe(b);
  EXPECT_EQ(passe(b), (Trace{"dormir 3000"}));

  finSession(b.ctx);
  EXPECT_EQ(passe(b), (Trace{"tb-create", "tb-poll", "dormir 2000"}));
  const ChampsEtat e = lire(b);
  EXPECT_EQ(e.jetonSession, "");
  EXPECT_EQ(e.expiresAt, 0);
  ASSERT_NE(e.demande, nullptr);
  EXPECT_EQ(e.demande->ID, "d2");
}

TEST(BoucleDemande, RenouvellementSurLHorlogeMonotone) {
  Banc b;
  Serveur s;
  s.brancher(b);
  passe(b);
  // The wall clock jumps a day ahead: the request's margin follows the monotonic reading.
  b.plateforme.fixerMurMs(kMur0 + 86'400'000);
  EXPECT_EQ(passe(b), (Trace{"tb-poll", "dormir 2000"}));
  EXPECT_EQ(lire(b).demande->ID, "d1");
}

TEST(BoucleDemande, NotifieVideSeulementParUneCreationReussie) {
  Banc b;
  Serveur s;
  s.creation = [](int n, const RequeteHTTP&) { return n == 2 ? reponse(500) : reponse(200, demandeJSON(n)); };
  // Approved on the second poll (wall clock kMur0 + 2000), for a session that ends at kMur0 + 4001.
  s.poll = [](int n, const RequeteHTTP&) {
    return reponse(200, n == 2 ? pollJSON("approuve", "jeton-1", kMur0 + 4001) : pollJSON("attente"));
  };
  s.brancher(b);
  passe(b);
  b.etat.sous([](ChampsEtat& e) { e.notifie = "envoye"; });

  EXPECT_EQ(passe(b), (Trace{"tb-poll", "dormir 2000"}));
  ASSERT_EQ(lire(b).jetonSession, "jeton-1");
  EXPECT_EQ(lire(b).notifie, "envoye") << "not emptied by the approval";
  EXPECT_EQ(passe(b), (Trace{"dormir 3000"}));
  EXPECT_EQ(lire(b).notifie, "envoye") << "nor while connected";
  EXPECT_EQ(passe(b), (Trace{"tb-create", "dormir 5000"}));
  EXPECT_EQ(lire(b).notifie, "envoye") << "nor by a failed creation";
  EXPECT_EQ(passe(b), (Trace{"tb-create", "tb-poll", "dormir 2000"}));
  EXPECT_EQ(lire(b).notifie, "");
}

TEST(Distance, SansDemandeEchoueSansAppeler) {
  Banc b;
  Serveur s;
  s.brancher(b);
  const auto r = notifierDemande(b.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texte(), "demande en préparation, réessayez dans un instant");
  EXPECT_TRUE(b.http.requetes().empty());
}

TEST(Distance, DeuxEnvoisDeSuiteLeSecondRemplaceLePremier) {
  Banc b;
  Serveur s;
  s.brancher(b);
  passe(b);

  const auto r1 = notifierDemande(b.ctx);
  EXPECT_EQ(r1, "envoye1");
  EXPECT_EQ(lire(b).notifie, "envoye1");

  s.notification = [](int, const RequeteHTTP&) { return reponse(200, R"({"etat":"deja<&>"})"); };
  const auto r2 = notifierDemande(b.ctx);
  EXPECT_EQ(r2, "deja<&>") << "relayed as it comes";
  EXPECT_EQ(lire(b).notifie, "deja<&>");

  const auto rs = b.http.requetes();
  ASSERT_EQ(rs.size(), 4u);
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(rs[i].methode, "POST");
    EXPECT_EQ(rs[i].url, "https://serveur.test/api/session?action=tb-notify");
    EXPECT_EQ(rs[i].corps, R"({"id":"d1","secret":"s1"})");
    EXPECT_EQ(test::entete(rs[i], "Authorization"), std::nullopt);
  }
}

TEST(Distance, EchecLaisseNotifie) {
  struct Cas {
    const char* nom;
    test::Reponse reponse;
    std::string erreur;
  };
  const Cas cas[] = {
      {"server error", reponse(404, R"({"error":"demande inconnue"})"), "demande inconnue"},
      {"no server", test::sansReponse(), "pas de connexion Internet ou serveur injoignable"},
      {"401 without text", reponse(401), "erreur serveur (401)"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    Serveur s;
    s.brancher(b);
    passe(b);
    b.etat.sous([](ChampsEtat& e) { e.notifie = "envoye"; });
    s.notification = [&c](int, const RequeteHTTP&) { return c.reponse; };
    const auto r = notifierDemande(b.ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texte(), c.erreur);
    EXPECT_EQ(lire(b).notifie, "envoye");
  }
}

TEST(Distance, RemplacementPendantLEnvoi) {
  Banc b;
  Serveur s;
  s.brancher(b);
  passe(b);
  // While tb-notify is under way the loop publishes a new request: the answer was for the old
  // one, and still lands in `notifie`.
  s.notification = [&b](int, const RequeteHTTP&) {
    b.etat.sous([](ChampsEtat& e) {
      e.demande = std::make_shared<const demande>(demande{"d9", "s9", "C9", "https://a.test/", 300});
    });
    return reponse(200, R"({"etat":"envoye"})");
  };
  const auto r = notifierDemande(b.ctx);
  EXPECT_EQ(r, "envoye");
  EXPECT_EQ(b.http.requetes().back().corps, R"({"id":"d1","secret":"s1"})");
  const ChampsEtat e = lire(b);
  EXPECT_EQ(e.notifie, "envoye");
  EXPECT_EQ(e.demande->ID, "d9");
}

// The loop on its own activity, "distance" and session ends from others, all at once.
TEST(BoucleDemande, BoucleEtDistanceEnParallele) {
  struct Arret {};
  Banc b;
  Serveur s;
  // Short-lived requests and regular approvals, so that every field changes often.
  s.creation = [](int n, const RequeteHTTP&) { return reponse(200, demandeJSON(n, n % 3 == 0 ? 0 : 300)); };
  s.poll = [](int n, const RequeteHTTP&) {
    if (n % 5 == 0) return reponse(200, pollJSON("approuve", "j" + std::to_string(n), kMur0 + 1'000'000'000));
    if (n % 7 == 0) return reponse(200, pollJSON("expire"));
    if (n % 4 == 0) return reponse(500, R"({"error":"panne"})");
    return reponse(200, pollJSON("attente"));
  };
  s.brancher(b);
  std::atomic<bool> fini = false;
  std::atomic<int> passes = 0;
  b.plateforme.surDormir = [&](Duree) {
    ++passes;
    if (fini) throw Arret{};
  };

  std::thread boucle([&] {
    try {
      boucleDemande(b.ctx);
    } catch (const Arret&) {
    }
  });
  std::thread fins([&] {
    for (int i = 0; i < 300; ++i) {
      finSession(b.ctx);
      std::this_thread::yield();
    }
  });
  int envoyees = 0;
  for (int i = 0; i < 300; ++i) {
    const auto r = notifierDemande(b.ctx);
    if (r) {
      ++envoyees;
      EXPECT_TRUE(r->starts_with("envoye")) << *r;
    } else {
      EXPECT_EQ(r.error().texte(), "demande en préparation, réessayez dans un instant");
    }
  }
  fins.join();
  while (passes < 50) std::this_thread::yield();
  fini = true;
  boucle.join();

  EXPECT_EQ(s.nNotification, envoyees) << "one tb-notify per reply sent";
  EXPECT_GE(s.nCreation, 1);
}

}  // namespace
}  // namespace ardev
