#include "windows/lecteurs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plateforme/chemins.h"
#include "tests/faux.h"

namespace ardev {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::uint32_t bits(std::string_view lettres) {
  std::uint32_t m = 0;
  for (char l : lettres) m |= 1u << (l - 'A');
  return m;
}

TEST(Lecteurs, MonterPuisDemonterDansLesDeuxSessions) {
  test::Banc b;
  b.plateforme.masqueLecteurs = bits("C");
  b.plateforme.adminAccepte = true;
  auto lettre = monterLecteur(b.ctx, "/d/DEPANNAGE");
  ASSERT_TRUE(lettre) << lettre.error().texte();
  EXPECT_EQ(*lettre, "S:");
  EXPECT_THAT(b.plateforme.journal(),
              ElementsAre("lecteursLogiques", "definir S: /d/DEPANNAGE", "enAdmin --monter S: /d/DEPANNAGE", "ajout S:"));
  b.etat.sous([](ChampsEtat& e) {
    EXPECT_THAT(e.lecteurs, ElementsAre("S:"));
    EXPECT_TRUE(e.montage.admin);
  });

  demonterTout(b.ctx);
  const auto journal = b.plateforme.journal();
  EXPECT_THAT(std::vector(journal.begin() + 4, journal.end()),
              ElementsAre("retirer S:", "enAdmin --demonter S: /d/DEPANNAGE", "retrait S:"));
  b.etat.sous([](ChampsEtat& e) {
    EXPECT_THAT(e.lecteurs, IsEmpty());
    EXPECT_EQ(e.montage.lettre, "");
  });
  const auto avant = b.plateforme.journal().size();
  demonterTout(b.ctx);
  EXPECT_EQ(b.plateforme.journal().size(), avant) << "nothing mapped: no system call at all";
}

TEST(Lecteurs, MemeDossierDeuxFoisNeFaitRienDePlus) {
  test::Banc b;
  ASSERT_TRUE(monterLecteur(b.ctx, "/d/x"));
  const auto avant = b.plateforme.journal().size();
  auto encore = monterLecteur(b.ctx, "/d/x");
  ASSERT_TRUE(encore);
  EXPECT_EQ(*encore, "S:");
  EXPECT_EQ(b.plateforme.journal().size(), avant);
}

TEST(Lecteurs, AutreDossierRetireLAncienAvantDeChoisir) {
  test::Banc b;
  ASSERT_TRUE(monterLecteur(b.ctx, "/d/a"));
  auto lettre = monterLecteur(b.ctx, "/d/b");
  ASSERT_TRUE(lettre);
  EXPECT_EQ(*lettre, "S:") << "the letter just freed is chosen again";
  EXPECT_THAT(b.plateforme.journal(),
              ElementsAre("lecteursLogiques", "definir S: /d/a", "enAdmin --monter S: /d/a", "ajout S:",
                          "retirer S:", "retrait S:",  // not elevated: no twin for the removal
                          "lecteursLogiques", "definir S: /d/b", "enAdmin --monter S: /d/b", "ajout S:"));
}

TEST(Lecteurs, ChoixDeLaLettre) {
  const struct {
    std::string_view occupes;
    std::string attendu;  // empty: no free letter
  } cas[] = {
      {"", "S:"},  // a failed GetLogicalDrives (0) leaves every letter free
      {"ACS", "T:"},
      {"STUVWXY", "R:"},
      {"STUVWXYRQPON", "M:"},
      {"STUVWXYRQPONM", ""},
  };
  for (const auto& c : cas) {
    test::Banc b;
    b.plateforme.masqueLecteurs = bits(c.occupes);
    auto lettre = monterLecteur(b.ctx, "/d/x");
    if (c.attendu.empty()) {
      EXPECT_FALSE(lettre) << c.occupes;
      b.etat.sous([](ChampsEtat& e) { EXPECT_THAT(e.lecteurs, IsEmpty()); });
    } else {
      ASSERT_TRUE(lettre) << c.occupes;
      EXPECT_EQ(*lettre, c.attendu) << c.occupes;
    }
  }
}

TEST(Lecteurs, DefinitionRefuseeNeLaisseRien) {
  test::Banc b;
  b.plateforme.surDefinir = [](const std::string&, const std::string&) { return Statut(echoue("Access is denied.")); };
  auto lettre = monterLecteur(b.ctx, "/d/x");
  ASSERT_FALSE(lettre);
  EXPECT_EQ(lettre.error().texte(), "Access is denied.");
  EXPECT_THAT(b.plateforme.journal(), ElementsAre("lecteursLogiques", "definir S: /d/x"));
  b.etat.sous([](ChampsEtat& e) { EXPECT_EQ(e.montage.lettre, ""); });
}

TEST(Lecteurs, ModesDeCommande) {
  const struct {
    std::vector<std::string> args;
    bool commande;
    std::vector<std::string> appels;
  } cas[] = {
      {{"--monter", "S:", "C:\\x y"}, true, {"definir S: C:\\x y"}},
      {{"--monter", "S:"}, true, {}},
      {{"--monter"}, false, {}},
      {{"--Monter", "S:", "C:\\x"}, false, {}},
      {{"--demonter", "S:", "C:\\x"}, true, {"retirer S:"}},
      {{"--demonter", "S:", "C:\\x", "plus"}, true, {"retirer S:"}},
      {{"--demonter", "S:"}, true, {}},
      {{}, false, {}},
  };
  for (const auto& c : cas) {
    test::Banc b;
    b.plateforme.args = c.args;
    EXPECT_EQ(modeCommande(b.ctx), c.commande) << ::testing::PrintToString(c.args);
    EXPECT_EQ(b.plateforme.journal(), c.appels) << ::testing::PrintToString(c.args);
  }
}

TEST(Lecteurs, NettoyageDesAnciennesCorrespondances) {
  test::Banc b;
  const std::string s(1, kSeparateur);
  const std::string sortie = "S:" + s + ": => C:" + s + "Users" + s + "x" + s + "Desktop" + s + "DEPANNAGE\r\n" +
                             "T:" + s + ": => D:" + s + "Depannage\r\n" +
                             "U:" + s + ": => D:" + s + "DEPANNAGE" + s + "sous\r\n" +
                             "V:" + s + ": => D:" + s + "DEPANNAGE" + s + "\r\n" +
                             "  " + s + "D\r\n" + "W:" + s + ": => E:" + s + "autre\n" +
                             // Not mappings, whatever they end with: no letter and colon first.
                             "1:" + s + ": => D:" + s + "DEPANNAGE\n" + "/D " + s + "DEPANNAGE\n";
  b.plateforme.surExecuter = [&](const std::string&, const std::vector<std::string>& a) {
    return Resultat<SortieProcessus>(SortieProcessus{0, a.empty() ? sortie : ""});
  };
  nettoyerAncienSubst(b.ctx);
  EXPECT_THAT(b.plateforme.journal(), ElementsAre("executer subst", "executer subst S: /D", "executer subst T: /D"));
}

TEST(Lecteurs, NettoyageAbandonneSiSubstEchoue) {
  test::Banc b;
  b.plateforme.surExecuter = [](const std::string&, const std::vector<std::string>&) {
    return Resultat<SortieProcessus>(SortieProcessus{1, "S:\\: => C:\\DEPANNAGE\n"});
  };
  nettoyerAncienSubst(b.ctx);
  EXPECT_THAT(b.plateforme.journal(), ElementsAre("executer subst"));
}

}  // namespace
}  // namespace ardev
