#include "plateforme/pourcent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace ardev {
namespace {

TEST(EchapperPourcent, GardesEspaceEtOctetsEchappes) {
  struct Cas {
    std::string entree;
    std::string gardes;
    std::string espace;
    std::string attendu;
  };
  const Cas cas[] = {
      {"", "-", "+", ""},
      {"AZaz09", "", "+", "AZaz09"},
      {"a-b_c.d~e", "-_.~", "+", "a-b_c.d~e"},
      {"a-b_c.d~e", "", "+", "a%2Db%5Fc%2Ed%7Ee"},
      {"a b", "", "+", "a+b"},
      {"a b", "", "%20", "a%20b"},
      {"a b", " ", "+", "a b"},
      {"+%", "", "+", "%2B%25"},
      {"+%", "+%", "%20", "+%"},
      {"/?#&=", "/", "+", "/%3F%23%26%3D"},
      {"é", "", "+", "%C3%A9"},
      {std::string("\0\x1f\x7f\x80\xff", 5), "", "+", "%00%1F%7F%80%FF"},
  };
  for (const Cas& c : cas)
    EXPECT_EQ(echapperPourcent(c.entree, c.gardes, c.espace), c.attendu)
        << "input: " << c.entree << ", kept: " << c.gardes << ", space: " << c.espace;
}

TEST(EchapperPourcent, SaveursNommees) {
  struct Cas {
    const char* saveur;
    std::string (*echapper)(std::string_view);
    std::string entree;
    std::string attendu;
  };
  const Cas cas[] = {
      {"requete", echapperRequete, "", ""},
      {"requete", echapperRequete, "AZaz09-_.~", "AZaz09-_.~"},
      {"requete", echapperRequete, "a b", "a+b"},
      {"requete", echapperRequete, "1/2?x=y&z+#%", "1%2F2%3Fx%3Dy%26z%2B%23%25"},
      {"requete", echapperRequete, "é", "%C3%A9"},
      {"requete", echapperRequete, std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"segment", echapperSegment, "1AbZ-_.~9", "1AbZ-_.~9"},
      {"segment", echapperSegment, "$&+:=@", "$&+:=@"},
      {"segment", echapperSegment, "a b", "a%20b"},
      {"segment", echapperSegment, "a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {"segment", echapperSegment, "'\"<>", "%27%22%3C%3E"},
      {"segment", echapperSegment, "é", "%C3%A9"},
      {"segment", echapperSegment, std::string("\x00\x7f", 2), "%00%7F"},
      {"segment", echapperSegment, "", ""},
      {"chemin", echapperChemin, "/a b/c", "/a%20b/c"},
      {"chemin", echapperChemin, "/-._~!$&'()*+,;=:@", "/-._~!$&'()*+,;=:@"},
      {"chemin", echapperChemin, "/x?y#z%", "/x%3Fy%23z%25"},
      {"chemin", echapperChemin, "C:\\\"<>", "C:%5C%22%3C%3E"},
      {"chemin", echapperChemin, "/é", "/%C3%A9"},
      {"chemin", echapperChemin, std::string("/\0\r\n", 4), "/%00%0D%0A"},
      {"chemin", echapperChemin, "", ""},
  };
  for (const Cas& c : cas) EXPECT_EQ(c.echapper(c.entree), c.attendu) << c.saveur << ", input: " << c.entree;
}

TEST(DecoderPourcent, EchappementsEtSignePlus) {
  struct Cas {
    std::string entree;
    Plus plus;
    std::optional<std::string> attendu;  // none: refused
  };
  const Cas cas[] = {
      {"", Plus::garde, ""},
      {"abc", Plus::garde, "abc"},
      {"%41%42c", Plus::garde, "ABc"},
      {"%c3%A9t%C3%a9", Plus::garde, "été"},
      {"%00x", Plus::garde, std::string("\0x", 2)},
      {"%FF", Plus::garde, "\xff"},
      {"a+b", Plus::garde, "a+b"},
      {"a+b", Plus::espace, "a b"},
      {"%2B+", Plus::espace, "+ "},
      {"%20", Plus::garde, " "},
      {"%2541", Plus::garde, "%41"},
      {"%", Plus::garde, std::nullopt},
      {"a%4", Plus::garde, std::nullopt},
      {"fin%", Plus::espace, std::nullopt},
      {"%zz", Plus::garde, std::nullopt},
      {"%4g", Plus::garde, std::nullopt},
      {"%g4", Plus::garde, std::nullopt},
      {"%%41", Plus::garde, std::nullopt},
      {"bon%41puis%x", Plus::garde, std::nullopt},
  };
  for (const Cas& c : cas)
    EXPECT_EQ(decoderPourcent(c.entree, c.plus), c.attendu)
        << "input: " << c.entree << (c.plus == Plus::espace ? " (plus is a space)" : "");
}

TEST(Pourcent, AllerRetourDeChaqueOctet) {
  std::string tous;
  for (int o = 0; o < 256; ++o) tous += static_cast<char>(o);
  // Each named flavour, read back by the decoding its contract names.
  struct Cas {
    const char* saveur;
    std::string (*echapper)(std::string_view);
    Plus plus;
  };
  const Cas cas[] = {
      {"requete", echapperRequete, Plus::espace},
      {"segment", echapperSegment, Plus::garde},
      {"chemin", echapperChemin, Plus::garde},
  };
  for (const Cas& c : cas) EXPECT_EQ(decoderPourcent(c.echapper(tous), c.plus), tous) << c.saveur;
}

}  // namespace
}  // namespace ardev
