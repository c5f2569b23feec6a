#pragma once
// Safe local names for remote names and for relative paths sent by the page. Pure functions.

#include <string>
#include <string_view>

namespace ardev {

// One remote name to one safe path component (never empty, ".", "..", no separator, none of
// < > : " / \ | ? *, no white space at either end, no character below U+0020, no dot at the
// end, never a name Windows reserves for a device). A name with no last element (only
// separators, or only a volume such as "C:") becomes "fichier"; once white space is trimmed,
// each control character and each dot at the end becomes "_"; a device name (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, COM or LPT with a superscript 1, 2 or 3, any case, with or without an
// extension, trailing spaces and dots before it ignored as Windows does) gets a leading "_".
std::string nomPropre(std::string_view nom);

// A relative path (slashes or backslashes) to cleaned names joined by this build's separator;
// empty when nothing is left. Never starts with a separator or a drive, never climbs.
std::string cheminPropre(std::string_view rel);

}  // namespace ardev
