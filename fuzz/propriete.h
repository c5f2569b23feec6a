#pragma once
// What the fuzz targets share: stating a property, and reading typed values from the fuzzer's
// bytes. A property that does not hold prints itself and the input (escaped), then aborts:
// libFuzzer keeps the input as a crash, and the corpus replay of the test build fails.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ardev::fuzz {

// The bytes as the inside of a C string literal: printable ASCII as it is, the rest as \xHH.
inline std::string lisible(std::string_view octets) {
  static constexpr char kHexa[] = "0123456789abcdef";
  std::string s;
  for (const char c : octets) {
    const auto o = static_cast<unsigned char>(c);
    if (o >= 0x20 && o < 0x7F && c != '\\' && c != '"') {
      s += c;
    } else {
      s += "\\x";
      s += kHexa[o >> 4];
      s += kHexa[o & 0xF];
    }
  }
  return s;
}

[[noreturn]] inline void rompue(std::string_view propriete, std::string_view entree, std::string_view vu) {
  std::fprintf(stderr, "property broken: %.*s\n  input: \"%s\"\n", static_cast<int>(propriete.size()), propriete.data(),
               lisible(entree).c_str());
  if (!vu.empty()) std::fprintf(stderr, "  got:   \"%s\"\n", lisible(vu).c_str());
  std::abort();
}

// Aborts with `propriete`, the input and what was seen when `tenue` is false.
inline void exiger(bool tenue, std::string_view propriete, std::string_view entree, std::string_view vu = {}) {
  if (!tenue) rompue(propriete, entree, vu);
}

// Typed values taken from the front of the fuzzer's bytes; past the end, zeros and empty texts.
class Octets {
 public:
  Octets(const std::uint8_t* donnees, std::size_t taille) : reste_(reinterpret_cast<const char*>(donnees), taille) {}

  bool vide() const { return reste_.empty(); }

  std::uint8_t octet() {
    if (reste_.empty()) return 0;
    const auto o = static_cast<std::uint8_t>(reste_.front());
    reste_.remove_prefix(1);
    return o;
  }
  // Eight bytes, little-endian.
  std::uint64_t mot() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(octet()) << (8 * i);
    return v;
  }
  // A text of up to `plafond` bytes, its length given by the first byte.
  std::string_view texte(std::size_t plafond = 255) {
    const std::size_t voulu = octet() % (plafond + 1);
    const std::size_t n = std::min(voulu, reste_.size());
    const std::string_view t = reste_.substr(0, n);
    reste_.remove_prefix(n);
    return t;
  }
  // Everything left.
  std::string_view reste() {
    const std::string_view t = reste_;
    reste_ = {};
    return t;
  }

 private:
  std::string_view reste_;
};

}  // namespace ardev::fuzz
