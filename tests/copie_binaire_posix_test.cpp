// The Linux program as a process against the demo server, driven through its local API as the
// page drives it: a session approved at once, a file of several chunks downloaded, a folder
// copied and mapped to a letter, then the end of the intervention with its clean-up, which
// deletes the copies and keeps what the customer had put in the download folder. Google's
// error replies read by their reason and their Retry-After, straight at Google.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "plateforme/pourcent.h"
#include "tests/banc_binaire.h"
#include "tests/faux_drive.h"

namespace ardev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kMio;
using test::motif;

class CopieBinaire : public test::BancBinaire {
 protected:
  void SetUp() override {
    BancBinaire::SetUp();
    ecrire("gros.bin", motif(0, 7 * kMio + 11));
    ecrire("Clients/Dupont/devis.pdf", motif(4, 3 * kMio + 1));
    ecrire("Clients/notes.txt", "à rappeler");
    demo::Reglages r;
    r.approbation = demo::Approbation::automatique;
    demarrer(r);
  }
};

// Every file and folder below `dossier`, by relative path ("/" between elements).
std::set<std::string> contenuDe(const fs::path& dossier) {
  std::set<std::string> v;
  if (!fs::is_directory(dossier)) return v;
  for (const auto& e : fs::recursive_directory_iterator(dossier))
    v.insert(fs::relative(e.path(), dossier).generic_string());
  return v;
}

TEST_F(CopieBinaire, TelechargerCopierUnDossierPuisFinirLIntervention) {
  attendre([](const nlohmann::json& e) { return e["connecte"] == true; });
  const fs::path local = programme_->telechargements();
  // What the customer keeps in the download folder, before any copy: beside the copies, and
  // inside a folder that a copy writes into.
  fs::create_directories(local / "mes-factures");
  std::ofstream(local / "mes-factures" / "facture-2023.pdf", std::ios::binary) << "facture";
  fs::create_directories(local / "Clients");
  std::ofstream(local / "Clients" / "perso.txt", std::ios::binary) << "à garder";

  const auto t = api("telecharger", {{"id", serveur_->idDe("gros.bin")},
                                     {"name", "gros.bin"},
                                     {"size", std::to_string(7 * kMio + 11)},
                                     {"mime", "application/octet-stream"},
                                     {"rel", "gros.bin"}});
  EXPECT_EQ(t["name"], "gros.bin");
  EXPECT_EQ(t["path"], (local / "gros.bin").string());
  EXPECT_EQ(t["dossier"], false);
  const auto fin = finale(t["id"]);
  EXPECT_EQ(fin["status"], "fini");
  EXPECT_EQ(fin["done"], 7 * kMio + 11);
  EXPECT_EQ(fin["filesDone"], 1);
  EXPECT_FALSE(fin.contains("error")) << fin.dump();
  EXPECT_TRUE(test::lire(local / "gros.bin") == motif(0, 7 * kMio + 11));

  const auto c = api("cle", {{"id", serveur_->idDe("Clients")}, {"name", "Clients"}, {"rel", "Clients"}});
  EXPECT_EQ(c["status"], "liste");
  EXPECT_EQ(c["dossier"], true);
  const auto cle = finale(c["id"]);
  EXPECT_EQ(cle["status"], "fini");
  EXPECT_EQ(cle["files"], 2);
  EXPECT_EQ(cle["lecteur"], "S:");
  EXPECT_TRUE(test::lire(local / "Clients" / "Dupont" / "devis.pdf") == motif(4, 3 * kMio + 1));
  EXPECT_EQ(test::lire(local / "Clients" / "notes.txt"), "à rappeler");
  EXPECT_EQ(fs::read_symlink(programme_->lettre('S')), local / "Clients");
  EXPECT_EQ(api("etat")["lecteurs"], nlohmann::json::array({"S:"}));

  EXPECT_EQ(api("quitter", {{"nettoyer", "1"}}), nlohmann::json({{"ok", true}}));
  EXPECT_EQ(programme_->fin(), std::optional<int>(0));
  EXPECT_EQ(contenuDe(local),
            (std::set<std::string>{"Clients", "Clients/perso.txt", "mes-factures", "mes-factures/facture-2023.pdf"}))
      << "the copies are deleted, and their folders left empty; the customer's files stay";
  EXPECT_EQ(test::lire(local / "mes-factures" / "facture-2023.pdf"), "facture");
  EXPECT_EQ(test::lire(local / "Clients" / "perso.txt"), "à garder");
  EXPECT_FALSE(fs::is_symlink(programme_->lettre('S'))) << "the letter is removed";
}

TEST_F(CopieBinaire, UnNulDansLesParametresNeCoupeNiUnNomNiUnId) {
  attendre([](const nlohmann::json& e) { return e["connecte"] == true; });
  const fs::path local = programme_->telechargements();
  const std::string nul(1, '\0');

  // Local names take "_" for the NUL: the file lands under its whole name, never a cut one.
  const auto t = api("telecharger", {{"id", serveur_->idDe("Clients/notes.txt")},
                                     {"name", "no" + nul + "tes.txt"},
                                     {"size", "11"},
                                     {"mime", "text/plain"},
                                     {"rel", "Clients" + nul + "x/no" + nul + "tes.txt"}});
  EXPECT_EQ(t["path"], (local / "Clients_x" / "no_tes.txt").string());
  EXPECT_EQ(finale(t["id"])["status"], "fini");
  EXPECT_EQ(test::lire(local / "Clients_x" / "no_tes.txt"), "à rappeler");
  EXPECT_FALSE(fs::exists(local / "Clients"));

  // An id goes to Drive whole, NUL included: cut, it would name the real folder.
  const auto r =
      connexion_->get(programme_->racine() + "api/liste?folder=" + echapperRequete(serveur_->idDe("Clients") + nul));
  EXPECT_EQ(r.result_int(), 400) << r.body();
  const auto c = api("cle", {{"id", serveur_->idDe("Clients") + nul}, {"name", "Clients"}, {"rel", "a" + nul + "b"}});
  EXPECT_EQ(c["path"], (local / "a_b").string());
  EXPECT_EQ(finale(c["id"])["status"], "erreur");
  EXPECT_FALSE(fs::exists(local / "a_b" / "notes.txt")) << "the real folder was copied";
  EXPECT_FALSE(fs::exists(local / "a"));
}

// Links planted in the download folder before the technician acts: the temporary name of a
// download links to an outside file, a sub-folder of a folder copy to an outside folder. Neither
// is written through, each fails its own file, the rest is copied, and "ouvrir" of a path
// through the folder link is refused.
TEST_F(CopieBinaire, LiensPlantesDansLeDossierDeTelechargementJamaisSuivis) {
  attendre([](const nlohmann::json& e) { return e["connecte"] == true; });
  const fs::path local = programme_->telechargements(), dehors = programme_->dossier() / "dehors";
  fs::create_directories(local / "Clients");
  fs::create_directories(dehors);
  std::ofstream(dehors / "precieux.bin") << "à garder";
  fs::create_symlink(dehors / "precieux.bin", local / "gros.bin.partiel");
  fs::create_directory_symlink(dehors, local / "Clients" / "Dupont");

  const auto t = api("telecharger", {{"id", serveur_->idDe("gros.bin")},
                                     {"name", "gros.bin"},
                                     {"size", std::to_string(7 * kMio + 11)},
                                     {"mime", "application/octet-stream"},
                                     {"rel", "gros.bin"}});
  const auto fin = finale(t["id"]);
  EXPECT_EQ(fin["filesDone"], 1);
  EXPECT_EQ(fin["error"], "ouverture de " + (local / "gros.bin.partiel").string() + " : lien refusé");
  EXPECT_FALSE(fs::exists(local / "gros.bin"));

  const auto c = api("cle", {{"id", serveur_->idDe("Clients")}, {"name", "Clients"}, {"rel", "Clients"}});
  const auto cle = finale(c["id"]);
  EXPECT_EQ(cle["status"], "fini");
  EXPECT_EQ(cle["filesDone"], 2);
  EXPECT_EQ(cle["error"], "création du dossier " + (local / "Clients" / "Dupont").string() + " : lien refusé");
  EXPECT_EQ(test::lire(local / "Clients" / "notes.txt"), "à rappeler");
  EXPECT_EQ(cle["lecteur"], "S:");

  const auto r = connexion_->get(programme_->racine() + "api/ouvrir?path=" +
                                 echapperRequete((local / "Clients" / "Dupont" / "precieux.bin").string()));
  EXPECT_EQ(r.result_int(), 400);
  EXPECT_EQ(r.body(), "{\"error\":\"chemin refusé\"}\n");

  EXPECT_TRUE(test::lire(dehors / "precieux.bin") == "à garder") << "the outside file was written";
  EXPECT_EQ(std::distance(fs::directory_iterator(dehors), fs::directory_iterator()), 1)
      << "written into the outside folder";
}

// Google straight, a refusal and a rate limit scripted on two files' downloads, as Google
// writes them: the program reads the reason of the error body and the reply's Retry-After.
class CopieBinaireGoogle : public test::BancBinaire {
 protected:
  static std::string erreurGoogle(int code, const std::string& raison) {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":"m","errors":[{"reason":")" + raison +
           R"(","domain":"global","message":"m"}]}})";
  }
  void SetUp() override {
    BancBinaire::SetUp();
    ecrire("refuse.bin", motif(1, 5000));
    ecrire("limite.bin", motif(2, 5000));
    demo::Reglages r;
    r.approbation = demo::Approbation::automatique;
    r.accesDirect = demo::AccesDirect::accorde;
    demarrer(r, [](demo::ServeurDemo& s) {
      s.ajouterPannes(
          demo::Route::driveMedia,
          {demo::Panne::erreur(403, erreurGoogle(403, "cannotDownloadFile")).visant(s.idDe("refuse.bin")),
           // Retry-After 3: the rule's own first pause would be 2 s at most.
           demo::Panne::erreur(403, erreurGoogle(403, "rateLimitExceeded"), "application/json", {{"Retry-After", "3"}})
               .visant(s.idDe("limite.bin"))});
    });
  }

  std::size_t lecturesDe(const std::string& id) const {
    std::size_t n = 0;
    for (const auto& q : serveur_->journal())
      if (q.route == "drive-media" && q.cible.find(id) != std::string::npos) ++n;
    return n;
  }

  nlohmann::json telecharger(const std::string& nom) {
    return finale(api("telecharger", {{"id", serveur_->idDe(nom)},
                                      {"name", nom},
                                      {"size", "5000"},
                                      {"mime", "application/octet-stream"},
                                      {"rel", nom}})["id"]);
  }
};

TEST_F(CopieBinaireGoogle, RefusSansNouvelEssaiEtRetryAfterSuivi) {
  attendre([](const nlohmann::json& e) { return e["connecte"] == true; });
  const fs::path local = programme_->telechargements();

  const auto refus = telecharger("refuse.bin");
  // The job ends, its one file failed with the refusal's text.
  EXPECT_EQ(refus["status"], "fini");
  EXPECT_EQ(refus["error"], "le propriétaire interdit le téléchargement de ce fichier");
  EXPECT_EQ(lecturesDe(serveur_->idDe("refuse.bin")), 1u) << "a refusal is never tried again";
  EXPECT_FALSE(fs::exists(local / "refuse.bin"));

  const auto debut = std::chrono::steady_clock::now();
  const auto limite = telecharger("limite.bin");
  const auto duree = std::chrono::steady_clock::now() - debut;
  EXPECT_EQ(limite["status"], "fini") << limite.dump();
  EXPECT_TRUE(test::lire(local / "limite.bin") == motif(2, 5000));
  EXPECT_EQ(lecturesDe(serveur_->idDe("limite.bin")), 2u) << "the rate limit, then the bytes";
  // A lower bound only, which a loaded machine cannot break: the pause was the reply's own.
  EXPECT_GE(duree, 3s) << "the Retry-After of 3 s taken instead of the rule's pause of 1 to 2 s";
  EXPECT_EQ(serveur_->pannesEnAttente(demo::Route::driveMedia), 0u);
}

}  // namespace
}  // namespace ardev
