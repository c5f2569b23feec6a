// The real program killed (SIGKILL) at random points of a folder copy, then started again on
// the same desktop and asked for the same copy: whatever the moment of the kill, no file under
// its final name is incomplete or other than its source (so that a file the next copy finds
// present with its size really is complete), and once the second copy is over every file is
// there, whole, and no temporary file is left. The points come from a seeded generator: the
// seed is printed, and ARDEV_GRAINE=<seed> plays the same points again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

#include "demo/serveur_demo.h"
#include "tests/client_local.h"
#include "tests/faux_drive.h"
#include "tests/programme_lance.h"

namespace ardev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kMio;
using test::motif;

constexpr int kArrets = 50;

class Reprise : public ::testing::Test {
 protected:
  void SetUp() override {
    // In memory when the system has a tmpfs: a kill loses nothing that the page cache holds,
    // and the copies' flushes to a disk, one per file copied, would take most of a minute.
    const fs::path enMemoire = "/dev/shm";
    std::error_code ec;
    std::string modele =
        ((fs::is_directory(enMemoire, ec) ? enMemoire : fs::temp_directory_path()) / "ardev-reprise-XXXXXX").string();
    racine_ = ::mkdtemp(modele.data());
    // 120 files: small ones in sub-folders, and two of two chunks each, so that a kill also
    // falls between the chunks of one file.
    for (int i = 0; i < 118; ++i)
      ecrire("Outils/L" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin", motif(i, 1 + (i * 7919) % 20000));
    for (int i = 0; i < 2; ++i) ecrire("Outils/gros" + std::to_string(i) + ".bin", motif(i, 3 * kMio + 1000 * i + 1));
    demo::Reglages r;
    r.approbation = demo::Approbation::automatique;
    r.accesDirect = demo::AccesDirect::refuse;
    auto s = demo::ServeurDemo::demarrer((racine_ / "servi").string(), 0, r);
    ASSERT_TRUE(s) << s.error().texte();
    serveur_ = std::move(*s);
    fs::create_directories(racine_ / "poste");
  }
  void TearDown() override {
    programme_.reset();
    serveur_.reset();
    fs::remove_all(racine_);
  }

  void ecrire(const std::string& rel, const std::string& contenu) {
    const fs::path p = racine_ / "servi" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contenu;
    sources_[rel] = contenu;
  }

  // The program started on the same computer each time (home, desktop, temporary folder).
  void lancer() {
    connexion_.reset();
    programme_ = std::make_unique<test::ProgrammeLance>(std::vector<std::string>{}, nullptr,
                                                        test::ServeursProgramme{serveur_->url(), serveur_->urlGoogle()},
                                                        racine_ / "poste");
    ASSERT_FALSE(programme_->url().empty()) << "the program did not start";
    connexion_ = std::make_unique<test::ConnexionLocale>(programme_->port());
    for (int i = 0; i < 2000 && !etat()["connecte"].get<bool>(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(etat()["connecte"].get<bool>()) << "never approved";
  }

  nlohmann::json etat() {
    const auto r = connexion_->get(programme_->racine() + "api/etat");
    EXPECT_EQ(r.result_int(), 200) << r.body();
    return nlohmann::json::parse(r.body());
  }
  // "cle" for the folder; the id of its task.
  std::string copierOutils() {
    const auto r =
        connexion_->get(programme_->racine() + "api/cle?id=" + serveur_->idDe("Outils") + "&name=Outils&rel=Outils");
    EXPECT_EQ(r.result_int(), 200) << r.body();
    return nlohmann::json::parse(r.body())["id"];
  }
  // The task of this id as "etat" shows it now.
  nlohmann::json tache(const std::string& id) {
    const nlohmann::json e = etat();
    for (const auto& t : e["telechs"])
      if (t["id"] == id) return t;
    ADD_FAILURE() << "no task " << id << " in " << e.dump();
    return {};
  }

  fs::path local() const { return racine_ / "poste" / "home" / "Desktop" / "DEPANNAGE"; }

  // Every file below the download folder, by its path below it ("/"-separated).
  std::map<std::string, fs::path> fichiersLocaux() const {
    std::map<std::string, fs::path> m;
    if (!fs::exists(local())) return m;
    for (const auto& e : fs::recursive_directory_iterator(local()))
      if (e.is_regular_file()) m[fs::relative(e.path(), local()).generic_string()] = e.path();
    return m;
  }

  fs::path racine_;
  std::map<std::string, std::string> sources_;  // relative path below the served folder -> bytes
  std::unique_ptr<demo::ServeurDemo> serveur_;
  std::unique_ptr<test::ProgrammeLance> programme_;
  std::unique_ptr<test::ConnexionLocale> connexion_;
};

TEST_F(Reprise, TueAuHasardPendantUneCopieDeDossierPuisRelanceSansFichierFauxNiPartielRestant) {
  const char* rejouer = std::getenv("ARDEV_GRAINE");
  const unsigned graine = rejouer ? static_cast<unsigned>(std::stoul(rejouer)) : std::random_device{}();
  std::cout << "[figures] kill points from seed " << graine << " (ARDEV_GRAINE=" << graine << " plays them again)\n";
  std::mt19937 alea(graine);
  const auto fichiers = static_cast<int>(sources_.size());
  // One kill in ten or so at a threshold of 0.
  std::uniform_int_distribution<int> seuil(-fichiers / 10, fichiers - 1);
  std::uniform_int_distribution<int> retard(0, 3000);  // microseconds after the threshold

  int verifiesApresArret = 0, partielsApresArret = 0, reprisDeZero = 0, relus = 0, pendantInventaire = 0;
  const auto debut = std::chrono::steady_clock::now();
  lancer();
  ASSERT_FALSE(HasFatalFailure());
  for (int arret = 0; arret < kArrets; ++arret) {
    SCOPED_TRACE("kill " + std::to_string(arret + 1) + " of seed " + std::to_string(graine));
    // From an empty download folder, a copy killed once `filesDone` has reached the threshold
    // and a few microseconds more; a threshold of 0 kills during the inventory or the first
    // chunks.
    fs::remove_all(local());
    const int n = std::max(0, seuil(alea));
    const auto apres = std::chrono::microseconds(retard(alea));
    const std::string id = copierOutils();
    nlohmann::json vu;
    for (int i = 0; i < 20000; ++i) {
      vu = tache(id);
      if (vu["filesDone"].get<int>() >= n || (vu["status"] != "liste" && vu["status"] != "encours")) break;
    }
    std::this_thread::sleep_for(apres);
    programme_->tuer();
    pendantInventaire += vu["status"] == "liste";

    // A file under its final name is whole and its source's, whatever moment the kill took.
    int finaux = 0;
    for (const auto& [rel, chemin] : fichiersLocaux()) {
      if (rel.ends_with(".partiel")) {
        ++partielsApresArret;
        continue;
      }
      ++finaux;
      ASSERT_TRUE(sources_.contains(rel)) << rel;
      EXPECT_TRUE(test::lire(chemin) == sources_.at(rel)) << rel << " is under its final name but not whole";
    }
    verifiesApresArret += finaux;
    reprisDeZero += finaux == 0;

    // Started again, the same copy: what is present with its size is kept, the rest is read.
    lancer();
    ASSERT_FALSE(HasFatalFailure());
    serveur_->viderCompteurs();
    const std::string reprise = copierOutils();
    nlohmann::json t;
    for (int i = 0; i < 30000; ++i) {
      t = tache(reprise);
      if (t["status"] != "liste" && t["status"] != "encours") break;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(t["status"], "fini") << t.dump();
    EXPECT_FALSE(t.contains("error")) << t.dump();
    const auto compteurs = serveur_->compteurs().requetes;
    relus += compteurs.contains(demo::Route::tbChunk) ? static_cast<int>(compteurs.at(demo::Route::tbChunk)) : 0;

    const auto apresReprise = fichiersLocaux();
    EXPECT_EQ(apresReprise.size(), sources_.size()) << "a file missing, or a temporary file left";
    for (const auto& [rel, octets] : sources_) {
      const auto it = apresReprise.find(rel);
      ASSERT_NE(it, apresReprise.end()) << rel << " missing after the second copy";
      EXPECT_TRUE(test::lire(it->second) == octets) << rel << " differs from its source";
    }
    for (const auto& [rel, chemin] : apresReprise) EXPECT_FALSE(rel.ends_with(".partiel")) << rel << " left behind";
    if (HasFailure()) break;
  }
  const auto duree = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - debut);
  std::cout << "[figures] " << kArrets << " kills of a " << fichiers << "-file folder copy: " << verifiesApresArret
            << " final files checked whole after the kills (" << pendantInventaire
            << " kills seen during the inventory, " << reprisDeZero << " before any file was final), "
            << partielsApresArret << " temporary files found, " << relus << " relay pieces read by the second copies, "
            << kArrets * fichiers << " files checked after them, in " << duree.count() << " ms\n";
}

}  // namespace
}  // namespace ardev
