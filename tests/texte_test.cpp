// The shared text helpers: decimal counts, blanks at the ends, ASCII case.

#include "commun/texte.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ardev {
namespace {

constexpr auto kMaxSigne = std::numeric_limits<std::int64_t>::max();
constexpr auto kMaxNonSigne = std::numeric_limits<std::uint64_t>::max();

// Each text is read as both types, because the bound depends on the type: 9223372036854775808 is
// one too many for the signed one and still fits the unsigned one.
TEST(LireDecimal, ChiffresSeulementDansLesBornesDuType) {
  struct Cas {
    std::string texte;
    std::optional<std::int64_t> signe;      // lireDecimal<std::int64_t>
    std::optional<std::uint64_t> nonSigne;  // lireDecimal<std::uint64_t>
  };
  // Leading zeros never cause an overflow, since the value counts and not the length: 44
  // characters ending in 18446744073709551615 still fit. The whole text must be digits, so a sign
  // is refused even in "-0", and so are blanks or a line ending, which a caller has to remove
  // first.
  const Cas cas[] = {
      {"0", 0, 0},
      {"7", 7, 7},
      {"2048", 2048, 2048},
      {"007", 7, 7},
      {"000", 0, 0},
      {"9223372036854775807", kMaxSigne, 9223372036854775807u},
      {"09223372036854775807", kMaxSigne, 9223372036854775807u},
      {"9223372036854775808", std::nullopt, 9223372036854775808u},
      {"18446744073709551615", std::nullopt, kMaxNonSigne},
      {"000000000000000000000018446744073709551615", std::nullopt, kMaxNonSigne},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"99999999999999999999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {"-5", std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"5\r\n", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1_000", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {"a12", std::nullopt, std::nullopt},
      {"\xD9\xA1", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT ONE: a digit, not an ASCII one
      {std::string("1\0", 2), std::nullopt, std::nullopt},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(lireDecimal<std::int64_t>(c.texte), c.signe) << "signed, input: \"" << c.texte << "\"";
    EXPECT_EQ(lireDecimal<std::uint64_t>(c.texte), c.nonSigne) << "unsigned, input: \"" << c.texte << "\"";
  }
}

TEST(SansBlancs, BlancsAuxDeuxBoutsSeulement) {
  struct Cas {
    std::string texte;
    // An empty set differs from none: with "" nothing is removed and " a " stays as it is.
    std::optional<std::string> blancs;  // none: the six ASCII blanks
    std::string attendu;
  };
  // A given set replaces the default instead of adding to it: with " \t\r\n" the form feed in "\f
  // x\r\n" stops the trimming at the front. The NUL cases give their length, as a string built
  // from the bare literal would end at the first NUL.
  const Cas cas[] = {
      {"a", std::nullopt, "a"},
      {"", std::nullopt, ""},
      {" \t\n\r\f\v", std::nullopt, ""},
      {"  a b \t\r\n", std::nullopt, "a b"},
      {"\f\va\v\f", std::nullopt, "a"},
      {"a \t b", std::nullopt, "a \t b"},
      {"\xC2\xA0"
       "a"
       "\xC2\xA0",
       std::nullopt,
       "\xC2\xA0"
       "a"
       "\xC2\xA0"},  // NO-BREAK SPACE is no ASCII blank
      {std::string("\0a\0", 3), std::nullopt, std::string("\0a\0", 3)},
      {" \ta\t ", " ", "\ta\t"},
      {"   ", " ", ""},
      {"\f x\r\n", " \t\r\n", "\f x"},
      {"\tx \r\n", " \t\r\n", "x"},
      {" a ", "", " a "},
  };
  for (const Cas& c : cas) {
    const std::string_view vu = c.blancs ? sansBlancs(c.texte, *c.blancs) : sansBlancs(c.texte);
    EXPECT_EQ(vu, c.attendu) << "input: \"" << c.texte << "\"";
  }
}

TEST(Casse, LettresAsciiSeulement) {
  const struct {
    std::string texte, attendu;
  } minuscules_[] = {
      {"", ""},
      {"ABC xyz-09", "abc xyz-09"},
      {"AZaz", "azaz"},
      {"@[`{", "@[`{"},  // the neighbours of 'A', 'Z', 'a' and 'z'
      {"\xC3\x89"
       "COLE",
       "\xC3\x89"
       "cole"},  // É: not an ASCII letter, its bytes kept
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : minuscules_) {
    EXPECT_EQ(minuscules(c.texte), c.attendu) << "input: \"" << c.texte << "\"";
    // The single-character form must agree with the whole-string one at each position; both texts
    // of a case have the same length, so one index serves for the two.
    for (std::size_t i = 0; i < c.texte.size(); ++i)
      EXPECT_EQ(minuscule(c.texte[i]), c.attendu[i]) << "input: " << c.texte;
  }

  // '@' and '`' are 0x40 and 0x60, '[' and '{' are 0x5B and 0x7B: they differ by 0x20, just as 'A'
  // (0x41) and 'a' (0x61) do, so a comparison that merely ignored that bit would call them equal.
  // The last bytes of É and é, 0x89 and 0xA9, differ in the same way.
  const struct {
    std::string a, b;
    bool egaux;
  } comparaisons[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"BYTES ", "bytes ", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"@", "`", false},  // one bit apart, as a capital and its small letter are
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é
      {"a b", "a\tb", false},
  };
  for (const auto& c : comparaisons) {
    EXPECT_EQ(egauxSansCasse(c.a, c.b), c.egaux) << "\"" << c.a << "\" and \"" << c.b << "\"";
    // The swapped call checks that the order of the arguments does not matter, notably when one
    // text is the beginning of the other.
    EXPECT_EQ(egauxSansCasse(c.b, c.a), c.egaux) << "\"" << c.b << "\" and \"" << c.a << "\"";
  }
}

}  // namespace
}  // namespace ardev
