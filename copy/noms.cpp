#include "copy/noms.h"

#include <array>
#include <cstdint>

#include "plateforme/casse.h"
#include "plateforme/chemins.h"
#include "plateforme/utf8.h"

namespace ardev {

namespace {

constexpr std::string_view kRepli = "fichier";

// The white space of Unicode: the ASCII controls \t \n \v \f \r, the space, U+0085, U+00A0
// and the space separators (U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
// A stray byte reads as U+FFFD (pointDeCode), so 0x85 or 0xA0 alone is not white space.
bool espaceUnicode(std::uint32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view rognerFin(std::string_view s) {
  // Step back over continuation bytes to the start of the last character.
  while (!s.empty()) {
    std::size_t debut = s.size() - 1;
    while (debut > 0 && s.size() - debut < 4 && (static_cast<unsigned char>(s[debut]) & 0xC0) == 0x80) --debut;
    std::size_t n = longueurCaractere(s, debut);
    if (debut + n != s.size()) {  // not one well-formed character: only the last byte
      debut = s.size() - 1;
      n = 1;
    }
    if (!espaceUnicode(pointDeCode(s, debut, n))) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string_view rognerEspaces(std::string_view s) {
  // From the front, character by character.
  while (!s.empty()) {
    const std::size_t n = longueurCaractere(s, 0);
    if (!espaceUnicode(pointDeCode(s, 0, n))) break;
    s.remove_prefix(n);
  }
  return rognerFin(s);
}

// The units of the file system taken by the character of `n` bytes that starts a name's text.
std::size_t unites(std::size_t n) {
#ifdef _WIN32
  return n == 4 ? 2 : 1;
#else
  return n;
#endif
}

// The longest start of `s` made of whole characters within `place` units.
std::string_view couper(std::string_view s, std::size_t place) {
  std::size_t i = 0, pris = 0;
  while (i < s.size()) {
    const std::size_t n = longueurCaractere(s, i);
    if (pris + unites(n) > place) break;
    pris += unites(n);
    i += n;
  }
  return s.substr(0, i);
}

// `nom` with `numero` before its extension, cut to kNomMax units (see nomNumero).
std::string ajuster(std::string_view nom, std::string_view numero) {
  std::size_t point = nom.rfind('.');
  if (point == std::string_view::npos || point == 0) point = nom.size();
  const std::string_view tige = nom.substr(0, point), extension = nom.substr(point);
  if (longueurNom(nom) + longueurNom(numero) <= kNomMax)
    return std::string(tige) + std::string(numero) + std::string(extension);
  const std::size_t place = longueurNom(numero) + longueurNom(extension);
  std::string r;
  if (!extension.empty() && place < kNomMax) {
    const std::string_view debut = couper(tige, kNomMax - place);
    if (!debut.empty()) r = std::string(debut) + std::string(numero) + std::string(extension);
  }
  if (r.empty()) r = std::string(couper(nom, kNomMax - longueurNom(numero))) + std::string(numero);
  // The cut may end on white space, which is trimmed, or on dots, which Windows would drop.
  r.resize(rognerFin(r).size());
  for (auto it = r.rbegin(); it != r.rend() && *it == '.'; ++it) *it = '_';
  return r;
}

// Length of the volume prefix at the start of a name whose separators are all "/": any first
// character followed by a colon ("C:"), or two separators, a server and a share.
std::size_t longueurVolume(std::string_view s) {
  if (!s.empty()) {
    const std::size_t n = longueurCaractere(s, 0);
    if (n < s.size() && s[n] == ':') return n + 1;
  }
  if (s.size() >= 5 && s[0] == '/' && s[1] == '/' && s[2] != '/') {
    std::size_t i = s.find('/', 2);
    if (i == std::string_view::npos || i + 1 >= s.size() || s[i + 1] == '/') return 0;
    i = s.find('/', i + 1);
    return i == std::string_view::npos ? s.size() : i;
  }
  return 0;
}

// Windows opens the device, not a file, when the part of a name before its first dot, less
// trailing spaces and dots, is one of these names, whatever the case and the extension.
bool nomDePeripherique(std::string_view nom) {
  std::string_view base = nom.substr(0, nom.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
  // Compared as the file system compares names (only ASCII letters have these capitals there).
  const std::string cle = cleLocale(base);
  static constexpr std::array<std::string_view, 4> kFixes = {"CON", "PRN", "AUX", "NUL"};
  for (auto f : kFixes)
    if (cle == f) return true;
  // COM and LPT take a digit from 1 to 9, or one of the superscript digits U+00B9, U+00B2 and
  // U+00B3, which Windows counts as digits there.
  if (cle.size() < 4) return false;
  const std::string_view chiffre = std::string_view(cle).substr(3);
  const bool numero = (chiffre.size() == 1 && chiffre[0] >= '1' && chiffre[0] <= '9') || chiffre == "\xC2\xB9" ||
                      chiffre == "\xC2\xB2" || chiffre == "\xC2\xB3";
  return numero && (cle.starts_with("COM") || cle.starts_with("LPT"));
}

}  // namespace

std::size_t longueurNom(std::string_view nom) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < nom.size();) {
    const std::size_t n = longueurCaractere(nom, i);
    total += unites(n);
    i += n;
  }
  return total;
}

std::string nomNumero(std::string_view nom, int n) { return ajuster(nom, " (" + std::to_string(n) + ")"); }

std::string Numerotation::prendre(const std::string& voulu, const std::function<bool(const std::string&)>& libre) {
  const std::size_t sep = voulu.rfind(kSeparateur);
  const std::size_t debut = sep == std::string::npos ? 0 : sep + 1;
  int& n = suivants_.try_emplace(cleLocale(voulu), 1).first->second;
  for (;; ++n) {
    std::string candidat =
        n == 1 ? voulu : voulu.substr(0, debut) + nomNumero(std::string_view(voulu).substr(debut), n);
    std::string k = cleLocale(candidat);
    if (pris_.contains(k) || !libre(k)) continue;
    pris_.insert(std::move(k));
    ++n;
    return candidat;
  }
}

std::string nomPropre(std::string_view nom) {
  std::string s(nom);
  for (char& c : s)
    if (c == '\\') c = '/';

  std::string_view v = s;
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  v.remove_prefix(longueurVolume(v));
  if (const std::size_t sep = v.rfind('/'); sep != std::string_view::npos) v.remove_prefix(sep + 1);
  // Nothing after the volume or the separators (": C:", "//serveur/partage", "///"): no last
  // element, so the fallback, like any other name that says nothing.
  if (v.empty()) return std::string(kRepli);

  std::string element(v);
  for (char interdit : {'<', '>', ':', '"', '/', '|', '?', '*'})
    for (char& c : element)
      if (c == interdit) c = '_';

  // White space goes first: a trailing tab or line feed is trimmed rather than replaced.
  std::string propre(rognerEspaces(element));
  if (propre.empty() || propre == "." || propre == "..") return std::string(kRepli);
  // Windows refuses a name holding a control character, and drops the dots at the end of a
  // name, so that ordinary programs cannot open the file under the name it was given.
  for (char& c : propre)
    if (static_cast<unsigned char>(c) < 0x20) c = '_';
  for (auto it = propre.rbegin(); it != propre.rend() && *it == '.'; ++it) *it = '_';
  propre = ajuster(propre, "");
  // The leading "_" may take the last unit there was room for; cut again, it stays first.
  if (nomDePeripherique(propre)) return ajuster("_" + propre, "");
  return propre;
}

std::string cheminPropre(std::string_view rel) {
  std::string resultat;
  std::size_t i = 0;
  while (i < rel.size()) {
    std::size_t fin = i;
    while (fin < rel.size() && rel[fin] != '/' && rel[fin] != '\\') ++fin;
    const std::string_view piece = rel.substr(i, fin - i);
    i = fin + 1;
    if (piece.empty() || piece == "." || piece == "..") continue;
    if (!resultat.empty()) resultat += kSeparateur;
    resultat += nomPropre(piece);
  }
  return resultat;
}

}  // namespace ardev
