// The values of the keys used last: never more than the bound kept, the one used longest ago
// leaving first, a value still held elsewhere alive after leaving, nothing kept of a value that
// could not be made, and one value a key for callers at once.

#include "plateforme/recents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ardev {
namespace {

// Values made for keys, each remembered without being held, so that a test sees which are
// still alive: those the cache keeps and those a caller holds.
struct Fabrique {
  std::map<std::string, std::vector<std::weak_ptr<int>>> faites;
  int n = 0;
  std::shared_ptr<int> operator()(Recents<std::string, int>& r, const std::string& cle) {
    return r.prendre(cle, [&] {
      auto v = std::make_shared<int>(++n);
      faites[cle].push_back(v);
      return v;
    });
  }
  // The keys whose last made value is alive, in the order given.
  std::vector<std::string> vivantes(const std::vector<std::string>& cles) const {
    std::vector<std::string> v;
    for (const auto& c : cles)
      if (const auto it = faites.find(c); it != faites.end() && !it->second.back().expired()) v.push_back(c);
    return v;
  }
};

TEST(Recents, LaBorneGardeLesDerniersServis) {
  Recents<std::string, int> r(3);
  Fabrique f;
  for (const char* c : {"a", "b", "c"}) f(r, c);
  EXPECT_EQ(*f(r, "a"), 1) << "a kept value is given again";
  f(r, "d");  // past the bound: b, used longest ago, leaves
  EXPECT_EQ(f.vivantes({"a", "b", "c", "d"}), (std::vector<std::string>{"a", "c", "d"}));
  f(r, "e");
  EXPECT_EQ(f.vivantes({"a", "b", "c", "d", "e"}), (std::vector<std::string>{"a", "d", "e"}));
  EXPECT_EQ(*f(r, "b"), 6) << "a key that left gets a new value";
  EXPECT_EQ(f.faites["b"].size(), 2u);
  EXPECT_EQ(f.n, 6);
}

TEST(Recents, UneValeurTenueSurvitASonDepart) {
  Recents<std::string, int> r(1);
  Fabrique f;
  const auto tenue = f(r, "a");
  f(r, "b");
  EXPECT_EQ(f.vivantes({"a", "b"}), (std::vector<std::string>{"a", "b"})) << "a is held here";
  EXPECT_EQ(*tenue, 1);
  EXPECT_EQ(*f(r, "a"), 3) << "a has left: a new value";
  f(r, "b");
  EXPECT_TRUE(f.faites["a"].back().expired()) << "left the cache, held by no one: released";
  EXPECT_FALSE(f.faites["a"].front().expired()) << "still held here";
}

TEST(Recents, UneValeurQuiNAPasPuEtreFaiteNEstPasGardee) {
  Recents<std::string, int> r(2);
  int essais = 0;
  const auto echoue = [&] {
    ++essais;
    return std::shared_ptr<int>();
  };
  EXPECT_EQ(r.prendre("a", echoue), nullptr);
  EXPECT_EQ(r.prendre("a", echoue), nullptr);
  EXPECT_EQ(essais, 2) << "made again at the next call";
  EXPECT_EQ(*r.prendre("a", [] { return std::make_shared<int>(7); }), 7);
}

// Threads taking keys past the bound at once: each gets the value of its own key, alive while
// it holds it, and a key's value is made once while it stays.
TEST(Recents, PlusieursActivitesALaFois) {
  constexpr int kFils = 8, kTours = 2000, kCles = 12;
  Recents<int, int> r(4);
  std::atomic<int> faites = 0, erreurs = 0;
  std::vector<std::thread> fils;
  for (int t = 0; t < kFils; ++t)
    fils.emplace_back([&, t] {
      for (int i = 0; i < kTours; ++i) {
        const int cle = (i * 7 + t) % kCles;
        const auto v = r.prendre(cle, [&] {
          ++faites;
          return std::make_shared<int>(cle);
        });
        if (!v || *v != cle) ++erreurs;
      }
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(erreurs, 0);
  EXPECT_GE(faites, kCles);
}

}  // namespace
}  // namespace ardev
