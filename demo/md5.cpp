#include "demo/md5.h"

#include <bit>
#include <cstring>

namespace ardev::demo {

namespace {

// Per-round shifts and the integer parts of |sin(i + 1)| * 2^32 (RFC 1321, 3.4).
constexpr std::uint32_t kDecalages[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                          5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                          4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                          6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr std::uint32_t kSinus[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

Md5::Md5() : etat_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::bloc(const unsigned char* p) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = p[4 * i] | (p[4 * i + 1] << 8) | (p[4 * i + 2] << 16) | (static_cast<std::uint32_t>(p[4 * i + 3]) << 24);
  auto [a, b, c, d] = etat_;
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t suivant = b + std::rotl(a + f + kSinus[i] + m[g], static_cast<int>(kDecalages[i]));
    a = d;
    d = c;
    c = b;
    b = suivant;
  }
  etat_[0] += a;
  etat_[1] += b;
  etat_[2] += c;
  etat_[3] += d;
}

void Md5::ajouter(std::string_view octets) {
  const auto* p = reinterpret_cast<const unsigned char*>(octets.data());
  std::size_t n = octets.size();
  std::size_t plein = longueur_ % 64;
  longueur_ += n;
  if (plein > 0) {
    const std::size_t k = std::min(n, 64 - plein);
    std::memcpy(attente_.data() + plein, p, k);
    p += k;
    n -= k;
    if (plein + k < 64) return;
    bloc(attente_.data());
  }
  for (; n >= 64; p += 64, n -= 64) bloc(p);
  std::memcpy(attente_.data(), p, n);
}

std::string Md5::hex() {
  // The message, a 1 bit, zeros up to 56 bytes mod 64, then its length in bits, little-endian.
  const std::uint64_t bits = longueur_ * 8;
  std::string fin(1, '\x80');
  fin.append((55 - longueur_ % 64 + 64) % 64, '\0');
  for (int i = 0; i < 8; ++i) fin += static_cast<char>(bits >> (8 * i));
  ajouter(fin);
  static constexpr char kChiffres[] = "0123456789abcdef";
  std::string s;
  for (std::uint32_t mot : etat_) {
    for (int i = 0; i < 4; ++i) {
      const auto octet = (mot >> (8 * i)) & 0xFF;
      s += kChiffres[octet >> 4];
      s += kChiffres[octet & 0xF];
    }
  }
  return s;
}

std::string md5Hex(std::string_view octets) {
  Md5 m;
  m.ajouter(octets);
  return m.hex();
}

}  // namespace ardev::demo
