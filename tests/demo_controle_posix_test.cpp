// The demo server's steering for tests and benchmarks: a fixed delay before every reply outside
// the control routes, cut short by the stop. Nothing here waits for the delays themselves: a
// delayed request is seen waiting through the journal, then the server is stopped.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "demo/serveur_demo.h"
#include "tests/demo_echange.h"

namespace ardev::demo {
namespace {

using namespace test;

class DemoControle : public DemoTest {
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

TEST_F(DemoControle, TheFixedDelayComesBeforeEveryReplyOutsideTheControlRoutes) {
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

}  // namespace
}  // namespace ardev::demo
