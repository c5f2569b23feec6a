// The thread band runs up to its bound of pieces at once, on threads it keeps, the rest in
// order of arrival; with no bound, each piece on a thread of its own, all at once. Destroying
// it runs what is queued and waits for every piece to end.

#include "commun/travailleurs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ardev {
namespace {

// Pieces of work held until it opens, counted inside, with the threads they ran on and the
// pieces that ended.
class Porte {
 public:
  void passer() {
    std::unique_lock v(mu_);
    fils_.insert(std::this_thread::get_id());
    ++dedans_;
    change_.notify_all();
    change_.wait(v, [&] { return ouverte_; });
    --dedans_;
    ++finis_;
  }
  void ouvrir() {
    std::lock_guard v(mu_);
    ouverte_ = true;
    change_.notify_all();
  }
  // True once `n` pieces are inside at the same time (10 s, only when that never happens).
  bool attendreDedans(int n) {
    std::unique_lock v(mu_);
    return change_.wait_for(v, std::chrono::seconds(10), [&] { return dedans_ >= n; });
  }
  std::size_t fils() {
    std::lock_guard v(mu_);
    return fils_.size();
  }
  int finis() {
    std::lock_guard v(mu_);
    return finis_;
  }

 private:
  std::mutex mu_;
  std::condition_variable change_;
  std::set<std::thread::id> fils_;
  int dedans_ = 0, finis_ = 0;
  bool ouverte_ = false;
};

TEST(Travailleurs, JusquASaBorneEnMemeTempsSurDesFilsGardes) {
  Porte porte;
  {
    Travailleurs bande(3);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(bande.confier([&porte] { porte.passer(); }));
    EXPECT_TRUE(porte.attendreDedans(3)) << "the band grows to its bound while work waits";
    porte.ouvrir();
  }
  EXPECT_EQ(porte.finis(), 10) << "what was queued ran before the band went";
  EXPECT_EQ(porte.fils(), 3u) << "ten pieces on the three threads of the band";
}

TEST(Travailleurs, DansLOrdreDArriveeAuDelaDeLaBorne) {
  std::mutex mu;
  std::vector<int> ordre;
  {
    Travailleurs bande(1);
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(bande.confier([&, i] {
        std::lock_guard v(mu);
        ordre.push_back(i);
      }));
  }
  std::vector<int> attendu;
  for (int i = 0; i < 50; ++i) attendu.push_back(i);
  EXPECT_EQ(ordre, attendu);
}

TEST(Travailleurs, SansBorneUnFilParPieceEtLaFinAttendue) {
  Porte porte;
  {
    Travailleurs bande(0);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(bande.confier([&porte] { porte.passer(); }));
    EXPECT_TRUE(porte.attendreDedans(20)) << "every piece at once";
    porte.ouvrir();
  }
  // The pieces' threads are detached: the band's end waited for all of them.
  EXPECT_EQ(porte.finis(), 20);
  EXPECT_EQ(porte.fils(), 20u);
}

}  // namespace
}  // namespace ardev
