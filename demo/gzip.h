#pragma once
// gzip streams that inflate far beyond their own size, for servers that show a client a
// compressed reply of any plain length: a prefix as it is, then one byte repeated. Written with
// deflate's fixed codes, where a run costs 13 bits per 258 bytes (about 1 to 160: 1 GiB in
// 6.8 MB), and closed with the CRC-32 and length that a strict reader checks. Header-only and
// free of system calls, so that the Windows tests can use it as well as the demo server.

#include <cstdint>
#include <string>
#include <string_view>

namespace ardev::demo {

namespace gzip_detail {

constexpr std::uint32_t kPolynome = 0xEDB88320u;  // CRC-32, reflected

inline std::uint32_t crc32Suite(std::uint32_t crc, std::string_view octets) {
  crc = ~crc;
  for (const unsigned char c : octets) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (kPolynome & (0u - (crc & 1u)));
  }
  return ~crc;
}

// CRC-32 is linear over GF(2): appending zero bits is a 32x32 bit matrix applied to the CRC,
// and squaring that matrix doubles the number of bits. So the CRC of A then B comes from those
// of A and B and B's length in O(log length), without reading B.
inline std::uint32_t gf2Fois(const std::uint32_t* matrice, std::uint32_t vecteur) {
  std::uint32_t somme = 0;
  for (int i = 0; vecteur != 0; ++i, vecteur >>= 1)
    if (vecteur & 1u) somme ^= matrice[i];
  return somme;
}

inline void gf2Carre(std::uint32_t* carre, const std::uint32_t* matrice) {
  for (int n = 0; n < 32; ++n) carre[n] = gf2Fois(matrice, matrice[n]);
}

inline std::uint32_t crc32Concatenation(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t longueurB) {
  if (longueurB == 0) return crcA;
  std::uint32_t pair[32], impair[32];
  impair[0] = kPolynome;  // one zero bit
  for (int n = 1; n < 32; ++n) impair[n] = 1u << (n - 1);
  gf2Carre(pair, impair);  // two zero bits
  gf2Carre(impair, pair);  // four zero bits
  for (;;) {
    gf2Carre(pair, impair);  // eight zero bits (one byte) on the first pass, then doubling
    if (longueurB & 1u) crcA = gf2Fois(pair, crcA);
    longueurB >>= 1;
    if (longueurB == 0) break;
    gf2Carre(impair, pair);
    if (longueurB & 1u) crcA = gf2Fois(impair, crcA);
    longueurB >>= 1;
    if (longueurB == 0) break;
  }
  return crcA ^ crcB;
}

// The CRC-32 of `longueur` copies of one byte, by doubling.
inline std::uint32_t crc32Repetition(char octet, std::uint64_t longueur) {
  std::uint32_t crc = 0;  // of nothing
  std::uint32_t morceau = crc32Suite(0, std::string_view(&octet, 1));
  std::uint64_t tailleMorceau = 1;
  for (; longueur != 0; longueur >>= 1) {
    if (longueur & 1u) crc = crc32Concatenation(crc, morceau, tailleMorceau);
    morceau = crc32Concatenation(morceau, morceau, tailleMorceau);
    tailleMorceau *= 2;
  }
  return crc;
}

// Deflate's bits, least significant first; Huffman codes go most significant bit first.
class Bits {
 public:
  void ecrire(std::uint64_t valeur, int n) {
    tampon_ |= valeur << remplis_;
    remplis_ += n;
    while (remplis_ >= 8) {
      octets_ += static_cast<char>(tampon_ & 0xFFu);
      tampon_ >>= 8;
      remplis_ -= 8;
    }
  }
  void code(std::uint32_t code, int n) {
    std::uint32_t inverse = 0;
    for (int i = 0; i < n; ++i) inverse |= ((code >> i) & 1u) << (n - 1 - i);
    ecrire(inverse, n);
  }
  void litteral(unsigned char c) {
    if (c < 144)
      code(0x30u + c, 8);
    else
      code(0x190u + (c - 144u), 9);
  }
  std::string& fin() {
    if (remplis_ > 0) ecrire(0, 8 - remplis_);
    return octets_;
  }

 private:
  std::string octets_;
  std::uint64_t tampon_ = 0;
  int remplis_ = 0;
};

inline void ecrire32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFFu);
}

}  // namespace gzip_detail

// A gzip stream whose plain form is `prefixe` followed by `repetitions` copies of `octet`.
inline std::string gzipGonflant(std::string_view prefixe, char octet, std::uint64_t repetitions) {
  using namespace gzip_detail;
  std::string sortie("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);  // no name, no time, unknown OS
  Bits b;
  b.ecrire(1, 1);  // the last block
  b.ecrire(1, 2);  // fixed codes
  for (const unsigned char c : prefixe) b.litteral(c);
  if (repetitions > 0) {
    b.litteral(static_cast<unsigned char>(octet));
    const std::uint64_t copies = (repetitions - 1) / 258;
    // Length 258 (symbol 285, 8 bits) at distance 1 (code 0, 5 bits): 13 bits, one value.
    std::uint32_t copie = 0;
    for (int i = 0; i < 8; ++i) copie |= ((0xC5u >> i) & 1u) << (7 - i);
    for (std::uint64_t i = 0; i < copies; ++i) b.ecrire(copie, 13);
    for (std::uint64_t i = 0; i < (repetitions - 1) % 258; ++i) b.litteral(static_cast<unsigned char>(octet));
  }
  b.code(0, 7);  // end of block
  sortie += b.fin();
  const std::uint32_t crc =
      crc32Concatenation(crc32Suite(0, prefixe), crc32Repetition(octet, repetitions), repetitions);
  ecrire32(sortie, crc);
  ecrire32(sortie, static_cast<std::uint32_t>((prefixe.size() + repetitions) & 0xFFFFFFFFu));
  return sortie;
}

}  // namespace ardev::demo
