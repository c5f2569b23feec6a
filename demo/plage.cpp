#include "demo/plage.h"

#include <algorithm>

#include "commun/texte.h"

namespace ardev::demo {

Plage analyserPlage(std::string_view entete, std::int64_t taille) {
  Plage p;
  if (!entete.starts_with("bytes=")) return p;
  const std::string_view bornes = entete.substr(6);
  const auto tiret = bornes.find('-');
  if (tiret == std::string_view::npos || bornes.find(',') != std::string_view::npos) return p;
  const auto premier = bornes.substr(0, tiret), dernier = bornes.substr(tiret + 1);
  if (premier.empty()) {
    auto n = lireDecimal<std::int64_t>(dernier);
    if (!n) return p;
    if (*n == 0) return {Plage::Genre::insatisfaisable};
    return {Plage::Genre::valide, std::max<std::int64_t>(0, taille - *n), taille - 1};
  }
  auto a = lireDecimal<std::int64_t>(premier);
  auto b = dernier.empty() ? a : lireDecimal<std::int64_t>(dernier);
  if (!a || !b || *b < *a) return p;
  if (*a >= taille) return {Plage::Genre::insatisfaisable};
  return {Plage::Genre::valide, *a, dernier.empty() ? taille - 1 : std::min(*b, taille - 1)};
}

}  // namespace ardev::demo
