#pragma once
// MD5 (RFC 1321), as Drive gives a binary file's md5Checksum: fed in pieces, read once as 32
// lowercase hexadecimal digits. Pure computation, no I/O. Not for security: only the checksum
// Drive's clients compare a download against.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ardev::demo {

class Md5 {
 public:
  Md5();
  // Appends bytes to the message.
  void ajouter(std::string_view octets);
  // The digest of every byte appended, in hexadecimal. Ends the computation: nothing may be
  // appended after it.
  std::string hex();

 private:
  void bloc(const unsigned char* p);
  std::array<std::uint32_t, 4> etat_;
  std::array<unsigned char, 64> attente_{};  // a block begun and not yet full
  std::uint64_t longueur_ = 0;               // bytes appended
};

// The digest of `octets` in one call.
std::string md5Hex(std::string_view octets);

}  // namespace ardev::demo
