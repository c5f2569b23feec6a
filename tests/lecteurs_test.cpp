#include "lecteurs/lecteurs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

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

// The bounds given to the twin, by command, in order.
struct Attentes {
  std::mutex mu;
  std::vector<std::pair<std::string, Duree>> vues;
  std::function<bool(const std::vector<std::string>&, Duree)> accepter() {
    return [this](const std::vector<std::string>& a, Duree d) {
      std::lock_guard v(mu);
      vues.emplace_back(a.at(0), d);
      return true;
    };
  }
};

TEST(Lecteurs, MonterPuisDemonterDansLesDeuxSessions) {
  test::Banc b;
  b.plateforme.masqueLecteurs = bits("C");
  Attentes attentes;
  b.plateforme.surEnAdmin = attentes.accepter();
  auto lettre = monterLecteur(b.ctx, "/d/DEPANNAGE");
  ASSERT_TRUE(lettre) << lettre.error().texte();
  EXPECT_EQ(*lettre, "S:");
  EXPECT_THAT(b.plateforme.journal(), ElementsAre("lecteursLogiques", "definir S: /d/DEPANNAGE",
                                                  "ajout S:", "enAdmin --monter S: /d/DEPANNAGE"));
  b.etat.sous([](ChampsEtat& e) {
    EXPECT_THAT(e.lecteurs, ElementsAre("S:"));
    EXPECT_TRUE(e.montage.admin);
  });

  demonterTout(b.ctx);
  const auto journal = b.plateforme.journal();
  EXPECT_THAT(std::vector(journal.begin() + 4, journal.end()),
              ElementsAre("retirer S: /d/DEPANNAGE", "retrait S:", "enAdmin --demonter S: /d/DEPANNAGE"));
  EXPECT_THAT(attentes.vues, ElementsAre(std::pair<std::string, Duree>{"--monter", kAttenteJumeau},
                                         std::pair<std::string, Duree>{"--demonter", kAttenteJumeauFin}))
      << "the end of an intervention gives the twin a short while only";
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
              ElementsAre("lecteursLogiques", "definir S: /d/a", "ajout S:", "enAdmin --monter S: /d/a",
                          "retirer S: /d/a", "retrait S:",  // not elevated: no twin for the removal
                          "lecteursLogiques", "definir S: /d/b", "ajout S:", "enAdmin --monter S: /d/b"));

  // Elevated, the old mapping's removal by the twin is waited for as a mapping is.
  test::Banc e;
  Attentes attentes;
  e.plateforme.surEnAdmin = attentes.accepter();
  ASSERT_TRUE(monterLecteur(e.ctx, "/d/a"));
  ASSERT_TRUE(monterLecteur(e.ctx, "/d/b"));
  EXPECT_THAT(attentes.vues, ElementsAre(std::pair<std::string, Duree>{"--monter", kAttenteJumeau},
                                         std::pair<std::string, Duree>{"--demonter", kAttenteJumeau},
                                         std::pair<std::string, Duree>{"--monter", kAttenteJumeau}));
}

// A mapping whose twin waits on a consent prompt that nobody answers holds the mapping lock; the
// end of the intervention removes the letter all the same, after a short wait on the fake clock.
TEST(Lecteurs, LaFinNAttendPasLInviteDUnMontage) {
  test::Banc b;
  std::promise<void> invite;
  std::promise<bool> reponse;
  const std::shared_future<bool> decision = reponse.get_future().share();
  b.plateforme.surEnAdmin = [&](const std::vector<std::string>& a, Duree) {
    if (a.at(0) != "--monter") return true;
    invite.set_value();
    return decision.get();
  };
  std::thread copie([&] { (void)monterLecteur(b.ctx, "/d/DEPANNAGE/Clients"); });
  invite.get_future().wait();

  auto fin = std::async(std::launch::async, [&] { demonterTout(b.ctx); });
  // Only a guard against a hang: it returns at once when the end does not wait.
  const bool revenue = fin.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const auto journal = b.plateforme.journal();
  const auto etat = b.etat.sous([](ChampsEtat& e) { return std::pair{e.montage, e.lecteurs}; });
  reponse.set_value(true);  // the user accepts, after the end
  fin.wait();
  copie.join();
  ASSERT_TRUE(revenue) << "the end of the intervention waited for the twin's consent prompt";

  EXPECT_THAT(journal, ::testing::IsSupersetOf({"retirer S: /d/DEPANNAGE/Clients", "retrait S:"}));
  EXPECT_THAT(journal, ::testing::Not(::testing::Contains(::testing::StartsWith("enAdmin --demonter"))))
      << "no mapping in the elevated session yet, no twin to remove one";
  Duree dormi{};
  for (const Duree d : b.plateforme.sommeils()) dormi += d;
  EXPECT_GE(dormi, kAttenteMontageFin) << "the mapping in progress is given its moment";
  EXPECT_EQ(etat.first.lettre, "");
  EXPECT_THAT(etat.second, IsEmpty());

  // The twin's mapping came after the letter was removed: the mapping takes it back.
  EXPECT_EQ(b.plateforme.journal().back(), "enAdmin --demonter S: /d/DEPANNAGE/Clients");
  EXPECT_FALSE(b.plateforme.estFichier(joindre(b.plateforme.temp, kTemoinLettreAdmin)))
      << "a folder that the cleaner leaves needs no record";
  b.etat.sous([](ChampsEtat& e) { EXPECT_EQ(e.montage.lettre, "") << "the removed mapping stays removed"; });
}

// The end of an intervention comes while a mapping of the download folder waits on its twin's
// consent prompt, which the user accepts afterwards: the letter then exists in the
// administrator's session only, where the next start's cleaner, not elevated, never sees it.
// The end records it; the next start has the twin remove it there, once.
TEST(Lecteurs, UneLettreLaisseeAuJumeauRetireeAuDemarrageSuivant) {
  test::Banc b;
  const std::string temoin = joindre(b.plateforme.temp, kTemoinLettreAdmin);
  std::promise<void> invite;
  std::promise<bool> reponse;
  const std::shared_future<bool> decision = reponse.get_future().share();
  b.plateforme.surEnAdmin = [&](const std::vector<std::string>& a, Duree) {
    if (a.at(0) != "--monter") return false;
    invite.set_value();
    return decision.get();
  };
  std::thread copie([&] { (void)monterLecteur(b.ctx, "/d/DEPANNAGE"); });
  invite.get_future().wait();
  auto fin = std::async(std::launch::async, [&] { demonterTout(b.ctx); });
  // Only a guard against a hang: it returns at once when the end does not wait.
  const bool revenue = fin.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const bool note = b.plateforme.estFichier(temoin);
  reponse.set_value(true);  // the user accepts, after the end
  fin.wait();
  copie.join();
  ASSERT_TRUE(revenue) << "the end of the intervention waited for the twin's consent prompt";
  EXPECT_TRUE(note) << "the end left no record of the letter the twin may still make";

  // The next start: the user's session first, then the twin, whose prompt the user refuses.
  Attentes attentes;
  b.plateforme.surEnAdmin = [&](const std::vector<std::string>& a, Duree d) {
    (void)attentes.accepter()(a, d);
    return false;
  };
  const auto avant = b.plateforme.journal().size();
  nettoyerAncienSubst(b.ctx);
  const auto journal = b.plateforme.journal();
  const std::string subst = "executer " + joindre(b.plateforme.systeme, "subst.exe");
  EXPECT_THAT(std::vector(journal.begin() + static_cast<std::ptrdiff_t>(avant), journal.end()),
              ElementsAre(subst, "supprimerFichier " + temoin, "enAdmin --nettoyer"));
  EXPECT_THAT(attentes.vues, ElementsAre(std::pair<std::string, Duree>{"--nettoyer", kAttenteJumeau}));
  EXPECT_FALSE(b.plateforme.estFichier(temoin));
  nettoyerAncienSubst(b.ctx);
  EXPECT_EQ(b.plateforme.journal().back(), subst) << "asked once: a later start does not ask again";
}

// The end leaves a record only when a letter to a folder that the cleaner removes may stay in
// the administrator's session; a start without it never asks for elevation.
TEST(Lecteurs, LaFinNoteLaLettreQueLeJumeauPeutGarder) {
  const struct {
    const char* cas;
    std::string cible;
    bool monteeAdmin;   // the twin's mapping was started
    bool retraitLance;  // the twin's removal was started in time
    bool note;
  } cas[] = {
      {"the twin's removal not started in time", "/d/DEPANNAGE", true, false, true},
      {"the twin's removal started", "/d/DEPANNAGE", true, true, false},
      {"a folder the cleaner leaves", "/d/DEPANNAGE/Clients", true, false, false},
      {"never elevated", "/d/DEPANNAGE", false, false, false},
  };
  for (const auto& c : cas) {
    test::Banc b;
    const std::string temoin = joindre(b.plateforme.temp, kTemoinLettreAdmin);
    b.plateforme.surEnAdmin = [&](const std::vector<std::string>& a, Duree) {
      return a.at(0) == "--monter" ? c.monteeAdmin : c.retraitLance;
    };
    ASSERT_TRUE(monterLecteur(b.ctx, c.cible)) << c.cas;
    demonterTout(b.ctx);
    EXPECT_EQ(b.plateforme.estFichier(temoin), c.note) << c.cas;
    nettoyerAncienSubst(b.ctx);
    EXPECT_EQ(b.plateforme.journal().back() == "enAdmin --nettoyer", c.note) << c.cas;
  }
}

TEST(Lecteurs, ChoixDeLaLettre) {
  const struct {
    std::string_view occupes;
    std::string attendu;  // empty: no free letter
  } cas[] = {
      {"", "S:"},  // a failed GetLogicalDrives (0) leaves every letter free
      {"ACS", "T:"}, {"STUVWXY", "R:"}, {"STUVWXYRQPON", "M:"}, {"STUVWXYRQPONM", ""},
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
      {{"--demonter", "S:", "C:\\x"}, true, {"retirer S: C:\\x"}},
      {{"--demonter", "S:", "C:\\x", "plus"}, true, {"retirer S: C:\\x"}},
      {{"--demonter", "S:"}, true, {}},
      {{"--nettoyer"}, true, {"executer " + joindre("/systeme", "subst.exe")}},
      {{"--Nettoyer"}, false, {}},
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
                             "T:" + s + ": => D:" + s + "Depannage\r\n" + "U:" + s + ": => D:" + s + "DEPANNAGE" + s +
                             "sous\r\n" + "V:" + s + ": => D:" + s + "DEPANNAGE" + s + "\r\n" + "  " + s + "D\r\n" +
                             "W:" + s + ": => E:" + s + "autre\n" +
                             // The name after either separator, on every build.
                             "X:\\: => C:\\x\\DEPANNAGE\n" + "Y:/: => /x/depannage\n" + "Z:/: => /x/ADEPANNAGE\n" +
                             // Not mappings, whatever they end with: no letter and colon first.
                             "1:" + s + ": => D:" + s + "DEPANNAGE\n" + "/D " + s + "DEPANNAGE\n";
  b.plateforme.surExecuter = [&](const std::string&, const std::vector<std::string>& a) {
    return Resultat<SortieProcessus>(SortieProcessus{0, a.empty() ? sortie : ""});
  };
  b.plateforme.systeme = "/systeme" + s + "32";
  nettoyerAncienSubst(b.ctx);
  const std::string subst = "executer /systeme" + s + "32" + s + "subst.exe";
  EXPECT_THAT(b.plateforme.journal(),
              ElementsAre(subst, subst + " S: /D", subst + " T: /D", subst + " X: /D", subst + " Y: /D"))
      << "by its full path in the system folder, never looked for";
}

TEST(Lecteurs, NettoyageAbandonneSansSubstOuSiIlEchoue) {
  test::Banc b;
  b.plateforme.surExecuter = [](const std::string&, const std::vector<std::string>&) {
    return Resultat<SortieProcessus>(SortieProcessus{1, "S:\\: => C:\\DEPANNAGE\n"});
  };
  nettoyerAncienSubst(b.ctx);
  EXPECT_THAT(b.plateforme.journal(), ElementsAre("executer " + joindre("/systeme", "subst.exe")));

  // Without the system folder, a bare "subst.exe" would be looked for: nothing is run.
  test::Banc sansSysteme;
  sansSysteme.plateforme.systeme = "";
  nettoyerAncienSubst(sansSysteme.ctx);
  EXPECT_THAT(sansSysteme.plateforme.journal(), IsEmpty());
}

}  // namespace
}  // namespace ardev
