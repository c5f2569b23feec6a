/*
 * Checks start-up against a fake platform, with a real loopback listener behind the window's first
 * request. lireConfiguration and dossierTelechargement are tried alone on tables of cases, while
 * demarrer and lancer are run whole. PlateformeNotee adds start-up's reads to the fake's journal,
 * and the launcher option stores or counts the background activities instead of running them, so
 * one list shows the order of the steps. The normal start is judged by positions in that journal;
 * the busy port and the command mode are judged by what is absent from it and by its last entry,
 * "terminer 0".
 */
#include "app/demarrage.h"

#include <algorithm>

// Under AddressSanitizer, GCC 12 takes the std::function members of std::regex's automaton
// states for maybe uninitialized when it inlines their moves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plateforme/chemins.h"
#include "tests/client_local.h"
#include "tests/faux.h"

namespace ardev {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

// A path written with "/" in this build's separator.
std::string natif(std::string chemin) {
  // Changes nothing where kSeparateur is already "/", so the same tables of paths serve each
  // build.
  std::replace(chemin.begin(), chemin.end(), '/', kSeparateur);
  return chemin;
}

// An empty variable counts as unset and gives the default. That choice comes before the trailing
// slashes are cut: "/" ends as an empty server base, not as the default. Slashes are cut from
// ARDEV_API alone, however many there are, and spaces stay, so " /" gives " ". ARDEV_GOOGLE is
// kept as written.
TEST(Configuration, VariablesDEnvironnement) {
  struct Cas {
    std::map<std::string, std::string> env;
    std::string google;
    std::string serveur;
  };
  const Cas cas[] = {
      {{}, ARDEV_GOOGLE_DEFAUT, ARDEV_SERVEUR_DEFAUT},
      {{{"ARDEV_API", ""}, {"ARDEV_GOOGLE", ""}}, ARDEV_GOOGLE_DEFAUT, ARDEV_SERVEUR_DEFAUT},
      {{{"ARDEV_API", "https://a.test"}}, ARDEV_GOOGLE_DEFAUT, "https://a.test"},
      {{{"ARDEV_API", "https://a.test/"}}, ARDEV_GOOGLE_DEFAUT, "https://a.test"},
      {{{"ARDEV_API", "https://a.test/base///"}}, ARDEV_GOOGLE_DEFAUT, "https://a.test/base"},
      {{{"ARDEV_API", "/"}}, ARDEV_GOOGLE_DEFAUT, ""},
      {{{"ARDEV_API", "///"}}, ARDEV_GOOGLE_DEFAUT, ""},
      {{{"ARDEV_API", " /"}}, ARDEV_GOOGLE_DEFAUT, " "},
      {{{"ARDEV_GOOGLE", "http://127.0.0.1:9/files/"}}, "http://127.0.0.1:9/files/", ARDEV_SERVEUR_DEFAUT},
      {{{"ARDEV_GOOGLE", "x"}, {"ARDEV_API", "y/"}}, "x", "y"},
  };
  for (const auto& c : cas) {
    test::Banc b;
    b.plateforme.env = c.env;
    lireConfiguration(b.ctx);
    std::string nom;
    // Spells out the environment, quotes included, so that a failure tells an empty value from an
    // unset one.
    for (const auto& [k, v] : c.env) nom += k + "='" + v + "' ";
    EXPECT_EQ(b.ctx.valeurs.baseGoogle, c.google) << nom;
    EXPECT_EQ(b.ctx.valeurs.baseServeur, c.serveur) << nom;
  }
}

// The cases fix the order of preference: Desktop, Bureau, OneDrive/Desktop, OneDrive/Bureau, then
// the temporary folder. The order of `dossiers` must not matter: with OneDrive/Desktop listed
// before Bureau, Bureau still wins. A bare OneDrive folder is not a desktop and falls through to
// the temporary one.
TEST(Configuration, DossierDeTelechargement) {
  struct Cas {
    std::string profil;
    std::vector<std::string> dossiers;  // below the profile, "/"-separated
    std::string attendu;
  };
  const Cas cas[] = {
      {"/home/u", {}, "/tmp-faux/DEPANNAGE"},
      {"/home/u", {"Desktop"}, "/home/u/Desktop/DEPANNAGE"},
      {"/home/u", {"Desktop", "Bureau", "OneDrive/Desktop"}, "/home/u/Desktop/DEPANNAGE"},
      {"/home/u", {"OneDrive/Desktop", "Bureau"}, "/home/u/Bureau/DEPANNAGE"},
      {"/home/u", {"OneDrive/Bureau", "OneDrive/Desktop"}, "/home/u/OneDrive/Desktop/DEPANNAGE"},
      {"/home/u", {"OneDrive/Bureau", "OneDrive"}, "/home/u/OneDrive/Bureau/DEPANNAGE"},
      {"/home/u", {"OneDrive"}, "/tmp-faux/DEPANNAGE"},
      {"", {"Bureau"}, "Bureau/DEPANNAGE"},
  };
  for (const auto& c : cas) {
    test::Banc b;
    b.plateforme.profil = natif(c.profil);
    b.plateforme.temp = natif("/tmp-faux");
    // With an empty profile the folder is registered as "Bureau", without a leading separator, to
    // match the relative path expected in the last case.
    for (const auto& d : c.dossiers) b.plateforme.dossiers.push_back(natif(c.profil.empty() ? d : c.profil + "/" + d));
    std::string nom = "profile '" + c.profil + "' with";
    for (const auto& d : c.dossiers) nom += " " + d;
    EXPECT_EQ(dossierTelechargement(b.plateforme), natif(c.attendu)) << nom;
    EXPECT_TRUE(b.plateforme.journal().empty()) << nom << ": nothing is created";
  }
}

TEST(Configuration, UnFichierNommeDesktopNeComptePas) {
  test::Banc b;
  b.plateforme.profil = natif("/profil");
  // Desktop comes first in the order of preference, so Bureau can win here only if the lookup asks
  // for a folder and not just for an existing name.
  ASSERT_TRUE(b.plateforme.creerFichier(natif("/profil/Desktop")));
  b.plateforme.dossiers = {natif("/profil/Bureau")};
  EXPECT_EQ(dossierTelechargement(b.plateforme), natif("/profil/Bureau/DEPANNAGE"));
}

// A fake platform that also records the reads start-up makes, so that their order shows.
struct PlateformeNotee : test::FaussePlateforme {
  std::optional<std::string> variable(std::string_view nom) override {
    // Noted before the fake answers, so a variable that is not set still leaves its entry.
    noter("variable " + std::string(nom));
    return FaussePlateforme::variable(nom);
  }
  std::optional<std::string> nomOrdinateur() override {
    noter("nomOrdinateur");
    return FaussePlateforme::nomOrdinateur();
  }
  std::string dossierProfil() override {
    noter("dossierProfil");
    return FaussePlateforme::dossierProfil();
  }
  void aleas(std::span<unsigned char> octets) override {
    // The size is part of the entry: the order test looks for "aleas 16", the 16 bytes that become
    // the 32 hex digits of the prefix.
    noter("aleas " + std::to_string(octets.size()));
    FaussePlateforme::aleas(octets);
  }
  std::vector<std::string> arguments() override {
    noter("arguments");
    return FaussePlateforme::arguments();
  }
};

// Members are initialised in the order they are declared, and ctx is built from the three above
// it, so it must stay last.
struct BancNote {
  PlateformeNotee plateforme;
  test::FauxHTTP http;
  etatGlobal etat;
  Contexte ctx{plateforme, http, etat, {}};
};

// The URL the window was given: the only argument (POSIX) or the one after "--app=" (Windows).
std::string urlDeFenetre(const std::vector<std::string>& args) {
  // 6 is the length of "--app=".
  for (const auto& a : args)
    if (a.starts_with("--app=")) return a.substr(6);
  return args.empty() ? std::string() : args.front();
}

unsigned short portDe(const std::string& url) {
  std::smatch m;
  if (!std::regex_search(url, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/)"))) return 0;
  return static_cast<unsigned short>(std::stoi(m[1]));
}

TEST(Demarrage, OrdreDesEtapesEtValeurs) {
  BancNote b;
  b.plateforme.env = {{"ARDEV_API", "https://a.test/"},
                      {"ARDEV_GOOGLE", "https://g.test/"},
                      {"BROWSER", "/bin/navigateur"},
                      {"ProgramFiles(x86)", "C:\\PF86"}};
  b.plateforme.profil = natif("/profil");
  b.plateforme.dossiers = {natif("/profil/Bureau")};
  // Both browsers exist in the fake, the one named by BROWSER and Edge under Program Files, so
  // that a window can be started on either platform.
  ASSERT_TRUE(b.plateforme.creerFichier("/bin/navigateur"));
  ASSERT_TRUE(b.plateforme.creerFichier("C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe"));
  std::vector<std::function<void()>> activites;
  int statutVuParLaFenetre = 0;
  b.plateforme.surDemarrer = [&](const std::string&, const std::vector<std::string>& args) -> Statut {
    // The server must already answer when the window comes up.
    const std::string url = urlDeFenetre(args);
    test::ConnexionLocale c(portDe(url));
    statutVuParLaFenetre = c.get(url.substr(url.find('/', 7)) + "api/etat").result_int();
    return {};
  };
  OptionsDemarrage options;
  // Activities are kept and not run, so nothing works in the background and the test can call the
  // watchdog itself later.
  options.lanceur = [&](std::function<void()> activite) {
    // The stale-mapping cleaner starts right after the computer name; the approval loop and
    // the watchdog only once every value they read is fixed.
    if (!activites.empty()) {
      EXPECT_EQ(b.ctx.valeurs.prefixeAleatoire.size(), 32u);
      EXPECT_FALSE(b.ctx.valeurs.dossierLocal.empty());
    }
    activites.push_back(std::move(activite));
    // Noted after the push, so the numbers start at 1.
    b.plateforme.noter("activite " + std::to_string(activites.size()));
  };

  const auto programme = demarrer(b.ctx, options);
  ASSERT_TRUE(programme);

  const auto& v = b.ctx.valeurs;
  EXPECT_EQ(v.baseGoogle, "https://g.test/");
  EXPECT_EQ(v.baseServeur, "https://a.test");
  EXPECT_EQ(v.nomOrdinateur, "PC-TEST");
  EXPECT_EQ(v.dossierLocal, natif("/profil/Bureau/DEPANNAGE"));
  EXPECT_EQ(v.prefixeAleatoire, "000102030405060708090a0b0c0d0e0f");  // the fake's bytes 0..15
  EXPECT_TRUE(
      std::regex_match(programme->url, std::regex(R"(http://127\.0\.0\.1:[0-9]+/000102030405060708090a0b0c0d0e0f/)")))
      << programme->url;
  EXPECT_EQ(programme->url, "http://" + programme->serveur->ecouteur().adresse() + "/" + v.prefixeAleatoire + "/");
  EXPECT_EQ(statutVuParLaFenetre, 200);

  const auto j = b.plateforme.journal();
  // Where the last line beginning so stands in the journal.
  const auto position = [&](const std::string& debut) {
    // Searching from the end and subtracting from rend() gives a position counted from 1: the last
    // of five entries gives 5. A missing entry gives 0 and has already failed the check below.
    const auto it = std::find_if(j.rbegin(), j.rend(), [&](const std::string& l) { return l.starts_with(debut); });
    EXPECT_NE(it, j.rend()) << "missing: " << debut;
    return j.rend() - it;
  };
  const std::vector<std::string> ordre = {
      "variable ARDEV_GOOGLE", "variable ARDEV_API", "arguments",  "nomOrdinateur", "activite 1",
      "dossierProfil",         "aleas 16",           "activite 2", "activite 3",    "demarrer "};
  // Each neighbouring pair must strictly increase, which proves the whole sequence.
  for (std::size_t i = 1; i < ordre.size(); ++i)
    EXPECT_LT(position(ordre[i - 1]), position(ordre[i])) << ordre[i - 1] << " before " << ordre[i];
  EXPECT_THAT(j, Not(Contains(StartsWith("creerDossiers")))) << "the download folder is not created at start";

  // Three activities: the cleaner, the approval loop, then the watchdog, started last before
  // the server: with a poll long ago and no task, it ends the process.
  ASSERT_EQ(activites.size(), 3u);
  // The last contact is set to the fake clock's present, then the watchdog runs on this thread; it
  // must return by itself for the next check to be reached.
  b.etat.sous([&](ChampsEtat& e) { e.dernierContact = b.plateforme.maintenant(); });
  activites.back()();
  EXPECT_EQ(b.plateforme.journal().back(), "terminer 0");
}

TEST(Demarrage, EcouteurImpossibleAlerteEtRienDAutre) {
  // Port 0 takes a free port. The listener lives until the test ends, so the port is still taken
  // when start-up tries to open it.
  auto occupant = web::Ecouteur::ouvrir("127.0.0.1", 0);
  ASSERT_TRUE(occupant) << occupant.error().texte();
  BancNote b;
  b.plateforme.env = {{"BROWSER", "/bin/navigateur"}};
  OptionsDemarrage options;
  options.port = (*occupant)->port();
  int activites = 0;
  options.lanceur = [&](std::function<void()>) { ++activites; };

  EXPECT_EQ(lancer(b.ctx, options), 0);
  EXPECT_EQ(activites, 1) << "only the stale-mapping cleaner, started before the listener";
  const auto j = b.plateforme.journal();
  const std::string prefixe = "alerte Impossible de démarrer : ";
  // Counted over the whole journal, since a second box would be as wrong as none.
  const auto alertes = std::count_if(j.begin(), j.end(), [&](const std::string& l) { return l.starts_with(prefixe); });
  EXPECT_EQ(alertes, 1);
  const auto alerte = std::find_if(j.begin(), j.end(), [&](const std::string& l) { return l.starts_with(prefixe); });
  ASSERT_NE(alerte, j.end());
  EXPECT_GT(alerte->size(), prefixe.size()) << "the listener's text follows: " << *alerte;
  EXPECT_THAT(j, Not(Contains(StartsWith("demarrer"))));
  EXPECT_THAT(j, Not(Contains(StartsWith("ouvrir"))));
  // BROWSER is not even read: the failure comes before the search for a browser.
  EXPECT_THAT(j, Not(Contains("variable BROWSER")));
  EXPECT_EQ(j.back(), "terminer 0") << "the process ends at once once the box is closed, cleaner or not";
}

// With "--monter", a drive and a folder as arguments, lancer defines the drive and ends the
// process. In a normal start the computer name is read right after the arguments, so its absence
// from the journal shows that start-up went no further.
TEST(Demarrage, ModeCommandeDuJumeauEleveNeDemarreRien) {
  BancNote b;
  b.plateforme.env = {{"ARDEV_API", "https://a.test"}, {"BROWSER", "/bin/navigateur"}};
  b.plateforme.args = {"--monter", "S:", natif("/profil/Bureau/DEPANNAGE")};
  int activites = 0;
  OptionsDemarrage options;
  options.lanceur = [&](std::function<void()>) { ++activites; };

  EXPECT_EQ(lancer(b.ctx, options), 0);
  EXPECT_EQ(activites, 0);
  const auto j = b.plateforme.journal();
  EXPECT_THAT(j, Contains("definir S: " + natif("/profil/Bureau/DEPANNAGE")));
  EXPECT_THAT(j, Not(Contains("nomOrdinateur")));
  EXPECT_THAT(j, Not(Contains(StartsWith("demarrer"))));
  EXPECT_THAT(j, Not(Contains(StartsWith("alerte"))));
  EXPECT_TRUE(b.http.requetes().empty()) << "no call to the approval server";
  EXPECT_EQ(j.back(), "terminer 0");
}

}  // namespace
}  // namespace ardev
