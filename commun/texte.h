#pragma once
// Small readings of text that every floor shares: decimal counts, blanks at the ends, the case
// of ASCII letters. ASCII only and independent of the locale: a byte outside ASCII is never a
// digit, a blank or a letter here, so UTF-8 text passes through untouched.

#include <optional>
#include <string>
#include <string_view>

namespace ardev {

// A count written in decimal, as headers, queries and servers' fields carry sizes and offsets:
// one or more ASCII digits and nothing else (no sign, no blank, no "0x", no point). Leading
// zeros are allowed ("007" is 7, "000" is 0). Nothing for an empty text, for any other
// character, or for a value above what `T` holds (2^63 - 1 for std::int64_t, 2^64 - 1 for
// std::uint64_t): such a text is refused, never cut down or wrapped. Defined for std::int64_t
// and std::uint64_t.
template <typename T>
std::optional<T> lireDecimal(std::string_view texte);

// The six ASCII blanks: space, tab, line feed, carriage return, form feed, vertical tab.
inline constexpr std::string_view kBlancs = " \t\n\r\f\v";

// `texte` without the characters of `blancs` at its start and at its end; what lies between
// is kept as it is, blanks included. A text of blanks only gives an empty view. The result
// views `texte`'s characters.
std::string_view sansBlancs(std::string_view texte, std::string_view blancs = kBlancs);

// `c` made small when it is an ASCII capital ('A' to 'Z'); any other byte as it is.
char minuscule(char c);

// `texte` with every ASCII capital made small (`minuscule` on each byte).
std::string minuscules(std::string_view texte);

// Whether `a` and `b` have the same length and the same bytes once their ASCII capitals are
// made small ("Content-Length" and "content-length"; "É" and "é" differ).
bool egauxSansCasse(std::string_view a, std::string_view b);

}  // namespace ardev
