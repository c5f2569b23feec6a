// The command line of ardev-demo: each option sets its own setting, the modes end the reading,
// and anything unknown or out of range is refused as a whole.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "demo/options.h"

namespace ardev::demo {
namespace {

using Args = std::vector<std::string>;

// Each row's lambda changes a default Options into the expected one, and the whole struct is then
// compared. An option that also altered another setting would therefore fail its row.
TEST(DemoOptions, ChaqueOptionFixeSonReglage) {
  struct Cas {
    Args args;
    std::function<void(Options&)> attendu;  // applied to the defaults
  };
  // A bare "--port 0" expects untouched defaults, so 0 is both accepted and the default port. The
  // last two rows put an unknown option after a mode and still succeed, because the reading stops
  // at the mode.
  const Cas cas[] = {
      {{}, [](Options&) {}},
      {{"--dossier", "/srv/d", "--port", "8080"},
       [](Options& o) {
         o.dossier = "/srv/d";
         o.port = 8080;
       }},
      {{"--port", "0"}, [](Options&) {}},
      {{"--auto-approbation", "--sans-acces-direct", "--lien-avec-code"},
       [](Options& o) {
         o.reglages.approbation = Approbation::automatique;
         o.reglages.accesDirect = AccesDirect::refuse;
         o.reglages.lien = FormeLien::avecCode;
       }},
      {{"--duree-demande", "30", "--duree-session", "0", "--duree-google", "120"},
       [](Options& o) {
         o.reglages.dureeDemande = std::chrono::seconds(30);
         // Zero is a legal duration here, while the refusal test below rejects -5.
         o.reglages.dureeSession = std::chrono::seconds(0);
         o.reglages.dureeGoogle = std::chrono::seconds(120);
       }},
      {{"--morceau", "1", "--page-max", "50", "--delai", "250"},
       [](Options& o) {
         o.reglages.morceau = 1;
         o.reglages.pageMax = 50;
         o.reglages.delai = std::chrono::milliseconds(250);
       }},
      {{"--port", "1", "--echantillon", "/tmp/e", "--inconnu"},
       [](Options& o) {
         // The port read before the mode is kept; only what follows the mode and its folder is
         // left unread.
         o.port = 1;
         o.mode = Options::Mode::echantillon;
         // The folder given to --echantillon lands in the same field as the one given to
         // --dossier.
         o.dossier = "/tmp/e";
       }},
      {{"--help", "--inconnu"}, [](Options& o) { o.mode = Options::Mode::aide; }},
  };
  for (const auto& c : cas) {
    std::string ligne;
    for (const auto& a : c.args) ligne += a + " ";
    Options attendu;
    c.attendu(attendu);
    // The result must be tested before it is dereferenced, hence the ASSERT.
    const auto lu = lireOptions(c.args);
    ASSERT_TRUE(lu) << ligne;
    EXPECT_TRUE(*lu == attendu) << ligne;
  }
}

TEST(DemoOptions, OptionsInconnuesEtValeursFaussesRefusees) {
  // 65536 is one past the largest port, 65535. "80x" starts with a valid number, so the whole text
  // must be consumed. In the last row a valid flag precedes a bad port, and nothing of the line is
  // kept.
  const Args refus[] = {
      {"--inconnu"},
      {"dossier"},
      {"--dossier"},
      {"--echantillon"},
      {"--port"},
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", "80x"},
      {"--morceau", "0"},
      {"--page-max", ""},
      {"--duree-session", "-5"},
      {"--delai", "-1"},
      {"--delai"},
      {"--auto-approbation", "--port", "http"},
  };
  for (const auto& args : refus) {
    std::string ligne;
    for (const auto& a : args) ligne += a + " ";
    EXPECT_FALSE(lireOptions(args)) << ligne;
  }
  // The usage names every option the reading knows.
  for (const char* option :
       {"--dossier", "--port", "--auto-approbation", "--sans-acces-direct", "--lien-avec-code", "--duree-demande",
        "--duree-session", "--duree-google", "--morceau", "--page-max", "--delai", "--echantillon", "--help"})
    EXPECT_NE(std::string(kUsage).find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace ardev::demo
