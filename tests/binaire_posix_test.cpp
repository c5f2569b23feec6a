// The Linux program itself, started as a process (tests/programme_lance.h), with no approval
// server to speak to.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/client_local.h"
#include "tests/programme_lance.h"
#include "tests/variable_temporaire.h"
#include "web/fichiers_page.h"

namespace ardev {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using test::ProgrammeLance;

TEST(Binaire, EtatNeufClesDansLOrdre) {
  ProgrammeLance p;
  ASSERT_THAT(p.url(), ::testing::MatchesRegex(R"(http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/)"));
  test::ConnexionLocale c(p.port());
  const auto r = c.get(p.racine() + "api/etat");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(test::entete(r, "Content-Type"), "application/json");
  EXPECT_EQ(test::entete(r, "Cache-Control"), "no-store");
  ASSERT_TRUE(r.body().ends_with("}\n")) << r.body();
  const auto etat = nlohmann::ordered_json::parse(r.body());
  std::vector<std::string> cles;
  for (const auto& [cle, valeur] : etat.items()) cles.push_back(cle);
  EXPECT_THAT(cles, ::testing::ElementsAre("computer", "connecte", "direct", "dossier", "erreur", "expiresAt",
                                           "lecteurs", "notifie", "telechs"));
  EXPECT_TRUE(etat["computer"].is_string());
  EXPECT_EQ(etat["connecte"], false);
  EXPECT_EQ(etat["direct"], false);
  EXPECT_EQ(etat["dossier"], p.telechargements().string());
  EXPECT_TRUE(etat["erreur"].is_string());
  EXPECT_EQ(etat["expiresAt"], 0);
  EXPECT_TRUE(etat["lecteurs"].is_null());
  EXPECT_EQ(etat["notifie"], "");
  EXPECT_TRUE(etat["telechs"].is_null());
  EXPECT_FALSE(fs::exists(p.telechargements())) << "start-up creates no download folder";
}

TEST(Binaire, PagesRedirectionsRefusEtIntrouvables) {
  ProgrammeLance p;
  ASSERT_FALSE(p.url().empty());
  const std::string racine = p.racine();
  // The bytes this build embedded, the same in the program as here.
  const std::string page(*web::fichierPage("index.html"));
  const std::string qr(*web::fichierPage("qrcode.js"));
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(qr.empty());
  struct Cas {
    std::string cible;
    std::vector<std::pair<std::string, std::string>> entetes;
    int statut;
    std::string corps;  // the body, or the Location of a redirect
  };
  const std::string introuvable = "404 page not found\n";
  const std::string refuse = "{\"error\":\"chemin refusé\"}\n";
  const Cas cas[] = {
      {racine, {}, 200, page},
      {racine + "index.html", {}, 200, page},
      {racine + "qrcode.js", {}, 200, qr},
      {racine.substr(0, racine.size() - 1) + "?a=1", {}, 301, racine + "?a=1"},
      {racine + "./api//etat", {}, 301, racine + "api/etat"},
      {racine + "api/../index.html", {}, 301, racine + "index.html"},
      {"/", {}, 404, introuvable},
      {"/00000000000000000000000000000000/", {}, 404, introuvable},
      {racine + "api/ETAT", {}, 404, introuvable},
      {racine + "api/etat/", {}, 404, introuvable},
      {racine + "api/", {}, 404, introuvable},
      {racine + "api/etat", {{"Origin", "http://localhost:8080"}}, 403, ""},
      {racine + "api/inconnu", {{"Origin", "null"}}, 403, ""},
      {racine + "api/etat", {{"Origin", "http://127.0.0.1:9"}}, 403, ""},
      {racine + "api/etat", {{"Origin", p.origine()}}, 200, ""},
      {racine + "api/etat?x=%zz&y=%", {}, 200, ""},
      {racine + "api/ouvrir?path=%zz", {}, 400, refuse},
      {racine + "api/ouvrir?path=" + p.telechargements().string() + "2", {}, 400, refuse},
      {racine + "api/ouvrir?path=" + p.telechargements().string() + "/../x", {}, 400, refuse},
  };
  test::ConnexionLocale c(p.port());  // one keep-alive connection for all of them
  for (const auto& k : cas) {
    const auto r = c.get(k.cible, k.entetes);
    EXPECT_EQ(r.result_int(), k.statut) << k.cible;
    if (k.statut == 301) {
      EXPECT_EQ(test::entete(r, "Location"), k.corps) << k.cible;
    } else if (k.statut == 200 && k.corps.empty()) {
      EXPECT_TRUE(r.body().ends_with("}\n")) << k.cible << ": " << r.body();
    } else {
      EXPECT_EQ(r.body(), k.corps) << k.cible;
    }
  }
}

TEST(Binaire, OuvrirRefuseLeNulEtLeFichierAbsentSansRienLancer) {
  // A stand-in xdg-open first on PATH, which notes what it is asked to open.
  std::string modele = (fs::temp_directory_path() / "ardev-xdg-XXXXXX").string();
  const fs::path bin = ::mkdtemp(modele.data());
  const fs::path journal = bin / "journal";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << journal.string() << "\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* chemins = std::getenv("PATH");
  test::VariableTemporaire path("PATH", bin.string() + ":" + (chemins != nullptr ? chemins : "/usr/bin:/bin"));

  ProgrammeLance p;
  ASSERT_FALSE(p.url().empty());
  // Cut at the NUL, or read up to "://", each path names this file.
  const fs::path x = p.telechargements() / "x";
  fs::create_directories(p.telechargements());
  std::ofstream(x) << "x";
  const std::string d = p.telechargements().string();
  const std::string nul = "{\"error\":\"caractère nul refusé\"}\n";
  const struct {
    std::string chemin;  // as the query carries it
    std::string corps;
  } cas[] = {
      {d + "/x%00.txt", nul},
      {d + "/x%00", nul},
      {d + "/a%00/../x", nul},
      {d + "/x://", "{\"error\":\"" + std::string(std::strerror(ENOENT)) + "\"}\n"},
      {d + "/absent://x", "{\"error\":\"" + std::string(std::strerror(ENOENT)) + "\"}\n"},
  };
  test::ConnexionLocale c(p.port());
  for (const auto& k : cas) {
    const auto r = c.get(p.racine() + "api/ouvrir?path=" + k.chemin);
    EXPECT_EQ(r.result_int(), 400) << k.chemin;
    EXPECT_EQ(r.body(), k.corps) << k.chemin;
  }
  // The file itself opens, so the journal would also show the refused ones had they gone out.
  const auto r = c.get(p.racine() + "api/ouvrir?path=" + x.string());
  EXPECT_EQ(r.body(), "{\"ok\":true}\n");
  for (int i = 0; i < 2000 && !fs::exists(journal); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(test::lire(journal), x.string() + "\n");
  fs::remove_all(bin);
}

TEST(Binaire, DeuxEnTetesOriginRefuses) {
  ProgrammeLance p;
  ASSERT_FALSE(p.url().empty());
  const std::string etat = p.racine() + "api/etat";
  for (const std::string origines :
       {"Origin: \r\nOrigin: http://evil.example\r\n", "Origin: http://127.0.0.1:1\r\nOrigin: http://evil.example\r\n",
        "Origin: http://127.0.0.1:1\r\nOrigin: http://127.0.0.1:1\r\n"}) {
    test::ConnexionLocale c(p.port());
    c.ecrireBrut("GET " + etat + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + origines + "\r\n");
    const auto r = c.lire();
    EXPECT_EQ(r.result_int(), 403) << origines;
    EXPECT_EQ(r.body(), "") << origines;
  }
  test::ConnexionLocale c(p.port());
  const auto r = c.get(etat, {{"Origin", p.origine()}});
  EXPECT_EQ(r.result_int(), 200) << "the same header alone, the page's own origin";
  EXPECT_EQ(nlohmann::json::parse(r.body())["computer"].is_string(), true);
}

TEST(Binaire, RequetesMalFormeesOuEnormesNArretentRien) {
  ProgrammeLance p;
  ASSERT_FALSE(p.url().empty());
  const std::string etat = p.racine() + "api/etat";
  test::ConnexionLocale fidele(p.port());
  ASSERT_EQ(fidele.get(etat).result_int(), 200);
  const std::string mauvais[] = {
      "\x01\x02\x03 nonsense\r\n\r\n",
      "GET " + etat + " HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
      "GET " + etat + " HTTP/1.1\r\nHost: x\r\nContent-Length: 4294967296000\r\n\r\n",
      "GET " + etat + " HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(200000, 'x') + "\r\n\r\n",
      "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n",
  };
  for (const auto& brut : mauvais) {
    test::ConnexionLocale c(p.port());
    c.ecrireBrut(brut);
    EXPECT_THAT(c.lireJusquaFermeture(), ::testing::StartsWith("HTTP/1.1 400")) << brut.substr(0, 40);
    EXPECT_EQ(fidele.get(etat).result_int(), 200) << "after " << brut.substr(0, 40);
  }
  {
    // A request cut off in the middle, its connection closed.
    test::ConnexionLocale c(p.port());
    c.ecrireBrut("GET " + etat + " HTTP/1.1\r\nHo");
  }
  EXPECT_EQ(fidele.get(etat).result_int(), 200);
  test::ConnexionLocale nouvelle(p.port());
  EXPECT_EQ(nouvelle.get(etat).result_int(), 200);
  EXPECT_TRUE(p.enCours());
}

TEST(Binaire, QuitterTermineAvecLeStatutZero) {
  struct Cas {
    std::string requete;
    bool ancien;  // a file the technician had there before this run
    bool reste;   // the download folder afterwards
  };
  for (const Cas& k : {Cas{"", false, true}, Cas{"?nettoyer=true", false, true}, Cas{"?nettoyer=1", false, false},
                       Cas{"", true, true}, Cas{"?nettoyer=1", true, true}}) {
    const std::string nom = k.requete + (k.ancien ? ", with a file from before" : "");
    ProgrammeLance p;
    ASSERT_FALSE(p.url().empty()) << nom;
    fs::create_directories(p.telechargements());
    // Nothing was copied: the clean-up deletes the download folder only when it is empty.
    if (k.ancien) {
      fs::create_directories(p.telechargements() / "ancien");
      std::ofstream(p.telechargements() / "ancien" / "pilote.zip") << "octets";
    }
    test::ConnexionLocale c(p.port());
    const auto r = c.get(p.racine() + "api/quitter" + k.requete);
    EXPECT_EQ(r.result_int(), 200) << nom;
    EXPECT_EQ(r.body(), "{\"ok\":true}\n") << nom;
    EXPECT_EQ(p.fin(), std::optional<int>(0)) << nom;
    EXPECT_EQ(fs::exists(p.telechargements()), k.reste) << nom;
    if (k.ancien) {
      EXPECT_EQ(test::lire(p.telechargements() / "ancien" / "pilote.zip"), "octets") << nom;
    }
    EXPECT_TRUE(fs::exists(p.bureau())) << nom << ": the desktop stays";
  }
}

TEST(Binaire, ModesDeCommandeDuJumeauEleve) {
  struct Cas {
    std::vector<std::string> arguments;  // "<d>" stands for a folder of the run
    bool lettreAvant;                    // S: already mapped before the run
    bool commande;                       // ends at once, without listener or window
    bool lettreApres;
  };
  const Cas cas[] = {
      {{"--monter", "S:", "<d>"}, false, true, true},
      {{"--monter", "S:"}, false, true, false},
      {{"--demonter", "S:", "<d>"}, true, true, false},
      {{"--demonter", "S:", "<d>", "de plus"}, true, true, false},
      {{"--monter"}, false, false, false},
      {{"--Monter", "S:", "<d>"}, false, false, false},
  };
  for (const Cas& k : cas) {
    const std::string nom = ::testing::PrintToString(k.arguments);
    fs::path cible;
    ProgrammeLance p(k.arguments, [&](const fs::path& dossier, std::vector<std::string>& arguments) {
      cible = dossier / "copie avec espace";
      fs::create_directories(cible);
      for (auto& a : arguments)
        if (a == "<d>") a = cible.string();
      if (k.lettreAvant) {
        fs::create_directories(ProgrammeLance::lettre(dossier, 'S').parent_path());
        fs::create_directory_symlink(cible, ProgrammeLance::lettre(dossier, 'S'));
      }
    });
    if (k.commande) {
      EXPECT_EQ(p.fin(), std::optional<int>(0)) << nom;
      EXPECT_FALSE(p.fenetreOuverte()) << nom << ": no window";
    } else {
      EXPECT_THAT(p.url(), ::testing::StartsWith("http://127.0.0.1:")) << nom << ": a normal start";
      test::ConnexionLocale c(p.port());
      EXPECT_EQ(c.get(p.racine() + "api/etat").result_int(), 200) << nom;
    }
    const fs::path s = p.lettre('S');
    EXPECT_EQ(fs::is_symlink(s), k.lettreApres) << nom;
    if (k.lettreApres) {
      EXPECT_EQ(fs::read_symlink(s), cible) << nom;
    }
  }
}

// The window's stand-in is BROWSER, and the system's xdg-open hands BROWSER the folders it is
// asked to open too: a folder opened once the window has its address (an earlier run in the same
// folder, killed after a copy, whose detached xdg-open ends late) leaves the window's address.
TEST(Binaire, UnDossierOuvertApresLaFenetreLuiLaisseSonAdresse) {
  ProgrammeLance p;
  for (int i = 0; i < 2000 && !p.fenetreOuverte(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(p.fenetreOuverte());
  const std::string ouverture = "'" + (p.dossier() / "navigateur.sh").string() + "' '" + p.bureau().string() + "'";
  ASSERT_EQ(std::system(ouverture.c_str()), 0);
  EXPECT_THAT(p.url(), ::testing::MatchesRegex(R"(http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/)"));
}

// Whether the process runs (a zombie no longer does).
bool enVie(pid_t pid) {
  const std::string stat = test::lire("/proc/" + std::to_string(pid) + "/stat");
  const auto fin = stat.rfind(')');
  return fin != std::string::npos && fin + 2 < stat.size() && stat[fin + 2] != 'Z';
}

// What the program starts detached (here the shell's open, still running) ends with the run, so
// that nothing writes into its folder as it is removed.
TEST(Binaire, LesProcessusDetachesDuProgrammeFinissentAvecLui) {
  fs::path dossier;
  pid_t ouverture = 0;
  {
    ProgrammeLance p({}, [&](const fs::path& d, std::vector<std::string>&) {
      dossier = d;
      fs::create_directories(d / "bin");
      std::ofstream(d / "bin" / "xdg-open")
          << "#!/bin/sh\necho $$ > \"" << (d / "pid.tmp").string() << "\" && mv \"" << (d / "pid.tmp").string()
          << "\" \"" << (d / "pid").string() << "\" && exec sleep 60\n";
      fs::permissions(d / "bin" / "xdg-open", fs::perms::owner_all);
    });
    ASSERT_FALSE(p.url().empty());
    fs::create_directories(p.telechargements() / "copie");
    test::ConnexionLocale c(p.port());
    EXPECT_EQ(c.get(p.racine() + "api/ouvrir?path=" + (p.telechargements() / "copie").string()).body(),
              "{\"ok\":true}\n");
    for (int i = 0; i < 2000 && !fs::exists(dossier / "pid"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(dossier / "pid")) << "the open was never started";
    ouverture = std::stoi(test::lire(dossier / "pid"));
    EXPECT_TRUE(enVie(ouverture));
  }
  EXPECT_FALSE(enVie(ouverture));
  EXPECT_FALSE(fs::exists(dossier));
}

}  // namespace
}  // namespace ardev
