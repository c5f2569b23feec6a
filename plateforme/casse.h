#pragma once
// Local names compared as the file systems of Windows compare them: without regard to case,
// by upper-casing each UTF-16 unit with one table (the ordinal comparison that ignores case),
// so that "Été.txt" and "été.txt" are one file, "straße" and "STRASSE" two. Every comparison of
// local names and paths goes through `cleLocale`.

#include <string>
#include <string_view>

namespace ardev {

// The key of a local name or path: two texts with the same key name one file on Windows. Each
// UTF-16 unit is upper-cased by the simple upper-case mapping of the Basic Multilingual Plane
// less the mappings that do not come back (µ, ı, ſ, ς, the titlecase digraphs, the Greek symbol
// forms keep their own key), the units of a surrogate pair left as they are; the key is UTF-8
// again. On Windows the table is the system's (LCMapStringEx, invariant locale, LCMAP_UPPERCASE
// without linguistic casing); elsewhere it is the one that scripts/majuscules.pl wrote from
// Unicode's data (plateforme/majuscules_bmp.h), so that both builds give the same keys. Bytes that are not
// UTF-8 become U+FFFD on Windows, as in the names the system is given, and stay as they are
// elsewhere; a text holding a NUL is its own key on Windows.
std::string cleLocale(std::string_view texte);

}  // namespace ardev
