#pragma once
// Safe local names for remote names and for relative paths sent by the page, and the numbering
// of the paths one copy job writes. No I/O, no lock.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ardev {

// The longest name of one path element that this build's file systems take, in their units:
// 255 UTF-16 units on Windows, 255 bytes on Linux.
inline constexpr std::size_t kNomSysteme = 255;
// What a file's name leaves for the names of the files beside it: ".partiel" (8) and 16 more for
// a later record of the copy beside it (".partiel.reprise" and the like).
inline constexpr std::size_t kPlaceSuffixes = 24;
// The longest name that `nomPropre` and `nomNumero` give.
inline constexpr std::size_t kNomMax = kNomSysteme - kPlaceSuffixes;

// The length of a name in the units of this build's file system: UTF-16 units on Windows (two
// for a character beyond U+FFFF, one for a byte that starts no well-formed character, which
// becomes U+FFFD), bytes elsewhere.
std::size_t longueurNom(std::string_view nom);

// One remote name to one safe path component (never empty, ".", "..", no separator, none of
// < > : " / \ | ? *, no white space at either end, no character below U+0020, no dot at the
// end, never a name Windows reserves for a device, at most kNomMax units long). A name with no
// last element (only separators, or only a volume such as "C:") becomes "fichier"; once white
// space is trimmed, each control character and each dot at the end becomes "_"; a longer name
// is cut as `nomNumero` cuts; a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM or LPT
// with a superscript 1, 2 or 3, any case, with or without an extension, trailing spaces and
// dots before it ignored as Windows does) gets a leading "_".
std::string nomPropre(std::string_view nom);

// The n-th form of a cleaned name: "devis.pdf" with n = 2 gives "devis (2).pdf"; a name without
// extension, or whose only dot starts it (".profil"), takes the number at its end. Whatever n,
// the result is at most kNomMax units: the stem is cut at its end, on a character boundary,
// keeping one character at least; an extension that leaves no room for that is cut with the
// rest of the name, the number then coming last. A cut never leaves white space or a dot at the
// end (the dot becomes "_").
std::string nomNumero(std::string_view nom, int n);

// The local paths that one copy job gives out, each the first free form of the path it wants:
// the path itself, then the same with the n-th form of its last element (`nomNumero`), n = 2,
// 3, ... Paths are compared by their keys (`cleLocale`).
class Numerotation {
 public:
  // `pris`: keys that no path may take (the folders of the job's files).
  explicit Numerotation(std::unordered_set<std::string> pris) : pris_(std::move(pris)) {}

  // The first form of `voulu` whose key no earlier call gave out and that `libre(key)` accepts
  // (false: held elsewhere); its key stays taken here. The forms of the paths wanted with one
  // key are tried from the number after the last one given out or refused for them, so that n
  // entries wanting one name cost n tries in all, not n²/2.
  std::string prendre(const std::string& voulu, const std::function<bool(const std::string&)>& libre);

 private:
  std::unordered_set<std::string> pris_;
  std::unordered_map<std::string, int> suivants_;  // by the key of the path wanted: the next n
};

// A relative path (slashes or backslashes) to cleaned names joined by this build's separator;
// empty when nothing is left. Never starts with a separator or a drive, never climbs.
std::string cheminPropre(std::string_view rel);

}  // namespace ardev
