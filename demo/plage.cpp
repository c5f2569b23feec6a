#include "demo/plage.h"

#include <algorithm>
#include <charconv>

namespace ardev::demo {

std::optional<std::int64_t> entierPositif(std::string_view s) {
  // from_chars takes a minus sign, and "-0" is no negative number: the sign is refused first.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

Plage analyserPlage(std::string_view entete, std::int64_t taille) {
  Plage p;
  if (!entete.starts_with("bytes=")) return p;
  const std::string_view bornes = entete.substr(6);
  const auto tiret = bornes.find('-');
  if (tiret == std::string_view::npos || bornes.find(',') != std::string_view::npos) return p;
  const auto premier = bornes.substr(0, tiret), dernier = bornes.substr(tiret + 1);
  if (premier.empty()) {
    auto n = entierPositif(dernier);
    if (!n) return p;
    if (*n == 0) return {Plage::Genre::insatisfaisable};
    return {Plage::Genre::valide, std::max<std::int64_t>(0, taille - *n), taille - 1};
  }
  auto a = entierPositif(premier);
  auto b = dernier.empty() ? a : entierPositif(dernier);
  if (!a || !b || *b < *a) return p;
  if (*a >= taille) return {Plage::Genre::insatisfaisable};
  return {Plage::Genre::valide, *a, dernier.empty() ? taille - 1 : std::min(*b, taille - 1)};
}

}  // namespace ardev::demo
