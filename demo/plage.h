#pragma once
// How the demo server reads the byte ranges of the requests it serves (its numbers go through
// the shared `lireDecimal`). A pure function, without the server, so that it can be tried on
// any input.

#include <cstdint>
#include <string_view>

namespace ardev::demo {

// One byte range of a "Range" header against a body of `taille` bytes.
struct Plage {
  enum class Genre { aucune, valide, insatisfaisable } genre = Genre::aucune;
  std::int64_t debut = 0, fin = 0;  // inclusive
};

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range; anything else (several ranges, other units,
// malformed) is ignored, as HTTP allows. `taille` is at least 1.
Plage analyserPlage(std::string_view entete, std::int64_t taille);

}  // namespace ardev::demo
