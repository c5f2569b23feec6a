#include "app/fenetre.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/faux.h"

namespace ardev {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string kUrl = "http://127.0.0.1:5000/0123456789abcdef0123456789abcdef/";

struct Scenario {
  const char* nom;
  std::map<std::string, std::string> env;
  std::vector<std::string> fichiers;  // files that exist
  std::set<std::string> refuses;      // programs whose start fails
  std::vector<std::string> attendu;   // the starts and shell calls, in order
};

// Runs one form on a fake platform and returns its "demarrer" and "ouvrir" lines.
std::vector<std::string> jouer(const Scenario& s, void (*forme)(Plateforme&, const std::string&),
                               const std::string& temp, bool shellEnEchec = false) {
  test::FaussePlateforme p;
  p.env = s.env;
  for (const auto& f : s.fichiers) (void)p.creerFichier(f);
  p.surDemarrer = [&](const std::string& programme, const std::vector<std::string>&) -> Statut {
    if (s.refuses.contains(programme)) return echoue("démarrage impossible");
    return {};
  };
  if (shellEnEchec) p.surOuvrir = [](const std::string&) -> Statut { return echoue("winapi error #2"); };
  p.temp = temp;
  forme(p, kUrl);
  std::vector<std::string> lignes;
  for (const auto& l : p.journal())
    if (l.starts_with("demarrer ") || l.starts_with("ouvrir ")) lignes.push_back(l);
  return lignes;
}

TEST(FenetreWindows, CandidatsEdgeDansLOrdreSinonLeShell) {
  const std::string args =
      " --app=" + kUrl + " --user-data-dir=C:\\Temp\\ardev-exe-edge --no-first-run --window-size=980,760";
  const std::string pf86 = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string pf = "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string local = "C:\\Users\\u\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::map<std::string, std::string> env = {{"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                                                  {"ProgramFiles", "C:\\Program Files"},
                                                  {"LocalAppData", "C:\\Users\\u\\AppData\\Local\\"}};
  const Scenario cas[] = {
      {"all three present", env, {pf86, pf, local}, {}, {"demarrer " + pf86 + args}},
      {"only below LocalAppData", env, {local}, {}, {"demarrer " + local + args}},
      {"first fails to start", env, {pf86, pf}, {pf86}, {"demarrer " + pf86 + args, "demarrer " + pf + args}},
      {"all fail",
       env,
       {pf86, pf, local},
       {pf86, pf, local},
       {"demarrer " + pf86 + args, "demarrer " + pf + args, "demarrer " + local + args, "ouvrir " + kUrl}},
      {"none present", env, {}, {}, {"ouvrir " + kUrl}},
      {"variables unset: relative to the working folder",
       {{"LocalAppData", "C:\\L"}},
       {"Microsoft\\Edge\\Application\\msedge.exe"},
       {},
       {"demarrer Microsoft\\Edge\\Application\\msedge.exe" + args}},
  };
  for (const auto& c : cas)
    EXPECT_THAT(jouer(c, ouvrirFenetreWindows, "C:\\Temp"), ElementsAreArray(c.attendu)) << c.nom;
  EXPECT_THAT(jouer(cas[4], ouvrirFenetreWindows, "C:\\Temp", true), ElementsAre("ouvrir " + kUrl))
      << "a failing shell is ignored";
}

TEST(FenetrePosix, BrowserPuisNavigateursDuPathPuisLeShell) {
  const std::string args =
      " --app=" + kUrl + " --user-data-dir=/tmp/ardev-exe-edge --no-first-run --window-size=980,760";
  const Scenario cas[] = {
      {"BROWSER by path", {{"BROWSER", "/opt/nav"}}, {}, {}, {"demarrer /opt/nav " + kUrl}},
      {"BROWSER by name", {{"BROWSER", "nav"}}, {}, {}, {"demarrer nav " + kUrl}},
      {"BROWSER empty", {{"BROWSER", ""}}, {}, {}, {"demarrer chromium" + args}},
      {"no BROWSER", {}, {}, {}, {"demarrer chromium" + args}},
      {"BROWSER fails",
       {{"BROWSER", "/opt/nav"}},
       {},
       {"/opt/nav"},
       {"demarrer /opt/nav " + kUrl, "demarrer chromium" + args}},
      {"chromium missing", {}, {}, {"chromium"}, {"demarrer chromium" + args, "demarrer google-chrome" + args}},
      {"only microsoft-edge",
       {},
       {},
       {"chromium", "google-chrome"},
       {"demarrer chromium" + args, "demarrer google-chrome" + args, "demarrer microsoft-edge" + args}},
      {"nothing starts",
       {{"BROWSER", "nav"}},
       {},
       {"nav", "chromium", "google-chrome", "microsoft-edge"},
       {"demarrer nav " + kUrl, "demarrer chromium" + args, "demarrer google-chrome" + args,
        "demarrer microsoft-edge" + args, "ouvrir " + kUrl}},
  };
  for (const auto& c : cas) EXPECT_THAT(jouer(c, ouvrirFenetrePosix, "/tmp"), ElementsAreArray(c.attendu)) << c.nom;
  EXPECT_THAT(jouer(cas[3], ouvrirFenetrePosix, "/tmp/"), ElementsAre("demarrer chromium" + args))
      << "a temporary folder with a trailing separator";
  EXPECT_THAT(jouer(cas[7], ouvrirFenetrePosix, "/tmp", true), ElementsAreArray(cas[7].attendu))
      << "a failing shell is ignored";
}

TEST(Fenetre, LaFormeDeCetteConstruction) {
  const Scenario deuxFormes = {"both forms possible",
                               {{"ProgramFiles", "C:\\PF"}, {"BROWSER", "/opt/nav"}},
                               {"C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe", "/opt/nav"},
                               {},
                               {}};
  const auto lignes = jouer(deuxFormes, ouvrirFenetre, "/tmp");
  ASSERT_EQ(lignes.size(), 1u);
#ifdef _WIN32
  EXPECT_THAT(lignes.front(),
              ::testing::StartsWith("demarrer C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe --app="));
#else
  EXPECT_EQ(lignes.front(), "demarrer /opt/nav " + kUrl);
#endif
}

}  // namespace
}  // namespace ardev
