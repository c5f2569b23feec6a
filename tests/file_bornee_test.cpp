// The bounded queue hands items out in the order they came, each to exactly one consumer; its
// producer never gets more than its room ahead of the consumers; once closed, it drains what
// is left, then gives nothing, and a deposit no longer waits nor counts.

#include "commun/file_bornee.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace ardev {
namespace {

TEST(FileBornee, DansLOrdrePuisVideeApresFermeture) {
  FileBornee<int> file(3);
  for (int i = 1; i <= 3; ++i) file.deposer(i);
  file.fermer();
  file.deposer(4);  // full and closed: returns at once, never taken
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(file.prendre(), i);
  EXPECT_EQ(file.prendre(), std::nullopt);
  EXPECT_EQ(file.prendre(), std::nullopt);
}

TEST(FileBornee, LeProducteurNeDepassePasSaPlace) {
  constexpr std::size_t kPlace = 2;
  constexpr int kNombre = 500;
  FileBornee<int> file(kPlace);
  std::atomic<int> deposes = 0;
  std::thread producteur([&] {
    for (int i = 0; i < kNombre; ++i) {
      file.deposer(i);
      ++deposes;
    }
  });
  for (int pris = 1; pris <= kNombre; ++pris) {
    ASSERT_EQ(file.prendre(), pris - 1);
    // `pris` items are out, at most `kPlace` are in: no deposit has returned past that.
    ASSERT_LE(deposes.load(), pris + static_cast<int>(kPlace)) << "after " << pris << " taken";
    std::this_thread::yield();
  }
  producteur.join();
}

TEST(FileBornee, ChaqueElementAUnSeulConsommateur) {
  constexpr int kNombre = 20000;
  FileBornee<int> file(8);
  std::vector<std::vector<int>> recus(4);
  std::vector<std::thread> consommateurs;
  for (auto& r : recus)
    consommateurs.emplace_back([&file, &r] {
      while (const auto v = file.prendre()) r.push_back(*v);
    });
  for (int i = 0; i < kNombre; ++i) file.deposer(i);
  file.fermer();
  for (auto& c : consommateurs) c.join();

  std::vector<int> vus(kNombre, 0);
  for (const auto& r : recus) {
    for (std::size_t k = 1; k < r.size(); ++k) EXPECT_LT(r[k - 1], r[k]) << "one consumer gets them in order";
    for (int v : r) ++vus[v];
  }
  for (int i = 0; i < kNombre; ++i) ASSERT_EQ(vus[i], 1) << "item " << i;
}

}  // namespace
}  // namespace ardev
