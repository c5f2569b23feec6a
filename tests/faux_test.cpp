// The fake platform's files behave as the real ones where the copy engine relies on them, so
// that what its tests find holds for the real files too.

#include "tests/faux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardev::test {
namespace {

TEST(FauxFichiers, SynchroniserEstNoteAuJournal) {
  FaussePlateforme p;
  auto f = p.creerFichier("/d/a.partiel");
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE((*f)->ecrireA(0, std::string_view("abc")).has_value());
  ASSERT_TRUE((*f)->synchroniser().has_value());
  EXPECT_EQ(p.journal(), (std::vector<std::string>{"creerFichier /d/a.partiel", "synchroniser /d/a.partiel"}));
  EXPECT_EQ(p.contenu("/d/a.partiel"), "abc");
}

}  // namespace
}  // namespace ardev::test
