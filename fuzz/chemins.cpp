// Lexical path cleaning on any bytes, by both rules. Properties: cleaning is idempotent, leaves
// no empty element, no "." element but one that keeps the next from reading as a drive, no ".."
// but a leading run of a relative path, no trailing separator but after a root, and never
// makes a relative path rooted or drive-based, nor the reverse; a parent is clean, on the same
// drive or none, and gives the path back with its last element; a name joined to a rooted
// folder lies in it, a ".." or a sibling sharing its first bytes does not.

#include "plateforme/chemins.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/propriete.h"

namespace {

using ardev::fuzz::exiger;

struct Regle {
  std::string (*nettoyer)(std::string_view);
  std::string (*parent)(std::string_view);
  bool (*separateur)(char);
  char sep;
  bool volumes;  // drives ("C:") and shares ("\\serveur\partage")
};

bool sepWindows(char c) { return c == '\\' || c == '/'; }
bool sepPosix(char c) { return c == '/'; }
bool lettre(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool lecteur(std::string_view c) { return c.size() >= 2 && lettre(c[0]) && c[1] == ':'; }

// Where the elements start: after "C:", or after "\\serveur\partage" of a clean Windows path.
std::size_t volume(const Regle& r, std::string_view propre) {
  if (!r.volumes) return 0;
  if (lecteur(propre)) return 2;
  if (propre.starts_with("\\\\")) {
    const auto serveur = propre.find('\\', 2);
    if (serveur == std::string_view::npos) return propre.size();
    const auto partage = propre.find('\\', serveur + 1);
    return partage == std::string_view::npos ? propre.size() : partage;
  }
  return 0;
}

void formePropre(const Regle& r, std::string_view entree) {
  const std::string propre = r.nettoyer(entree);
  exiger(!propre.empty(), "a clean path is never empty", entree);
  exiger(r.nettoyer(propre) == propre, "cleaning is idempotent", entree, propre);
  if (r.volumes) exiger(propre.find('/') == std::string::npos, "a clean Windows path has no slash", entree, propre);
  if (propre == ".") return;

  std::string_view reste = std::string_view(propre).substr(volume(r, propre));
  if (r.volumes && reste.starts_with(".\\")) {
    reste.remove_prefix(2);
    exiger(lecteur(reste), "a leading \".\" only keeps an element from reading as a drive", entree, propre);
  }
  const bool racine = !reste.empty() && reste.front() == r.sep;
  if (racine) reste.remove_prefix(1);
  exiger(!reste.ends_with(r.sep) || reste.empty(), "only a root ends with a separator", entree, propre);
  bool premiers = true;  // still in the leading ".." run
  std::size_t i = 0;
  while (i <= reste.size() && !reste.empty()) {
    std::size_t fin = reste.find(r.sep, i);
    if (fin == std::string_view::npos) fin = reste.size();
    const std::string_view e = reste.substr(i, fin - i);
    exiger(!e.empty(), "a clean path has no empty element", entree, propre);
    exiger(e != ".", "a clean path has no \".\" element", entree, propre);
    if (e == "..")
      exiger(premiers && !racine, "\"..\" only leads a relative path", entree, propre);
    else
      premiers = false;
    i = fin + 1;
    if (fin == reste.size()) break;
  }

  // Cleaning says where a path is: it never moves it onto or off a root or a drive.
  const bool enracinee = !entree.empty() && r.separateur(entree.front());
  exiger(enracinee == (!propre.empty() && propre.front() == r.sep), "rootedness is kept", entree, propre);
  if (r.volumes) exiger(lecteur(entree) == lecteur(propre), "a drive is kept, and none is made", entree, propre);
}

void parents(const Regle& r, std::string_view entree) {
  const std::string p = r.parent(entree);
  exiger(r.nettoyer(p) == p, "a parent is clean", entree, p);
  if (r.volumes) exiger(lecteur(entree) == lecteur(p), "a parent is on the path's drive, or on none", entree, p);
  // A clean path below a root (after its volume, if any) is its parent and its last element.
  const std::string propre = r.nettoyer(entree);
  const std::string_view reste = std::string_view(propre).substr(volume(r, propre));
  if (reste.size() < 2 || reste.front() != r.sep || propre.find("..") != std::string::npos) return;
  const std::string parentPropre = r.parent(propre);
  const std::string nom = propre.substr(propre.rfind(r.sep) + 1);
  const std::string rejoint = parentPropre.ends_with(r.sep) ? parentPropre + nom : parentPropre + r.sep + nom;
  exiger(rejoint == propre, "a parent and the last element make the path", entree, rejoint);
}

void appartenance(std::string_view dossierBrut, std::string_view nom, std::string_view autre) {
  using ardev::kSeparateur;
  // By the Windows rule "\\serveur" without a share is a rooted folder, but a name joined to it
  // makes a share: such folders are left out.
  if (kSeparateur == '\\' && (dossierBrut.starts_with('\\') || dossierBrut.starts_with('/'))) return;
  const std::string dossier = std::string(1, kSeparateur).append(dossierBrut);
  const std::string propre = ardev::nettoyer(dossier);
  // A root (also a share's) is its own parent.
  const std::string audessus = ardev::parent(propre);
  const bool racine = audessus == propre || audessus == propre + kSeparateur;

  bool simple = !nom.empty() && nom != "." && nom != "..";
  for (const char c : nom) simple = simple && c != '/' && c != kSeparateur;
  if (simple)
    exiger(ardev::contenuDans(ardev::joindre(dossier, nom), dossier), "a name joined to a folder lies in it", dossier,
           nom);
  exiger(ardev::contenuDans(ardev::joindre(dossier, ".."), dossier) == racine,
         "the folder above lies outside, but at the root", dossier);
  if (!racine && simple && nom.find('.') == std::string_view::npos)
    exiger(!ardev::contenuDans(propre + std::string(nom), dossier), "a sibling sharing the first bytes lies outside",
           dossier, nom);

  if (ardev::contenuDans(autre, dossier)) {
    const std::string a = ardev::nettoyer(autre);
    exiger(a.starts_with(propre), "a path inside starts with the folder", dossier, autre);
    exiger(ardev::contenuDans(a, dossier), "a path inside is inside once cleaned", dossier, autre);
  }
}

const Regle kWindows{ardev::nettoyerWindows, ardev::parentWindows, sepWindows, '\\', true};
const Regle kPosix{ardev::nettoyerPosix, ardev::parentPosix, sepPosix, '/', false};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view entree(reinterpret_cast<const char*>(donnees), taille);
  for (const Regle* r : {&kWindows, &kPosix}) {
    formePropre(*r, entree);
    parents(*r, entree);
  }
  ardev::fuzz::Octets octets(donnees, taille);
  const std::string_view dossier = octets.texte(64);
  const std::string_view nom = octets.texte(32);
  appartenance(dossier, nom, octets.reste());
  return 0;
}
