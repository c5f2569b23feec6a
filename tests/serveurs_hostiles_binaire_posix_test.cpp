// The Linux program as a process against hostile servers (the demo server's faults): replies of
// 100 MB, replies that inflate to 1 GiB, endless trickles, invalid JSON and wrong types from
// the approval server; listings whose next page never ends and listings with names that try to
// leave the download folder from Drive. The program bounds what it reads and how long it
// waits, keeps answering "etat", shows a French error, and writes nowhere but its download
// folder. Its peak memory, read from /proc, is printed where it shows the bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/banc_binaire.h"
#include "tests/memoire.h"

namespace ardev {
namespace {

namespace fs = std::filesystem;
using demo::Panne;
using demo::Route;
using nlohmann::json;

double picProgramme(test::ProgrammeLance& p) { return test::picMio(p.pid()).value_or(-1); }

// Every regular file of the run's folder outside the download folder, but the window's own two.
std::vector<fs::path> ecritsHorsDuDossier(test::ProgrammeLance& p) {
  std::vector<fs::path> hors;
  const fs::path local = p.telechargements();
  for (auto it = fs::recursive_directory_iterator(p.dossier()); it != fs::recursive_directory_iterator(); ++it) {
    // The download folder, and where the test's stand-ins note the processes started.
    if (it->path() == local || it->path() == p.processus()) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->is_symlink()) continue;
    const auto nom = it->path().filename();
    // The window's stand-in: its script, and the URL it notes (through url.tmp, which a window
    // opened again may be writing).
    if (it->path().parent_path() == p.dossier() && (nom == "navigateur.sh" || nom == "url" || nom == "url.tmp"))
      continue;
    hors.push_back(it->path());
  }
  return hors;
}

class ServeursHostiles : public test::BancBinaire {};

// The approval server answers the program's first call, and every one after, with a fault: the
// program stays up, shows the error in "etat" and keeps within its ceiling of 1 MiB a reply.
TEST_F(ServeursHostiles, ServeurDApprobationAuxReponsesEnormesOuFausses) {
  const struct {
    const char* nom;
    Panne panne;
    const char* erreur;
  } cas[] = {
      {"100 MB after the reply", Panne::rembourrage(100'000'000).toujours(), "réponse illisible : JSON invalide"},
      {"1 GiB inflated from 6.8 MB", Panne::rembourrage(1LL << 30, Panne::Compression::gzip).toujours(),
       "réponse illisible : JSON invalide"},
      {"not JSON", Panne::erreur(200, R"({"id":"a1","secret":)").toujours(), "réponse illisible : JSON invalide"},
      {"wrong types",
       Panne::erreur(200, R"({"id":7,"secret":"s","code":"12","approveUrl":"u","expiresInSeconds":300})").toujours(),
       "réponse illisible : type inattendu pour \"id\""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    demarrer({}, [&](demo::ServeurDemo& s) { s.ajouterPannes(Route::tbCreate, {c.panne}); });
    const json e = attendre([&](const json& x) { return x["erreur"] == c.erreur; });
    EXPECT_EQ(e["connecte"], false);
    const double pic = picProgramme(*programme_);
    std::cout << "approval server, " << c.nom << ": the program's peak memory " << pic << " MiB\n";
    if (test::kMemoireComparable) {
      EXPECT_LT(pic, 40.0) << "a reply is read up to 1 MiB";
    }
    arreter();
  }
}

// A server that trickles its reply holds only the call waiting on it: "etat" is answered all
// along, by the page's own connection.
TEST_F(ServeursHostiles, FiletsSansFinNeRetiennentPasEtat) {
  ecrire("a.txt", "a");
  demo::Reglages r;
  r.approbation = demo::Approbation::automatique;
  demarrer(r);
  attendre([](const json& e) { return e["connecte"] == true; });
  serveur_->ajouterPannes(Route::driveList, {Panne::goutteSansFin(std::chrono::milliseconds(20)).toujours()});
  serveur_->ajouterPannes(Route::tbList, {Panne::goutteSansFin(std::chrono::milliseconds(20)).toujours()});

  std::atomic<bool> fini = false;
  std::thread liste([&, port = programme_->port(), racine = programme_->racine()] {
    try {
      test::ConnexionLocale autre(port);
      (void)autre.get(racine + "api/liste?folder=");
    } catch (const std::exception&) {
      // The program is stopped under it at the end of the test.
    }
    fini = true;
  });
  // The listing is under way once Drive has its request.
  attendre([&](const json&) {
    for (const auto& q : serveur_->journal())
      if (q.route == "drive-list") return true;
    return false;
  });
  int reponses = 0;
  for (int i = 0; i < 50; ++i) {
    const auto rep = appel("etat");
    EXPECT_EQ(rep.result_int(), 200);
    reponses += rep.result_int() == 200 ? 1 : 0;
  }
  EXPECT_FALSE(fini) << "the listing still waits on the trickle";
  std::cout << "\"etat\" answered " << reponses << " times of 50 while a listing waited on a trickling Drive\n";
  programme_.reset();
  liste.join();
}

// Drive's next page never ends (1,000 entries a page), and the relay's listing inflates to
// 1 GiB: the direct listing stops at its bound, the relay's at its ceiling, and the page gets
// the decoder's error. The page polls all along, as it does while it waits: a hundred pages
// under a sanitizer on a loaded machine may take longer than the watchdog's 45 s.
TEST_F(ServeursHostiles, ListeSansFinPuisRelaisGonfle) {
  for (int i = 0; i < 1000; ++i) ecrire("Grand/f" + std::to_string(1000 + i) + ".txt", "x");
  demo::Reglages r;
  r.approbation = demo::Approbation::automatique;
  demarrer(r);
  attendre([](const json& e) { return e["connecte"] == true; });
  const double avant = picProgramme(*programme_);
  serveur_->ajouterPannes(Route::driveList, {Panne::pagesSansFin(Panne::Jeton::nouveau).toujours()});
  serveur_->ajouterPannes(Route::tbList, {Panne::rembourrage(1LL << 30, Panne::Compression::gzip).toujours()});

  const auto rep = [&] {
    const test::SondageEtat page(*programme_);
    return appel("liste", {{"folder", serveur_->idDe("Grand")}});
  }();
  EXPECT_EQ(rep.result_int(), 400);
  EXPECT_EQ(json::parse(rep.body()), json({{"error", "réponse illisible : JSON invalide"}}));
  std::size_t pages = 0, relais = 0;
  for (const auto& q : serveur_->journal()) {
    pages += q.route == "drive-list" ? 1 : 0;
    relais += q.route == "tb-list" ? 1 : 0;
  }
  EXPECT_EQ(pages, 101u) << "stopped past 100,000 entries";
  EXPECT_EQ(relais, 1u);
  const double pic = picProgramme(*programme_);
  std::cout << "a listing of " << pages << " pages of 1,000 entries without end, then a relay listing of 1 GiB: "
            << "the program's peak memory " << pic << " MiB (" << avant << " MiB before)\n";
  if (test::kMemoireComparable) {
    EXPECT_LT(pic, 200.0);
  }
  EXPECT_EQ(api("etat")["connecte"], true);
}

// Names from Drive that climb, name devices, hold separators or a NUL, in a folder copy, and
// names that climb or are too long for the file system in single downloads: every file written
// lands inside the download folder, the long name cut before its extension.
TEST_F(ServeursHostiles, NomsHostilesRestentDansLeDossierDeTelechargement) {
  const std::vector<std::string> fichiers{"a1.txt", "a2.txt", "a3.txt", "a4.txt", "a5.txt",
                                          "a6.txt", "a7.txt", "a8.txt", "a9.txt"};
  ecrire("Hostile/sous/x.txt", "dans sous");
  for (const auto& f : fichiers) ecrire("Hostile/" + f, "contenu de " + f);
  const std::vector<std::string> noms{
      "..",  // the sub-folder first (folders come first)
      "../../../evade1.txt",
      "/tmp/evade2.txt",
      "C:\\evade3.txt",
      "CON",
      "a/b\\c.txt",
      std::string("x\0y.txt", 7),
      "..\\..\\evade4.txt",
      "NUL.txt",
      ".",
  };
  demo::Reglages r;
  r.approbation = demo::Approbation::automatique;
  demarrer(r, [&](demo::ServeurDemo& s) { s.ajouterPannes(Route::driveList, {Panne::renommage(noms).toujours()}); });
  attendre([](const json& e) { return e["connecte"] == true; });

  const json listing = api("liste", {{"folder", serveur_->idDe("Hostile")}});
  ASSERT_EQ(listing["items"].size(), noms.size());
  EXPECT_EQ(listing["items"][1]["name"], "../../../evade1.txt") << "the page is shown the names as Drive gives them";

  const auto c = api("cle", {{"id", serveur_->idDe("Hostile")}, {"name", "Hostile"}, {"rel", "Hostile"}});
  const json cle = finale(c["id"]);
  EXPECT_EQ(cle["status"], "fini") << cle.dump();
  EXPECT_EQ(cle["filesDone"], 10);
  // Downloads of one file under a hostile name, as the page would ask for them.
  for (const std::string& nom : {std::string("../../../evade5.txt"), std::string(296, 'n') + ".txt"}) {
    const auto t = api("telecharger", {{"id", serveur_->idDe("Hostile/a1.txt")},
                                       {"name", nom},
                                       {"size", std::to_string(std::string_view("contenu de a1.txt").size())},
                                       {"mime", "text/plain"},
                                       {"rel", nom}});
    const json un = finale(t["id"]);
    EXPECT_EQ(un["status"], "fini") << un.dump();
    EXPECT_FALSE(un.contains("error")) << un.dump();
  }

  const fs::path local = programme_->telechargements();
  std::vector<std::string> ecrits;
  for (const auto& f : fs::recursive_directory_iterator(local))
    if (f.is_regular_file()) ecrits.push_back(fs::relative(f.path(), local).string());
  std::cout << "files written:";
  for (const auto& e : ecrits) std::cout << " [" << e << "]";
  std::cout << "\n";
  EXPECT_EQ(ecrits.size(), 12u) << "the folder's ten files and the two downloads";
  EXPECT_NE(std::find(ecrits.begin(), ecrits.end(), std::string(227, 'n') + ".txt"), ecrits.end())
      << "a name of 300 characters, cut so that its \".partiel\" fits";
  EXPECT_EQ(ecritsHorsDuDossier(*programme_), std::vector<fs::path>{});
  for (const char* ailleurs : {"/tmp/evade2.txt", "/evade1.txt", "/evade5.txt", "/tmp/evade1.txt", "/tmp/evade5.txt"})
    EXPECT_FALSE(fs::exists(ailleurs)) << ailleurs;
  for (const fs::path& dessus : {local.parent_path(), local.parent_path().parent_path(), programme_->dossier(),
                                 programme_->dossier().parent_path()})
    for (int i = 1; i <= 5; ++i) EXPECT_FALSE(fs::exists(dessus / ("evade" + std::to_string(i) + ".txt"))) << dessus;
  EXPECT_EQ(api("etat")["connecte"], true);
}

}  // namespace
}  // namespace ardev
