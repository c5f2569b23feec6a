#include <algorithm>
#include <cstdint>

#include "plateforme/casse.h"
#include "plateforme/majuscules_bmp.h"
#include "plateforme/utf8.h"

namespace ardev {

namespace {

// The simple upper-case form of a character; one beyond the BMP is two UTF-16 units, which
// Windows leaves as they are.
std::uint32_t majusculeDe(std::uint32_t cp) {
  if (cp > 0xFFFF) return cp;
  const auto it = std::lower_bound(kMajuscules.begin(), kMajuscules.end(), cp,
                                   [](const majuscule& m, std::uint32_t c) { return m.de < c; });
  return it != kMajuscules.end() && it->de == cp ? it->vers : cp;
}

}  // namespace

std::string cleLocale(std::string_view texte) {
  std::string cle;
  cle.reserve(texte.size());
  for (std::size_t i = 0; i < texte.size();) {
    const std::size_t n = longueurCaractere(texte, i);
    const auto c = static_cast<unsigned char>(texte[i]);
    if (n == 1)
      cle += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);  // ASCII, or not UTF-8
    else
      ajouterUtf8(cle, majusculeDe(pointDeCode(texte, i, n)));
    i += n;
  }
  return cle;
}

}  // namespace ardev
