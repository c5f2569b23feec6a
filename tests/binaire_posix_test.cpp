// The Linux program itself, started as a process: its window is a small script named by
// BROWSER that writes the URL it is given to a file; HOME is a temporary folder; the approval
// server is a loopback port where nothing listens.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/client_local.h"
#include "web/fichiers_page.h"

extern char** environ;

namespace ardev {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

std::string lire(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

// One run of the program, killed and cleaned up when the test ends, whatever happened.
class ProgrammeLance {
 public:
  // `preparer` is given the run's folder and the arguments before the program starts.
  explicit ProgrammeLance(std::vector<std::string> arguments = {},
                          const std::function<void(const fs::path&, std::vector<std::string>&)>& preparer = {}) {
    std::string modele = (fs::temp_directory_path() / "ardev-binaire-XXXXXX").string();
    dossier_ = ::mkdtemp(modele.data());
    fs::create_directories(bureau());
    fs::create_directories(dossier_ / "tmp");
    if (preparer) preparer(dossier_, arguments);
    const fs::path script = dossier_ / "navigateur.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dossier_ / "url.tmp").string() << "\" && mv \""
                          << (dossier_ / "url.tmp").string() << "\" \"" << (dossier_ / "url").string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (!v.starts_with("HOME=") && !v.starts_with("BROWSER=") && !v.starts_with("ARDEV_") && !v.starts_with("TMPDIR="))
        env.push_back(v);
    }
    env.push_back("HOME=" + (dossier_ / "home").string());
    env.push_back("TMPDIR=" + (dossier_ / "tmp").string());
    env.push_back("BROWSER=" + script.string());
    env.push_back("ARDEV_API=http://127.0.0.1:1/");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string binaire = ARDEV_BINAIRE;
    std::vector<char*> argv{binaire.data()};
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, binaire.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }

  ~ProgrammeLance() {
    if (pid_ > 0 && !statut_) {
      ::kill(pid_, SIGKILL);
      int s = 0;
      ::waitpid(pid_, &s, 0);
    }
    std::error_code ec;
    fs::remove_all(dossier_, ec);
  }

  fs::path bureau() const { return dossier_ / "home" / "Desktop"; }
  // Where the Linux build keeps its drive letters: one symbolic link per letter.
  static fs::path lettre(const fs::path& dossier, char l) {
    return dossier / "tmp" / "ardev-lecteurs" / (std::string(1, l) + ":");
  }
  fs::path lettre(char l) const { return lettre(dossier_, l); }
  // Whether the window was handed a URL (the program got as far as its window).
  bool fenetreOuverte() const { return fs::exists(dossier_ / "url"); }
  fs::path telechargements() const { return bureau() / "DEPANNAGE"; }

  // The URL the window was given; empty when none came within 20 s.
  std::string url() {
    for (int i = 0; i < 2000 && pid_ > 0; ++i) {
      if (fs::exists(dossier_ / "url")) return lire(dossier_ / "url");
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }
  unsigned short port() {
    const std::string u = url();
    return static_cast<unsigned short>(std::stoi(u.substr(u.rfind(':') + 1)));
  }
  // The URL's path, "/<prefix>/".
  std::string racine() {
    const std::string u = url();
    return u.substr(u.find('/', 7));
  }

  // The exit status once the process has ended, or nothing when it still runs after 20 s.
  std::optional<int> fin() {
    for (int i = 0; i < 2000 && !statut_; ++i) {
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_) statut_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
      else std::this_thread::sleep_for(10ms);
    }
    return statut_;
  }
  bool enCours() {
    int s = 0;
    if (statut_) return false;
    if (::waitpid(pid_, &s, WNOHANG) != pid_) return true;
    statut_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    return false;
  }

 private:
  fs::path dossier_;
  pid_t pid_ = -1;
  std::optional<int> statut_;
};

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
      {racine + "api/etat", {{"Origin", "http://127.0.0.1:9"}}, 200, ""},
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
    bool supprime;
  };
  for (const Cas& k : {Cas{"", false}, Cas{"?nettoyer=true", false}, Cas{"?nettoyer=1", true}}) {
    ProgrammeLance p;
    ASSERT_FALSE(p.url().empty()) << k.requete;
    // Files the technician had before this run count too.
    fs::create_directories(p.telechargements() / "ancien");
    std::ofstream(p.telechargements() / "ancien" / "pilote.zip") << "octets";
    test::ConnexionLocale c(p.port());
    const auto r = c.get(p.racine() + "api/quitter" + k.requete);
    EXPECT_EQ(r.result_int(), 200) << k.requete;
    EXPECT_EQ(r.body(), "{\"ok\":true}\n") << k.requete;
    EXPECT_EQ(p.fin(), std::optional<int>(0)) << k.requete;
    EXPECT_EQ(fs::exists(p.telechargements()), !k.supprime) << k.requete;
    EXPECT_TRUE(fs::exists(p.bureau())) << k.requete << ": only the download folder goes";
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

}  // namespace
}  // namespace ardev
