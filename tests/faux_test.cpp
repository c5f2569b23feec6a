// The fake platform's files behave as the real ones where the copy engine relies on them, so
// that what its tests find holds for the real files too.

#include "tests/faux.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(FauxFichiers, TenusSeulsTantQuIlsSontOuverts) {
  FaussePlateforme p;
  auto f = p.creerFichier("/d/a.partiel");
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE((*f)->ecrireA(0, std::string_view("abc")).has_value());
  const auto second = p.creerFichier("/d/a.partiel");
  ASSERT_FALSE(second.has_value()) << "a second writer of a file still open";
  EXPECT_EQ(second.error().texte(), "ouverture de /d/a.partiel : already open");
  EXPECT_EQ(p.contenu("/d/a.partiel"), "abc") << "the refused opening emptied the file";
  EXPECT_TRUE(p.creerFichier("/d/b.partiel").has_value()) << "another path";
  f->reset();
  auto apres = p.creerFichier("/d/a.partiel");
  ASSERT_TRUE(apres.has_value()) << "free again once closed";
  EXPECT_EQ(p.contenu("/d/a.partiel"), "");
}

TEST(FauxFichiers, OuvertureRefuseeParLeTest) {
  FaussePlateforme p;
  p.surCreerFichier = [](const std::string& c) -> Statut {
    if (c.ends_with("b.partiel")) return echoue("disque plein");
    return {};
  };
  const auto refus = p.creerFichier("/d/b.partiel");
  ASSERT_FALSE(refus.has_value());
  EXPECT_EQ(refus.error().texte(), "disque plein");
  EXPECT_FALSE(p.estFichier("/d/b.partiel")) << "a refused opening creates nothing";
  EXPECT_TRUE(p.creerFichier("/d/a.partiel").has_value());
  p.surCreerFichier = nullptr;
  EXPECT_TRUE(p.creerFichier("/d/b.partiel").has_value()) << "a refused path is not left open";
}

TEST(FauxFichiers, SupprimerEtRenommerLaissentLesDossiers) {
  FaussePlateforme p;
  p.dossiers = {"/d/dossier"};
  ASSERT_TRUE(p.creerFichier("/d/a.partiel").has_value());
  ASSERT_TRUE(p.creerFichier("/d/b").has_value());

  const auto dossier = p.renommer("/d/a.partiel", "/d/dossier");
  ASSERT_FALSE(dossier.has_value()) << "a file put in a folder's place";
  EXPECT_EQ(dossier.error().texte(), "renommage de /d/a.partiel en /d/dossier : is a folder");
  EXPECT_TRUE(p.estFichier("/d/a.partiel"));
  ASSERT_TRUE(p.renommer("/d/a.partiel", "/d/b").has_value()) << "a file is replaced";

  const auto pasUnFichier = p.supprimerFichier("/d/dossier");
  ASSERT_FALSE(pasUnFichier.has_value());
  EXPECT_EQ(pasUnFichier.error().texte(), "suppression de /d/dossier : is a folder");
  EXPECT_TRUE(p.estDossier("/d/dossier"));
  ASSERT_TRUE(p.supprimerFichier("/d/b").has_value());
  EXPECT_FALSE(p.estFichier("/d/b"));
  const auto absent = p.supprimerFichier("/d/b");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().texte(), "suppression de /d/b : no such file");

  const auto j = p.journal();
  EXPECT_EQ(std::count(j.begin(), j.end(), "supprimerFichier /d/b"), 2) << "each removal is recorded";
  EXPECT_EQ(std::count(j.begin(), j.end(), "supprimerFichier /d/dossier"), 1);
}

}  // namespace
}  // namespace ardev::test
