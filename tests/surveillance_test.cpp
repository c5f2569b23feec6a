#include "app/surveillance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lecteurs/lecteurs.h"
#include "plateforme/chemins.h"
#include "tests/faux.h"
#include "web/fin.h"

namespace ardev {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

std::shared_ptr<tache> tacheAuStatut(const std::string& statut) {
  auto t = std::make_shared<tache>();
  t->ID = "00000001";
  t->Status = statut;
  return t;
}

TEST(Surveillance, UnExamen) {
  struct Cas {
    const char* nom;
    std::optional<Duree> silence;  // time since the last poll; none: never polled
    std::vector<std::string> statuts;
    Fermeture attendu;
  };
  const Cas cas[] = {
      {"never polled, long ago", std::nullopt, {}, Fermeture::attendre},
      {"just polled", 0s, {}, Fermeture::attendre},
      {"exactly 45 s", 45s, {}, Fermeture::attendre},
      {"45 s and 1 ns", 45s + 1ns, {}, Fermeture::fermer},
      {"an hour", 1h, {}, Fermeture::fermer},
      // A folder copy still listing its tree has written nothing: a page gone for good must not
      // keep the program alive behind an inventory, perhaps one without end.
      {"an hour, task liste", 1h, {"fini", "liste"}, Fermeture::fermer},
      {"30 s, task liste", 30s, {"liste"}, Fermeture::attendre},
      {"an hour, task encours", 1h, {"encours"}, Fermeture::attendre},
      {"an hour, tasks fini and erreur", 1h, {"fini", "erreur"}, Fermeture::fermer},
      {"30 s, task fini", 30s, {"fini"}, Fermeture::attendre},
  };
  for (const auto& c : cas) {
    test::Banc b;
    b.plateforme.avancer(10h);
    const Instant maintenant = b.plateforme.maintenant();
    b.etat.sous([&](ChampsEtat& e) {
      if (c.silence) e.dernierContact = maintenant.plus(-*c.silence);
      for (const auto& s : c.statuts) e.telechs.push_back(tacheAuStatut(s));
    });
    EXPECT_EQ(examinerFermeture(b.ctx), c.attendu) << c.nom;
    EXPECT_TRUE(b.plateforme.journal().empty()) << c.nom << ": a look neither sleeps nor ends";
  }
}

// The watchdog runs on the test's thread: the fake clock moves 5 s at each of its sleeps, and
// the loop returns once it has called `terminer`.
TEST(Surveillance, FinEntre45Et50SecondesApresLeDernierContact) {
  for (const Duree dephasage : {0ms, 1ms, 1000ms, 2500ms, 4999ms, 5000ms}) {
    test::Banc b;
    int tours = 0;
    std::optional<Instant> contact;
    // No poll for the first 20 turns (100 s): nothing may end meanwhile. Then one poll, made
    // `dephasage` before the watchdog's next look.
    b.plateforme.surDormir = [&](Duree) {
      if (++tours == 20) {
        contact = b.plateforme.maintenant().plus(-dephasage);
        b.etat.sous([&](ChampsEtat& e) { e.dernierContact = *contact; });
      }
    };
    surveillerFermeture(b.ctx);
    ASSERT_TRUE(contact) << "ended before the first poll, dephasage " << dephasage.count();
    const Duree apres = ecoule(*contact, b.plateforme.maintenant());
    EXPECT_GT(apres, 45s) << "dephasage " << dephasage.count() << " ns";
    EXPECT_LE(apres, 50s) << "dephasage " << dephasage.count() << " ns";
    const auto j = b.plateforme.journal();
    EXPECT_EQ(j.back(), "terminer 0");
    EXPECT_EQ(std::count(j.begin(), j.end(), "dormir 5000"), static_cast<long>(j.size()) - 1)
        << "only 5 s sleeps, then the end; the download folder stays";
  }
}

TEST(Surveillance, UneCopieEnCoursGardeEnVie) {
  test::Banc b;
  auto t = tacheAuStatut("encours");
  b.etat.sous([&](ChampsEtat& e) {
    e.dernierContact = b.plateforme.maintenant();
    e.telechs.push_back(t);
  });
  int tours = 0;
  bool finie = false;
  // An hour of silence with the copy running, then it ends.
  b.plateforme.surDormir = [&](Duree) {
    if (++tours == 720) {
      b.etat.sous([&](ChampsEtat&) { t->Status = "fini"; });
      finie = true;
    }
  };
  surveillerFermeture(b.ctx);
  EXPECT_TRUE(finie) << "ended while the copy ran";
  EXPECT_EQ(tours, 720) << "the first look after the copy ended closes";
}

// The page goes while a folder copy lists its tree: the program ends on the first look past
// 45 s of silence, as it would with nothing running (the inventory is made to end after an
// hour, so that a watchdog kept waiting shows as a failure, not a hang).
TEST(Surveillance, UnInventaireNeGardePasEnVie) {
  test::Banc b;
  auto t = tacheAuStatut("liste");
  b.etat.sous([&](ChampsEtat& e) {
    e.dernierContact = b.plateforme.maintenant();
    e.telechs.push_back(t);
  });
  int tours = 0;
  b.plateforme.surDormir = [&](Duree) {
    if (++tours == 720) b.etat.sous([&](ChampsEtat&) { t->Status = "erreur"; });
  };
  surveillerFermeture(b.ctx);
  EXPECT_EQ(tours, 10) << "the first look past 45 s of silence closes";
  EXPECT_EQ(b.plateforme.journal().back(), "terminer 0");
}

// The download folder of the bench, and a path below it given with "/" between its elements.
const std::string kTelechargements = "/profil/Desktop/DEPANNAGE";
std::string dedans(std::string rel) {
  std::replace(rel.begin(), rel.end(), '/', kSeparateur);
  return rel.empty() ? kTelechargements : kTelechargements + kSeparateur + rel;
}

// "quitter" with the clean-up on the fake platform: it deletes what the copies of this run
// wrote and the folders that this leaves empty, never what was there before them.
TEST(Quitter, NeSupprimeQueCeQueLesCopiesOntEcrit) {
  const struct {
    const char* nom;
    std::vector<std::string> dossiers;  // below the download folder, which exists too
    std::vector<std::string> avant;     // files put there before the run
    std::vector<std::string> ecrits;    // files the copies wrote, still there
    std::vector<std::string> partis;    // files the copies wrote, gone since (a ".partiel" renamed)
    std::vector<std::string> restent;   // folders left afterwards ("": the download folder)
  } cas[] = {
      {"a customer's folder beside the copies",
       {"mes-factures", "Clients", "Clients/Dupont"},
       {"mes-factures/facture-2023.pdf"},
       {"Clients/Dupont/devis.pdf", "Clients/notes.txt.partiel", "gros.bin"},
       {"Clients/Dupont/devis.pdf.partiel"},
       {"", "mes-factures"}},
      {"a customer's file in a copied folder",
       {"Clients", "Clients/Dupont"},
       {"Clients/Dupont/perso.txt"},
       {"Clients/Dupont/devis.pdf"},
       {},
       {"", "Clients", "Clients/Dupont"}},
      {"a customer's empty folder", {"vide", "Clients"}, {}, {"Clients/a.txt"}, {}, {"", "vide"}},
      {"nothing but copies", {"Clients"}, {}, {"Clients/a.txt", "b.txt"}, {}, {}},
      {"nothing copied", {}, {}, {}, {}, {}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::Banc b;
    b.plateforme.dossiers.push_back(dedans(""));
    for (const auto& d : c.dossiers) b.plateforme.dossiers.push_back(dedans(d));
    for (const auto& f : c.avant) ASSERT_TRUE(b.plateforme.creerFichier(dedans(f)).has_value());
    for (const auto& f : c.ecrits) ASSERT_TRUE(b.plateforme.creerFichier(dedans(f)).has_value());
    b.etat.sous([&](ChampsEtat& e) {
      for (const auto& f : c.ecrits) e.fichiersEcrits.insert(dedans(f));
      for (const auto& f : c.partis) e.fichiersEcrits.insert(dedans(f));
    });

    const std::size_t preparation = b.plateforme.journal().size();
    quitter(b.ctx, Nettoyage::supprimer);
    for (const auto& f : c.avant) EXPECT_TRUE(b.plateforme.estFichier(dedans(f))) << f << " was the customer's";
    for (const auto& f : c.ecrits) EXPECT_FALSE(b.plateforme.estFichier(dedans(f))) << f << " was a copy";
    std::vector<std::string> dossiers = c.dossiers;
    dossiers.push_back("");
    for (const auto& d : dossiers) {
      const bool reste = std::find(c.restent.begin(), c.restent.end(), d) != c.restent.end();
      EXPECT_EQ(b.plateforme.estDossier(dedans(d)), reste) << "[" << d << "]";
    }
    // Files first, then each folder before the folders above it, the download folder last.
    auto j = b.plateforme.journal();
    j.erase(j.begin(), j.begin() + static_cast<long>(preparation));
    ASSERT_GE(j.size(), 3u);
    EXPECT_EQ(j.front(), "dormir 300");
    EXPECT_EQ(j.back(), "terminer 0");
    EXPECT_EQ(j[j.size() - 2], "supprimerDans " + kTelechargements + " ");
    std::vector<std::string> suppressions;
    for (const auto& l : j)
      if (l.starts_with("supprimerDans ")) suppressions.push_back(l.substr(l.find(' ', 14) + 1));
    for (std::size_t k = 0; k < suppressions.size(); ++k)
      for (std::size_t m = k + 1; m < suppressions.size(); ++m)
        EXPECT_FALSE(suppressions[m].starts_with(suppressions[k] + kSeparateur) ||
                     (suppressions[k].empty() && !suppressions[m].empty()))
            << "[" << suppressions[m] << "] after the folder above it";
    for (const auto& l : j) EXPECT_FALSE(l.starts_with("supprimerTout")) << l;
  }
}

// Only paths below the download folder are ever deleted, whatever the record holds.
TEST(Quitter, RienHorsDuDossierDeTelechargement) {
  test::Banc b;
  const std::vector<std::string> dehors = {"/profil/Desktop/autre.txt",
                                           kTelechargements + "-bis" + kSeparateur + "x.txt", kTelechargements};
  b.plateforme.dossiers.push_back(kTelechargements);
  for (std::size_t i = 0; i + 1 < dehors.size(); ++i) ASSERT_TRUE(b.plateforme.creerFichier(dehors[i]).has_value());
  ASSERT_TRUE(b.plateforme.creerFichier(dedans("garde.txt")).has_value());
  b.etat.sous([&](ChampsEtat& e) { e.fichiersEcrits.insert(dehors.begin(), dehors.end()); });
  const std::size_t preparation = b.plateforme.journal().size();
  quitter(b.ctx, Nettoyage::supprimer);
  for (std::size_t i = 0; i + 1 < dehors.size(); ++i) EXPECT_TRUE(b.plateforme.estFichier(dehors[i])) << dehors[i];
  EXPECT_TRUE(b.plateforme.estDossier(kTelechargements)) << "it still holds a file";
  const auto j = b.plateforme.journal();
  EXPECT_THAT(std::vector<std::string>(j.begin() + static_cast<long>(preparation), j.end()),
              ElementsAre("dormir 300", "supprimerDans " + kTelechargements + " ", "terminer 0"));
}

TEST(Quitter, SansNettoyageRienNEstSupprime) {
  test::Banc b;
  b.etat.sous([&](ChampsEtat& e) { e.fichiersEcrits.insert(dedans("gros.bin")); });
  ASSERT_TRUE(b.plateforme.creerFichier(dedans("gros.bin")).has_value());
  quitter(b.ctx, Nettoyage::garder);
  EXPECT_THAT(b.plateforme.journal(), ElementsAre("creerFichier " + dedans("gros.bin"), "dormir 300", "terminer 0"));
  EXPECT_TRUE(b.plateforme.estFichier(dedans("gros.bin")));
}

// A folder copy ends while the page has closed: its twin's consent prompt waits for nobody, its
// mapping holding the drive-letter lock. "quitter" removes the letter, deletes the copies and
// ends the process all the same.
TEST(Quitter, NAttendPasLInviteDuJumeau) {
  test::Banc b;
  std::promise<void> invite;
  std::promise<bool> reponse;
  const std::shared_future<bool> decision = reponse.get_future().share();
  b.plateforme.surEnAdmin = [&](const std::vector<std::string>& a, Duree) {
    if (a.at(0) != "--monter") return false;
    invite.set_value();
    return decision.get();
  };
  std::thread copie([&] { (void)monterLecteur(b.ctx, "/profil/Desktop/DEPANNAGE/Clients"); });
  invite.get_future().wait();

  auto fin = std::async(std::launch::async, [&] { quitter(b.ctx, Nettoyage::supprimer); });
  // Only a guard against a hang: it returns at once when quitter does not wait.
  const bool revenu = fin.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const auto journal = b.plateforme.journal();
  reponse.set_value(false);
  fin.wait();
  copie.join();
  ASSERT_TRUE(revenu) << "quitter waited for the twin's consent prompt";

  // In this order, other calls between them.
  std::vector<std::string> attendus = {"dormir 300", "retirer S: /profil/Desktop/DEPANNAGE/Clients",
                                       "supprimerDans /profil/Desktop/DEPANNAGE ", "terminer 0"};
  auto suivant = attendus.begin();
  for (const auto& ligne : journal)
    if (suivant != attendus.end() && ligne == *suivant) ++suivant;
  EXPECT_EQ(suivant, attendus.end()) << "missing or out of order: " << *suivant << "\n"
                                     << ::testing::PrintToString(journal);
}

}  // namespace
}  // namespace ardev
