// Byte ranges and the numbers around them on any bytes: the demo server's "Range" reading, the
// shared decimal reading of counts, and the program's reading of sizes that the servers send.
// Properties: a number is read only when the text is wholly one (digits, and for sizes one
// sign first) and in range, as its value; a range is read as HTTP defines it (a first byte
// past the end cannot be satisfied, nor a suffix of 0 bytes; a last byte before the first is
// no range), always inside the body, and the same once written out again.

#include "demo/plage.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "commun/texte.h"
#include "drive/google.h"
#include "fuzz/propriete.h"

namespace {

using ardev::demo::Plage;
using ardev::fuzz::exiger;

// Digits only, none missing, within 64 unsigned bits.
std::optional<std::uint64_t> chiffresNonSignes(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Digits only, none missing, within 64 signed bits.
std::optional<std::int64_t> chiffres(std::string_view s, bool negatif) {
  if (s.empty()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t v = 0;
  const std::uint64_t plafond = static_cast<std::uint64_t>(kMax) + (negatif ? 1 : 0);
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (plafond - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (!negatif) return static_cast<std::int64_t>(v);
  return v == plafond ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
}

void nombres(std::string_view texte) {
  exiger(ardev::lireDecimal<std::int64_t>(texte) == chiffres(texte, false),
         "a count is read when the text is only digits, and as their value", texte);
  exiger(ardev::lireDecimal<std::uint64_t>(texte) == chiffresNonSignes(texte),
         "an unsigned count is read when the text is only digits, and as their value", texte);

  std::optional<std::int64_t> attendu;
  if (texte.starts_with('-'))
    attendu = chiffres(texte.substr(1), true);
  else if (texte.starts_with('+'))
    attendu = chiffres(texte.substr(1), false);
  else
    attendu = chiffres(texte, false);
  exiger(ardev::entierDecimal(texte) == attendu.value_or(0), "a size is read with one sign or none, else 0", texte,
         std::to_string(ardev::entierDecimal(texte)));
}

void relecture(std::int64_t n) {
  const std::string ecrit = std::to_string(n);
  exiger(ardev::entierDecimal(ecrit) == n, "a size reads back", ecrit);
  if (n >= 0) {
    exiger(ardev::entierDecimal("+" + ecrit) == n, "a size with a plus sign reads back", ecrit);
    exiger(ardev::lireDecimal<std::int64_t>(ecrit) == n, "a count reads back", ecrit);
  }
  const std::string nonSigne = std::to_string(static_cast<std::uint64_t>(n));
  exiger(ardev::lireDecimal<std::uint64_t>(nonSigne) == static_cast<std::uint64_t>(n), "an unsigned count reads back",
         nonSigne);
}

bool egales(const Plage& a, const Plage& b) {
  if (a.genre != b.genre) return false;
  return a.genre != Plage::Genre::valide || (a.debut == b.debut && a.fin == b.fin);
}

std::string forme(const Plage& p) {
  switch (p.genre) {
    case Plage::Genre::aucune:
      return "none";
    case Plage::Genre::insatisfaisable:
      return "unsatisfiable";
    case Plage::Genre::valide:
      return std::to_string(p.debut) + "-" + std::to_string(p.fin);
  }
  return {};
}

void entete(std::string_view texte, std::int64_t taille) {
  const Plage p = ardev::demo::analyserPlage(texte, taille);
  if (p.genre == Plage::Genre::aucune) return;
  // Only one range of bytes in the one unit: "bytes=", digits and a single "-".
  const std::string_view bornes = texte.substr(std::min<std::size_t>(6, texte.size()));
  bool bienForme =
      texte.starts_with("bytes=") && bornes.find('-') != bornes.npos && bornes.find('-') == bornes.rfind('-');
  for (const char c : bornes) bienForme = bienForme && ((c >= '0' && c <= '9') || c == '-');
  exiger(bienForme, "a range is read only from one well-formed byte range", texte);
  if (p.genre != Plage::Genre::valide) return;
  exiger(0 <= p.debut && p.debut <= p.fin && p.fin < taille, "a range lies inside the body", texte,
         forme(p) + " of " + std::to_string(taille));
  const std::string reecrit = "bytes=" + std::to_string(p.debut) + "-" + std::to_string(p.fin);
  exiger(egales(ardev::demo::analyserPlage(reecrit, taille), p), "a range written out reads the same", texte, reecrit);
}

void semantique(ardev::fuzz::Octets& octets, std::int64_t taille) {
  const auto borne = [&] {
    const std::uint64_t m = octets.mot();
    // Small values near the body's size as often as large ones.
    return static_cast<std::int64_t>((m & 1) ? (m >> 1) : (m >> 1) % (static_cast<std::uint64_t>(taille) * 2 + 2));
  };
  const std::uint8_t genre = octets.octet() % 3;
  const std::int64_t a = borne(), b = borne();
  std::string texte;
  Plage attendue;
  if (genre == 0) {
    texte = "bytes=" + std::to_string(a) + "-" + std::to_string(b);
    if (a <= b)
      attendue =
          a >= taille ? Plage{Plage::Genre::insatisfaisable} : Plage{Plage::Genre::valide, a, std::min(b, taille - 1)};
  } else if (genre == 1) {
    texte = "bytes=" + std::to_string(a) + "-";
    attendue = a >= taille ? Plage{Plage::Genre::insatisfaisable} : Plage{Plage::Genre::valide, a, taille - 1};
  } else {
    texte = "bytes=-" + std::to_string(a);
    attendue = a == 0 ? Plage{Plage::Genre::insatisfaisable}
                      : Plage{Plage::Genre::valide, std::max<std::int64_t>(0, taille - a), taille - 1};
  }
  const Plage lue = ardev::demo::analyserPlage(texte, taille);
  exiger(egales(lue, attendue), "a range is read as HTTP defines it", texte,
         forme(lue) + " of " + std::to_string(taille) + ", not " + forme(attendue));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  ardev::fuzz::Octets octets(donnees, taille);
  // A body of 1 byte to 2^40 bytes.
  const std::int64_t corps = 1 + static_cast<std::int64_t>(octets.mot() % (std::int64_t{1} << 40));
  const std::string_view texte = octets.texte(64);
  nombres(texte);
  entete(texte, corps);
  relecture(static_cast<std::int64_t>(octets.mot()));
  semantique(octets, corps);
  return 0;
}
