#include "json/ecrivain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace ardev::json {
namespace {

struct CasTexte {
  const char* nom;
  std::string entree;
  std::string attendu;  // without the quotation marks
};

const std::string F = "\xEF\xBF\xBD";  // U+FFFD as written

TEST(EcrivainTexte, EchappementsEtUtf8) {
  const CasTexte cas[] = {
      {"ascii", "abc XYZ 019 ~", "abc XYZ 019 ~"},
      {"vide", "", ""},
      {"html", "<a href=\"x\">&</a>", "\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e"},
      {"guillemet et barre inverse", "\"\\", "\\\"\\\\"},
      {"barre oblique intacte", "a/b", "a/b"},
      {"controles courts", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"autres controles", std::string("\x00\x01\x1f\x0b", 4), "\\u0000\\u0001\\u001f\\u000b"},
      {"del intact", "\x7f", "\x7f"},
      {"separateurs de ligne",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "a\\u2028b\\u2029c"},
      {"voisins de U+2028 intacts", "\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
      {"utf8 valide", "été ñ € 😀 \xEF\xBF\xBF \xF4\x8F\xBF\xBF", "été ñ € 😀 \xEF\xBF\xBF \xF4\x8F\xBF\xBF"},
      {"continuation isolee",
       "a\x80"
       "b",
       "a" + F + "b"},
      {"deux continuations", "\x80\xBF", F + F},
      {"tete impossible C0 surlongue", "\xC0\xAF", F + F},
      {"tete impossible C1", "\xC1\xBF", F + F},
      {"surlongue sur trois octets", "\xE0\x80\xAF", F + F + F},
      {"surlongue sur quatre octets", "\xF0\x80\x80\xAF", F + F + F + F},
      {"surrogat haut", "\xED\xA0\x80", F + F + F},
      {"surrogat bas", "\xED\xBF\xBF", F + F + F},
      {"au-dela de U+10FFFF", "\xF4\x90\x80\x80", F + F + F + F},
      {"tetes F5 et FF", "\xF5\xFF", F + F},
      {"tronquee en fin", "ab\xE2\x82", "ab" + F},
      {"tronquee avant un caractere", "\xF0\x9F\x98x", F + "x"},
      {"tronquee avant une tete", "\xE2\x82\xE2\x82\xAC", F + "€"},
      {"tete seule avant ascii",
       "\xC3"
       "e",
       F + "e"},
      // The example of maximal subparts: each broken prefix is one replacement.
      {"sous-parties maximales", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + F + F + F + "b" + F + "c" + F + F + "d"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(texte(c.entree), "\"" + c.attendu + "\"") << c.nom;
  }
}

struct CasReel {
  double valeur;
  const char* attendu;
};

TEST(EcrivainReel, FormeLaPlusCourteEtExposant) {
  const CasReel cas[] = {
      {0.0, "0"},
      {0.5, "0.5"},
      {2.75, "2.75"},
      {1.0, "1"},
      {100.0, "100"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {1e-6, "0.000001"},
      {0.000001234, "0.000001234"},
      {9.999999999999997e-7, "9.999999999999997e-7"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e20, "100000000000000000000"},
      {9.999999999999999e20, "999999999999999900000"},
      {12345678901234567890.0, "12345678901234567000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(reel(c.valeur), c.attendu) << "valeur " << c.valeur;
  }
  EXPECT_EQ(reel(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(reel(std::numeric_limits<double>::infinity()), "null");
}

TEST(EcrivainReel, RelitLeMemeDouble) {
  std::mt19937_64 gen(42);
  for (int i = 0; i < 20000; ++i) {
    double x;
    const std::uint64_t bits = gen();
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x)) continue;
    const std::string s = reel(x);
    ASSERT_EQ(std::strtod(s.c_str(), nullptr), x) << s;
    const double a = std::fabs(x);
    const bool exposant = s.find('e') != std::string::npos;
    ASSERT_EQ(exposant, a != 0 && (a < 1e-6 || a >= 1e21)) << s;
  }
}

TEST(Ecrivain, StructureSansEspaceEtVirgules) {
  Ecrivain j;
  j.debutObjet()
      .cle("a")
      .entier(std::numeric_limits<std::int64_t>::min())
      .cle("l")
      .debutListe()
      .entier(1)
      .texte("x")
      .booleen(true)
      .booleen(false)
      .nul()
      .debutObjet()
      .finObjet()
      .debutListe()
      .finListe()
      .finListe()
      .cle("o")
      .debutObjet()
      .cle("r")
      .reel(0.25)
      .cle("b")
      .brut("[1, 2]")
      .finObjet()
      .cle("max")
      .entier(std::numeric_limits<std::int64_t>::max())
      .finObjet();
  EXPECT_EQ(j.resultat(),
            "{\"a\":-9223372036854775808,\"l\":[1,\"x\",true,false,null,{},[]],"
            "\"o\":{\"r\":0.25,\"b\":[1, 2]},\"max\":9223372036854775807}");
}

TEST(Ecrivain, ClesEchappees) {
  Ecrivain j;
  j.debutObjet().cle("<&>").texte("v").finObjet();
  EXPECT_EQ(j.resultat(), "{\"\\u003c\\u0026\\u003e\":\"v\"}");
}

TEST(EcrivainTable, OrdreDesOctetsCroissant) {
  // Upper case sorts before lower case, and bytes above 0x7F after every ASCII byte.
  const std::map<std::string, std::string> valeurs = {
      {"secret", "s&t"}, {"id", "1"}, {"Zed", "z"}, {"\xC3\xA9t\xC3\xA9", "e"}, {"", "vide"}};
  EXPECT_EQ(table(valeurs),
            "{\"\":\"vide\",\"Zed\":\"z\",\"id\":\"1\",\"secret\":\"s\\u0026t\",\"\xC3\xA9t\xC3\xA9\":\"e\"}");
  EXPECT_EQ(table({}), "{}");
}

}  // namespace
}  // namespace ardev::json
