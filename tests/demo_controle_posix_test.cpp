// The demo server's steering for tests and benchmarks: a fixed delay before every reply outside
// the control routes, cut short by the stop, and counters of listings at once and of requests
// per route. Nothing here waits for the delays themselves: a delayed request is seen waiting
// through the journal, then the server is stopped.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "demo/serveur_demo.h"
#include "tests/demo_echange.h"

namespace ardev::demo {
namespace {

using namespace test;

class DemoControle : public DemoEchanges {
 protected:
  // Spins until the journal holds `n` requests, every one of them still waiting for its reply.
  void attendreEnAttente(std::size_t n) {
    for (;;) {
      const auto journal = serveur_->journal();
      ASSERT_LE(journal.size(), n);
      if (journal.size() == n) {
        for (const auto& r : journal) ASSERT_EQ(r.statut, 0) << r.cible << " was answered";
        return;
      }
      std::this_thread::yield();
    }
  }
};

TEST_F(DemoControle, DelaiFixeAvantChaqueReponseHorsDesRoutesDeControle) {
  EXPECT_EQ(post("/demo/reglages", R"({"delaiMs":3600000})").statut, 200);
  EXPECT_EQ(serveur_->reglages().delai, std::chrono::hours(1));
  for (const char* mauvais : {R"({"delaiMs":-1})", R"({"delaiMs":"5"})", R"({"delaiMs":1.5})"})
    EXPECT_EQ(post("/demo/reglages", mauvais).statut, 400) << mauvais;
  EXPECT_EQ(serveur_->reglages().delai, std::chrono::hours(1)) << "a refused setting changes nothing";

  std::vector<Echange> recus(3);
  std::vector<std::thread> clients;
  clients.emplace_back([&] { recus[0] = action("tb-create", {{"computer", "PC"}}); });
  clients.emplace_back([&] { recus[1] = get("/statique/"); });
  clients.emplace_back([&] { recus[2] = get("/telephone"); });
  ASSERT_NO_FATAL_FAILURE(attendreEnAttente(3));
  EXPECT_TRUE(serveur_->demandes().empty()) << "tb-create waits before it makes its reply";
  const Echange controle = get("/demo/demandes");
  EXPECT_EQ(controle.statut, 200) << "control routes do not wait";
  EXPECT_EQ(controle.corps, "[]");

  serveur_.reset();  // returns at once, not in an hour
  for (auto& c : clients) c.join();
  for (const auto& e : recus) EXPECT_EQ(e.statut, 0) << e.corps;

  // A short delay ends, and the reply follows it.
  Reglages r;
  r.delai = std::chrono::milliseconds(1);
  demarrer(r);
  EXPECT_EQ(creer()["expiresInSeconds"], 300);
  EXPECT_EQ(get("/statique/").statut, 200);
}

TEST_F(DemoControle, ListesEnCoursPendantLeurDelaiEtRequetesCompteesParRoute) {
  dossier("Pilotes");
  const Entetes s = session(), g = google();  // tb-create, tb-poll, then the same and tb-token
  const std::string idPilotes = serveur_->idDe("Pilotes");
  const std::string listeDrive = "/drive/v3/files?q=" + echapper("'" + idPilotes + "' in parents");
  serveur_->viderJournal();
  Reglages r = serveur_->reglages();
  r.delai = std::chrono::hours(1);
  serveur_->fixerReglages(r);

  struct Requete {
    std::string cible;
    Entetes entetes;
  };
  const std::vector<Requete> requetes = {
      {"/api/session?action=tb-list&folder=", s},
      {"/api/session?action=tb-list&folder=" + idPilotes, s},
      {listeDrive, g},
      {listeDrive, g},
      {"/drive/v3/files/" + idPilotes + "?fields=id", g},  // files.get of a folder: no listing
      {"/statique/Pilotes/", {}},
  };
  std::vector<std::thread> clients;
  for (const auto& q : requetes) clients.emplace_back([&] { get(q.cible, q.entetes); });
  ASSERT_NO_FATAL_FAILURE(attendreEnAttente(requetes.size()));

  const Compteurs c = serveur_->compteurs();
  EXPECT_EQ(c.listesEnCours, 4);
  EXPECT_EQ(c.listesMax, 4);
  const std::map<Route, std::int64_t> parRoute = {{Route::tbCreate, 2}, {Route::tbPoll, 2},   {Route::tbToken, 1},
                                                  {Route::tbList, 2},   {Route::driveGet, 1}, {Route::driveList, 2},
                                                  {Route::statique, 1}};
  EXPECT_EQ(c.requetes, parRoute);
  EXPECT_EQ(get("/demo/compteurs").objet(),
            json::parse(R"({"listesEnCours":4,"listesMax":4,"requetes":{"tb-create":2,"tb-poll":2,"tb-token":1,)"
                        R"("tb-list":2,"drive-get":1,"drive-list":2,"statique":1}})"));

  // A reset forgets the requests; the listings still in progress are the most at once since.
  EXPECT_EQ(post("/demo/reinitialiser", "").statut, 200);
  EXPECT_EQ(get("/demo/compteurs").objet(), json::parse(R"({"listesEnCours":4,"listesMax":4,"requetes":{}})"));
  serveur_.reset();
  for (auto& t : clients) t.join();
}

TEST_F(DemoControle, ListesLUneApresLAutreJamaisPlusDUneALaFois) {
  dossier("Pilotes");
  const Entetes s = session(), g = google();
  serveur_->viderCompteurs();
  EXPECT_EQ(serveur_->compteurs().requetes.size(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/api/session?action=tb-list&folder=", s).statut, 200);
  EXPECT_EQ(get("/drive/v3/files?q=" + echapper("'" + serveur_->idRacine() + "' in parents"), g).statut, 200);
  // Refused listings and scripted replies are listings too, answered and done.
  EXPECT_EQ(get("/api/session?action=tb-list&folder=").statut, 401);
  serveur_->ajouterPannes(Route::driveList, {Panne::erreur(503), Panne::coupure()});
  EXPECT_EQ(get("/drive/v3/files?q=x", g).statut, 503);
  EXPECT_FALSE(get("/drive/v3/files?q=" + echapper("'" + serveur_->idRacine() + "' in parents"), g).complet);
  get("/drive/v3/files/" + serveur_->idDe("Pilotes") + "?fields=id", g);

  const Compteurs c = serveur_->compteurs();
  EXPECT_EQ(c.listesEnCours, 0);
  EXPECT_EQ(c.listesMax, 1);
  const std::map<Route, std::int64_t> parRoute = {{Route::tbList, 4}, {Route::driveGet, 1}, {Route::driveList, 3}};
  EXPECT_EQ(c.requetes, parRoute);
  serveur_->viderCompteurs();
  EXPECT_EQ(serveur_->compteurs().listesMax, 0);
  EXPECT_TRUE(serveur_->compteurs().requetes.empty());
}

TEST_F(DemoControle, JetonsMarquesCommencentParLeurMarqueEtValentLesAutres) {
  dossier("Pilotes");
  for (const char* mauvais : {R"({"marqueSession":"a b"})", R"({"marqueGoogle":"x-y"})", R"({"marqueSession":"\r\nX"})",
                              R"({"marqueGoogle":5})"})
    EXPECT_EQ(post("/demo/reglages", mauvais).statut, 400) << mauvais;
  EXPECT_EQ(serveur_->reglages(), Reglages{}) << "a refused setting changes nothing";
  const Entetes avant = session();

  ASSERT_EQ(post("/demo/reglages", R"({"marqueSession":"TemoinS1","marqueGoogle":"TemoinG2"})").statut, 200);
  const Entetes s = session();
  const Entetes g = google();
  const auto aleatoire = [](const std::string& entete, const std::string& marque) {
    const std::string debut = "Bearer " + marque;
    EXPECT_TRUE(entete.starts_with(debut)) << entete;
    const std::string reste = entete.substr(std::min(debut.size(), entete.size()));
    EXPECT_EQ(reste.size(), 48u) << entete;
    EXPECT_EQ(reste.find_first_not_of("0123456789abcdef"), std::string::npos) << entete;
  };
  aleatoire(avant[0].second, "");
  aleatoire(s[0].second, "TemoinS1");
  aleatoire(g[0].second, "TemoinG2");
  EXPECT_EQ(get("/api/session?action=tb-list&folder=", s).statut, 200);
  EXPECT_EQ(get("/drive/v3/files/" + serveur_->idDe("Pilotes") + "?fields=id", g).statut, 200);
  EXPECT_EQ(get("/api/session?action=tb-list&folder=", avant).statut, 200) << "tokens issued before stay valid";
}

}  // namespace
}  // namespace ardev::demo
