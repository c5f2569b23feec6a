#include "plateforme/chemins.h"

#include <utility>
#include <vector>

#include "commun/texte.h"

namespace ardev {

namespace {

bool separateurWindows(char c) { return c == '\\' || c == '/'; }

bool lettre(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the volume at the start of a Windows path: "C:" (2) or "\\server\share", or 0.
std::size_t longueurVolume(std::string_view c) {
  if (c.size() >= 2 && c[1] == ':' && lettre(c[0])) return 2;
  if (c.size() >= 5 && separateurWindows(c[0]) && separateurWindows(c[1]) && !separateurWindows(c[2])) {
    std::size_t i = 2;
    while (i < c.size() && !separateurWindows(c[i])) ++i;
    if (i + 1 >= c.size() || separateurWindows(c[i + 1])) return 0;  // no share
    ++i;
    while (i < c.size() && !separateurWindows(c[i])) ++i;
    return i;
  }
  return 0;
}

// The rest of a path after its volume: elements folded, "." dropped, ".." removing the element
// before it. A rooted path cannot climb above its root, so a ".." there is dropped; a relative
// path keeps its leading "..", which says where it really points.
std::string plier(std::string_view reste, char sep, bool (*estSep)(char)) {
  const bool racine = !reste.empty() && estSep(reste.front());
  std::vector<std::string_view> elements;
  std::size_t i = 0;
  while (i < reste.size()) {
    while (i < reste.size() && estSep(reste[i])) ++i;
    std::size_t fin = i;
    while (fin < reste.size() && !estSep(reste[fin])) ++fin;
    const std::string_view e = reste.substr(i, fin - i);
    i = fin;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elements.empty() && elements.back() != "..")
        elements.pop_back();
      else if (!racine)
        elements.push_back(e);
      continue;
    }
    elements.push_back(e);
  }
  std::string s;
  if (racine) s += sep;
  for (std::size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) s += sep;
    s += elements[k];
  }
  return s;
}

bool separateurPosix(char c) { return c == '/'; }

// Folding a path without a volume may bring an element that reads as a drive to its front
// ("a\..\C:\x" folds to "C:\x"): the path still names something below the current folder, so
// it says so with a leading ".\", and reads the same when cleaned again.
std::string sansVolumeNouveau(std::string s) {
  if (longueurVolume(s) != 0) s.insert(0, ".\\");
  return s;
}

}  // namespace

std::string nettoyerWindows(std::string_view chemin) {
  const std::size_t lv = longueurVolume(chemin);
  std::string volume(chemin.substr(0, lv));
  for (char& c : volume)
    if (c == '/') c = '\\';
  std::string reste = plier(chemin.substr(lv), '\\', separateurWindows);
  std::string s = lv == 0 ? sansVolumeNouveau(std::move(reste)) : volume + reste;
  return s.empty() ? "." : s;
}

std::string nettoyerPosix(std::string_view chemin) {
  std::string s = plier(chemin, '/', separateurPosix);
  return s.empty() ? "." : s;
}

std::string nettoyer(std::string_view chemin) {
#ifdef _WIN32
  return nettoyerWindows(chemin);
#else
  return nettoyerPosix(chemin);
#endif
}

std::string parentWindows(std::string_view chemin) {
  const std::size_t lv = longueurVolume(chemin);
  const std::string_view reste = chemin.substr(lv);
  std::size_t dernier = reste.find_last_of("\\/");
  const std::string_view tete = dernier == std::string_view::npos ? "" : reste.substr(0, dernier + 1);
  const std::string dossier = plier(tete, '\\', separateurWindows);
  std::string volume(chemin.substr(0, lv));
  for (char& c : volume)
    if (c == '/') c = '\\';
  if (dossier.empty()) return volume.empty() ? "." : volume;
  return lv == 0 ? sansVolumeNouveau(dossier) : volume + dossier;
}

std::string parentPosix(std::string_view chemin) {
  const std::size_t dernier = chemin.find_last_of('/');
  if (dernier == std::string_view::npos) return ".";
  const std::string dossier = plier(chemin.substr(0, dernier + 1), '/', separateurPosix);
  return dossier.empty() ? "." : dossier;
}

std::string parent(std::string_view chemin) {
#ifdef _WIN32
  return parentWindows(chemin);
#else
  return parentPosix(chemin);
#endif
}

std::string joindre(std::string_view dossier, std::string_view nom) {
#ifdef _WIN32
  auto estSep = separateurWindows;
#else
  auto estSep = separateurPosix;
#endif
  while (!nom.empty() && estSep(nom.front())) nom.remove_prefix(1);
  if (dossier.empty()) return std::string(nom);
  if (nom.empty()) return std::string(dossier);
  std::string s(dossier);
  if (!estSep(s.back())) s += kSeparateur;
  s += nom;
  return s;
}

bool contenuDans(std::string_view chemin, std::string_view dossier) {
  // An empty text would clean to "." and so match a relative folder: it names nothing.
  if (chemin.empty() || dossier.empty()) return false;
  const std::string c = nettoyer(chemin);
  const std::string d = nettoyer(dossier);
  if (c == d) return true;
  if (c.size() <= d.size() || c.compare(0, d.size(), d) != 0) return false;
  // A root ("C:\", "/") already ends with its separator.
  return d.back() == kSeparateur || c[d.size()] == kSeparateur;
}

bool estUrlWeb(std::string_view texte) {
  // A scheme is compared without regard to case.
  for (const std::string_view debut : {"http://", "https://"})
    if (egauxSansCasse(texte.substr(0, debut.size()), debut)) return true;
  return false;
}

}  // namespace ardev
