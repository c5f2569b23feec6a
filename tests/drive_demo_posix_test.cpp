// Listings and chunk reads over real loopback HTTP against the demo approval server and its
// Drive stand-in: the real libcurl client, with the fake platform for time so that the pauses
// between attempts cost nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "copy/copie.h"
#include "demo/serveur_demo.h"
#include "drive/google.h"
#include "drive/liste.h"
#include "drive/morceaux.h"
#include "session/appel.h"
#include "session/demande.h"
#include "tests/banc_demo.h"
#include "tests/faux_drive.h"

namespace ardev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using demo::Panne;
using demo::Route;
using test::motif;

constexpr std::int64_t kOutil = (1 << 20) + 17;  // bytes of "outil.bin"

class DriveDemo : public test::BancDemo {
 protected:
  Rythme rythme;  // the pace of the readers of one test, as a job's
  void SetUp() override {
    BancDemo::SetUp();
    fs::create_directories(racine_ / "Gros");
    for (int i = 0; i < 2500; ++i) {
      char nom[32];
      std::snprintf(nom, sizeof nom, "f%04d.txt", i);
      ecrire("Gros/" + std::string(nom), std::to_string(i));
    }
    ecrire("outil.bin", motif(0, kOutil));
    ecrire("Budget.gsheet", "Budget 2026\nmatériel\n");
    demo::Reglages r;
    r.approbation = demo::Approbation::automatique;
    r.morceau = 256 * 1024;
    demarrer(r);
  }
  void ecrire(const std::string& relatif, const std::string& contenu) {
    std::ofstream(racine_ / relatif, std::ios::binary)
        .write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
  }

  void demarrer(const demo::Reglages& r) {
    demarrerServeur(r);
    if (HasFatalFailure()) return;
    ouvrirSession();
  }
  void sansAccesDirect() {
    auto r = serveur_->reglages();
    r.accesDirect = demo::AccesDirect::refuse;
    serveur_->fixerReglages(r);
  }
};

TEST_F(DriveDemo, DossierDeDeuxMilleCinqCentsEntreesDirectEtParLeRelais) {
  const std::string id = serveur_->idDe("Gros");
  contenu direct;
  ASSERT_TRUE(listerUn(*ctx_, id, direct));
  EXPECT_EQ(routes(), (std::vector<std::string>{"tb-token", "drive-get", "drive-list", "drive-list", "drive-list"}));
  EXPECT_EQ(direct.Folder.ID, id);
  EXPECT_EQ(direct.Folder.Name, "Gros");
  ASSERT_EQ(direct.Items.size(), 2500u);
  for (std::size_t i = 0; i < direct.Items.size(); ++i) {
    char nom[32];
    std::snprintf(nom, sizeof nom, "f%04zu.txt", i);
    ASSERT_EQ(direct.Items[i].Name, nom) << "order kept across pages";
    ASSERT_EQ(direct.Items[i].Size, static_cast<std::int64_t>(std::to_string(i).size()));
  }

  sansAccesDirect();
  etat_.sous([](ChampsEtat& e) { e.accesCourant.reset(); });
  serveur_->viderJournal();
  contenu relais;
  ASSERT_TRUE(listerUn(*ctx_, id, relais));
  EXPECT_EQ(routes(), (std::vector<std::string>{"tb-token", "tb-list"}));
  ASSERT_EQ(relais.Items.size(), direct.Items.size());
  for (std::size_t i = 0; i < relais.Items.size(); ++i) {
    const element& a = direct.Items[i];
    const element& b = relais.Items[i];
    ASSERT_TRUE(a.ID == b.ID && a.Name == b.Name && a.Size == b.Size && a.Folder == b.Folder && a.Mime == b.Mime)
        << "entry " << i << ": " << a.Name << " / " << b.Name;
  }
}

TEST_F(DriveDemo, DocumentGoogleListeEtExporte) {
  json::Brut racine;
  ASSERT_TRUE(listerUn(*ctx_, "", racine));
  contenu lu;
  ASSERT_TRUE(json::decoder(racine.texte, lu));
  EXPECT_NE(racine.texte.find(R"("parentId":null)"), std::string::npos) << racine.texte;
  const element* budget = nullptr;
  for (const auto& e : lu.Items)
    if (e.Name == "Budget.xlsx") budget = &e;
  ASSERT_NE(budget, nullptr) << racine.texte;
  EXPECT_EQ(budget->Mime, "application/vnd.google-apps.spreadsheet");
  EXPECT_EQ(budget->Size, 0);

  auto h = plateforme_.creerFichier("/d/Budget.xlsx.partiel");
  ASSERT_TRUE(h);
  tache t;
  ASSERT_TRUE(lireEntier(*ctx_, t, rythme, distant{budget->ID, "Budget.xlsx", budget->Size, budget->Mime}, **h));
  const auto fichier = plateforme_.contenu("/d/Budget.xlsx.partiel");
  ASSERT_TRUE(fichier);
  EXPECT_TRUE(fichier->starts_with("PK\x03\x04")) << "an Office package";
  EXPECT_EQ(t.Done, static_cast<std::int64_t>(fichier->size()));
  EXPECT_EQ(t.Size, t.Done);
  const auto journal = serveur_->journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().route, "drive-export");
  EXPECT_NE(journal.back().cible.find("mimeType=application%2Fvnd.openxmlformats-officedocument.spreadsheetml.sheet"),
            std::string::npos)
      << journal.back().cible;
}

TEST_F(DriveDemo, LectureParLeRelaisAvecDes503) {
  sansAccesDirect();
  serveur_->ajouterPannes(Route::tbChunk, {Panne::erreur(503, R"({"error":"surcharge"})"), Panne::erreur(503)});
  const std::string id = serveur_->idDe("outil.bin");
  auto r = lirePlage(*ctx_, rythme, distant{id, "outil.bin", kOutil, "application/octet-stream"}, 1000, kOutil);
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_TRUE(*r == motif(1000, kOutil - 1000)) << "the file's bytes from the offset, up to its end";
  EXPECT_EQ(plateforme_.sommeils(), (std::vector<Duree>{2s, 4s}));
  std::vector<std::string> offsets;
  for (const auto& q : serveur_->journal())
    if (q.route == "tb-chunk") offsets.push_back(q.cible.substr(q.cible.find("&offset=") + 8));
  // Two refusals at 1000, then pieces of 256 KiB, then the empty piece at the end.
  EXPECT_EQ(offsets, (std::vector<std::string>{"1000", "1000", "1000", "263144", "525288", "787432", "1048593"}));
}

TEST_F(DriveDemo, LectureDirecteDUnePlageMemeSiGoogleRenvoieToutLeFichier) {
  const std::string id = serveur_->idDe("outil.bin");
  const distant f{id, "outil.bin", kOutil, "application/octet-stream"};
  serveur_->ajouterPannes(Route::driveMedia, {Panne::sansPlage(), Panne::sansPlage()});
  for (const std::int64_t offset : {std::int64_t{5000}, std::int64_t{0}, kOutil - 10}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    auto r = lirePlage(*ctx_, rythme, f, offset, std::min<std::int64_t>(3000, kOutil - offset));
    ASSERT_TRUE(r) << r.error().texte();
    EXPECT_TRUE(*r == motif(offset, std::min<std::int64_t>(3000, kOutil - offset)));
  }
  // The first two answered 200 with the whole file, the last one 206 with its range.
  std::vector<std::string> plages;
  for (const auto& q : serveur_->journal())
    if (q.route == "drive-media")
      for (const auto& [nom, valeur] : q.entetes)
        if (nom == "Range" || nom == "range") plages.push_back(std::to_string(q.statut) + " " + valeur);
  EXPECT_EQ(plages, (std::vector<std::string>{"200 bytes=5000-7999", "200 bytes=0-2999", "206 bytes=1048583-1048592"}));
  EXPECT_TRUE(plateforme_.sommeils().empty());
}

TEST_F(DriveDemo, SessionRevoqueeArreteLaLecture) {
  sansAccesDirect();
  serveur_->revoquerSessions();
  auto r = lirePlage(*ctx_, rythme, distant{serveur_->idDe("outil.bin"), "outil.bin", kOutil, ""}, 0, 1000);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().est(errSessionTerminee()));
  EXPECT_TRUE(etat_.sous([](ChampsEtat& e) { return e.jetonSession.empty() && e.expiresAt == 0; }));
  EXPECT_TRUE(plateforme_.sommeils().empty());
}

}  // namespace
}  // namespace ardev
