#include "plateforme/pourcent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
  struct Cas {
    const char* gardes;
    const char* espace;
    Plus plus;
  };
  const Cas cas[] = {
      {"-_.~", "+", Plus::espace},
      {"-_.~$&+:=@", "%20", Plus::garde},
      {"-._~!$&'()*+,;=:@/", "%20", Plus::garde},
  };
  for (const Cas& c : cas) {
    const std::string code = echapperPourcent(tous, c.gardes, c.espace);
    EXPECT_EQ(decoderPourcent(code, c.plus), tous) << "kept: " << c.gardes << ", space: " << c.espace;
  }
}

}  // namespace
}  // namespace ardev
