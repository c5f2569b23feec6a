#include "plateforme/aleatoire.h"

#include <vector>

#include "plateforme/plateforme.h"

namespace ardev {

std::string aleatoire(Plateforme& plateforme, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<unsigned char> octets(n);
  plateforme.aleas(octets);
  std::string s;
  s.reserve(2 * n);
  for (unsigned char o : octets) {
    s += kHex[o >> 4];
    s += kHex[o & 0xF];
  }
  return s;
}

}  // namespace ardev
