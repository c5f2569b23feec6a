// Local names on any bytes. Properties of a cleaned name: one path component, never empty,
// "." or "..", none of < > : " / \ | ? *, no character below U+0020, no dot at the end, no white
// space at either end, never a device name, at most kNomMax units long; cleaning it again
// changes nothing, and a name that already keeps every rule is kept as it is. Its numbered forms
// keep the same rules. A cleaned relative path is made of such names and never starts with a
// separator.

#include "copy/noms.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/propriete.h"
#include "plateforme/chemins.h"

namespace {

using ardev::fuzz::exiger;

// UTF-8 forms of the white space of Unicode.
constexpr std::array<std::string_view, 25> kEspaces = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::string majuscules(std::string_view s) {
  std::string m(s);
  for (char& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return m;
}

// Windows opens a device for these names, before the first dot and less trailing spaces, in
// any case: CON, PRN, AUX, NUL, and COM or LPT followed by a digit from 1 to 9 or by one of the
// superscript digits 1, 2 and 3.
bool peripherique(std::string_view nom) {
  std::string_view base = nom.substr(0, nom.find('.'));
  while (base.ends_with(' ')) base.remove_suffix(1);
  const std::string m = majuscules(base);
  if (m == "CON" || m == "PRN" || m == "AUX" || m == "NUL") return true;
  if (!m.starts_with("COM") && !m.starts_with("LPT")) return false;
  const std::string_view chiffre = std::string_view(m).substr(3);
  if (chiffre.size() == 1) return chiffre[0] >= '1' && chiffre[0] <= '9';
  return chiffre == "\xC2\xB9" || chiffre == "\xC2\xB2" || chiffre == "\xC2\xB3";
}

// The first rule `nom` breaks, or nothing.
std::string_view regleEnfreinte(std::string_view nom) {
  if (nom.empty() || nom == "." || nom == "..") return "never empty, \".\" or \"..\"";
  if (nom.find_first_of("<>:\"/\\|?*") != std::string_view::npos) return "no forbidden character";
  for (const char c : nom)
    if (static_cast<unsigned char>(c) < 0x20) return "no character below U+0020";
  if (nom.ends_with('.')) return "no dot at the end";
  for (const auto e : kEspaces)
    if (nom.starts_with(e) || nom.ends_with(e)) return "no white space at either end";
  if (peripherique(nom)) return "never a device name";
  if (ardev::longueurNom(nom) > ardev::kNomMax) return "at most kNomMax units long";
  return {};
}

void nom(std::string_view entree) {
  const std::string propre = ardev::nomPropre(entree);
  const std::string_view enfreinte = regleEnfreinte(propre);
  exiger(enfreinte.empty(), enfreinte, entree, propre);
  exiger(ardev::nomPropre(propre) == propre, "cleaning a name is idempotent", entree, propre);
  exiger(ardev::cheminPropre(propre) == propre, "a cleaned name is one component", entree, propre);
  if (regleEnfreinte(entree).empty()) exiger(propre == entree, "a name that keeps every rule is kept", entree, propre);
  for (const int n : {2, 1000000}) {
    const std::string numero = ardev::nomNumero(propre, n);
    const std::string_view enfreinteNumero = regleEnfreinte(numero);
    exiger(enfreinteNumero.empty(), enfreinteNumero, entree, numero);
    exiger(numero.find(" (" + std::to_string(n) + ")") != std::string::npos, "a numbered name keeps its number", entree,
           numero);
  }
}

void chemin(std::string_view entree) {
  const std::string propre = ardev::cheminPropre(entree);
  exiger(ardev::cheminPropre(propre) == propre, "cleaning a relative path is idempotent", entree, propre);
  if (propre.empty()) return;
  exiger(propre.front() != ardev::kSeparateur, "a cleaned relative path is not rooted", entree, propre);
  std::size_t debut = 0;
  for (;;) {
    const std::size_t fin = propre.find(ardev::kSeparateur, debut);
    const std::string_view piece = std::string_view(propre).substr(debut, fin - debut);
    const std::string_view enfreinte = regleEnfreinte(piece);
    exiger(enfreinte.empty(), enfreinte, entree, propre);
    if (fin == std::string::npos) break;
    debut = fin + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view entree(reinterpret_cast<const char*>(donnees), taille);
  nom(entree);
  chemin(entree);
  return 0;
}
