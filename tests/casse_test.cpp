// Local names compared as Windows compares them, on both builds: the same keys from the
// system's table on Windows (under Wine in the suites) and from the generated one elsewhere.

#include "plateforme/casse.h"

#include <gtest/gtest.h>

#include <string>

namespace ardev {
namespace {

TEST(CleLocale, NomsQueWindowsTientPourUnSeulFichierOuPourDeux) {
  const struct {
    const char* a;
    const char* b;
    bool meme;  // one file on Windows
  } cas[] = {
      {"devis.PDF", "DEVIS.pdf", true},
      {"a.txt", "b.txt", false},
      {"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt", true},  // Été, été
      {"\xC3\xA9t\xC3\xA9.txt", "ete.txt", false},               // accents are kept
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       true},  // ß has no simple capital
      {"stra\xC3\x9F"
       "e",
       "STRASSE", false},
      {"\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", "\xCE\x91\xCE\x98\xCE\x89\xCE\x9D\xCE\x91", true},  // Αθήνα, ΑΘΉΝΑ
      {"\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x92\xCE\x93", true},                                  // αβγ, ΑΒΓ
      {"\xCF\x83", "\xCE\xA3", true},                                                                  // σ, Σ
      {"\xCF\x82", "\xCE\xA3", false},  // ς keeps its own key
      {"\xC2\xB5", "\xCE\x9C", false},  // µ (micro sign), Μ
      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90",
       true},                                                                          // Москва, МОСКВА
      {"\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0", "\xD0\x81\xD0\x9B\xD0\x9A\xD0\x90", true},  // ёлка, ЁЛКА
      {"\xD0\xB0", "a", false},                                                        // Cyrillic а is no Latin a
      {"\xC5\x93uvre", "\xC5\x92UVRE", true},                                          // œuvre, ŒUVRE
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},  // beyond the BMP: the units of a pair stay as they are
  };
  for (const auto& c : cas) {
    EXPECT_EQ(cleLocale(c.a) == cleLocale(c.b), c.meme)
        << c.a << " / " << c.b << ": " << cleLocale(c.a) << " / " << cleLocale(c.b);
  }
}

TEST(CleLocale, LaCleEstLaFormeMajuscule) {
  const struct {
    std::string texte, cle;
  } cas[] = {
      {"Clients/Dupont/devis.pdf", "CLIENTS/DUPONT/DEVIS.PDF"},
      {"\xC3\xA9t\xC3\xA9 2024.jpg", "\xC3\x89T\xC3\x89 2024.JPG"},  // été 2024.jpg
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E"},
      {"\xCF\x82\xCF\x83", "\xCF\x82\xCE\xA3"},  // ςσ
      {"\xC4\xB1i", "\xC4\xB1I"},                // ıi: no dotless capital
      {"", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(cleLocale(c.texte), c.cle) << c.texte;
}

}  // namespace
}  // namespace ardev
