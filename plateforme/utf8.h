#pragma once
// Reading UTF-8 one character at a time, the same on every build, for the rules on local names.
// Pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ardev {

// Bytes taken by the well-formed UTF-8 character that starts at `s[i]` (i < s.size()); a byte
// that does not start one (overlong forms and surrogates included) counts as a character by
// itself.
std::size_t longueurCaractere(std::string_view s, std::size_t i);

// The code point of the character of `n` bytes at `s[i]` (see longueurCaractere); a stray byte
// above 0x7F is no character and reads as U+FFFD.
std::uint32_t pointDeCode(std::string_view s, std::size_t i, std::size_t n);

// Appends the UTF-8 form of a code point below U+110000 that is no surrogate.
void ajouterUtf8(std::string& s, std::uint32_t cp);

}  // namespace ardev
