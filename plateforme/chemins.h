#pragma once
// Pure path rules, the same on every build. Windows paths use "\"; the POSIX stand-in uses "/".
// `kSeparateur` is this build's separator; functions named ...Windows apply the Windows rule
// whatever the build (they are tested everywhere).

#include <string>
#include <string_view>

namespace ardev {

#ifdef _WIN32
inline constexpr char kSeparateur = '\\';
#else
inline constexpr char kSeparateur = '/';
#endif

// Lexical cleaning by the standard Windows rule: "/" becomes "\", repeated separators become
// one, "." elements are dropped, each ".." removes the element before it (a ".." right after a
// root is dropped; a relative path keeps its leading ".." elements), no trailing separator
// except after a root ("C:\", "\\server\share\"). "C:" stays "C:", "\\server\share" is kept
// as the volume. An empty path gives ".". A path without a volume never gains one: when its
// first element would read as a drive ("a\..\C:\x"), ".\" goes before it (".\C:\x").
std::string nettoyerWindows(std::string_view chemin);
// The same rule with "/" as the only separator (POSIX stand-in).
std::string nettoyerPosix(std::string_view chemin);
// This build's rule.
std::string nettoyer(std::string_view chemin);

// The folder holding `chemin` by the Windows rule: C:\a\b.txt gives C:\a, S:\ stays S:\; like
// cleaning, it never gives a drive to a path without one.
std::string parentWindows(std::string_view chemin);
std::string parentPosix(std::string_view chemin);
std::string parent(std::string_view chemin);

// `dossier` and `nom` joined with this build's separator (no doubled separator).
std::string joindre(std::string_view dossier, std::string_view nom);

// True when `chemin` is `dossier` or lies below it, comparing whole components byte for byte
// (case-sensitive) after both are cleaned by this build's rule. An empty path is never inside.
bool contenuDans(std::string_view chemin, std::string_view dossier);

// True when `texte` begins with "http://" or "https://" (the scheme in any case): the only
// URLs the program hands to the shell. Anything else, "://" inside it or not, is a path.
bool estUrlWeb(std::string_view texte);

}  // namespace ardev
