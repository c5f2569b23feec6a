// The demo server's readers of Drive's request languages on any bytes: search queries, field
// selections, sort orders and the natural order of names. Properties: a query read keeps the
// same items in parentheses and the others after "not", and keeps only items of the folder it
// says it requires; a selection read is the same with blanks around it, names no field the
// schema lacks unless it asks for every field, and takes one field more after a comma; an order
// read is a strict order on a set of items; names compare in opposite ways when swapped, equal
// only when they are.

#include "demo/syntaxe_drive.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "commun/texte.h"
#include "fuzz/propriete.h"

namespace {

using namespace ardev::demo;
using ardev::fuzz::exiger;

std::vector<Entree> echantillon() {
  std::vector<Entree> v;
  const char* noms[] = {"a", "l'outil", "a\\b", "", "x y", "DEPANNAGE", "f10", "F9"};
  const char* types[] = {"application/vnd.google-apps.folder", "text/plain", "application/pdf"};
  const char* parents[] = {"R", "P", "a"};
  int n = 0;
  for (const char* nom : noms) {
    Entree e;
    e.id = "id" + std::to_string(n);
    e.nom = nom;
    e.mime = types[n % 3];
    e.dossier = n % 3 == 0;
    e.idParent = parents[n % 3];
    e.corbeille = n % 2 == 1;
    e.modifie = "2024-01-0" + std::to_string(n % 4) + "T00:00:00.000Z";
    v.push_back(std::move(e));
    ++n;
  }
  return v;
}

// An upper bound of how deep a text nests: its opening parentheses and its "not"s.
int imbrication(std::string_view texte) {
  int n = static_cast<int>(std::ranges::count(texte, '('));
  const std::string bas = ardev::minuscules(texte);
  for (auto p = bas.find("not"); p != std::string::npos; p = bas.find("not", p + 1)) ++n;
  return n;
}

void recherche(std::string_view q, const std::vector<Entree>& items) {
  const auto r = Recherche::lire(q);
  // A blank query keeps everything, and one nested as deep as allowed cannot nest further.
  if (!r || q.find_first_not_of(ardev::kBlancs) == std::string_view::npos || imbrication(q) >= kImbricationMax) return;
  const auto entre = Recherche::lire("(" + std::string(q) + ")");
  const auto non = Recherche::lire("not (" + std::string(q) + ")");
  exiger(entre.has_value(), "a query read reads in parentheses", q);
  exiger(non.has_value(), "a query read reads after not", q);
  for (const auto& e : items) {
    const bool garde = r->retient(e);
    exiger(entre->retient(e) == garde, "a query keeps the same items in parentheses", q, e.nom);
    exiger(non->retient(e) != garde, "not keeps the other items", q, e.nom);
    if (const auto parent = r->parentRequis(); parent && garde)
      exiger(e.idParent == *parent, "an item kept is in the folder the query requires", q, e.nom);
  }
}

constexpr ChampConnu kCapacites[] = {{"canDownload"}};
constexpr ChampConnu kFichier[] = {{"id"}, {"name"}, {"capabilities", kCapacites}};
constexpr ChampConnu kListe[] = {{"nextPageToken"}, {"files", kFichier}};

// What a selection asks for, written out over the schema.
std::string contenu(const Selection& s, std::span<const ChampConnu> schema) {
  std::string t = s.contient("pasUnChamp") ? "*" : "";
  for (const auto& c : schema) {
    if (!s.contient(c.nom)) continue;
    t += std::string(c.nom);
    if (!c.sous.empty()) t += "(" + contenu(s.dans(c.nom), c.sous) + ")";
    t += ",";
  }
  return t;
}

void selection(std::string_view texte) {
  const auto s = lireSelection(texte, kListe);
  if (!s) return;
  int profondeur = 0, plusProfond = 0;
  for (const char c : texte) {
    if (c == '(') plusProfond = std::max(plusProfond, ++profondeur);
    if (c == ')') --profondeur;
  }
  exiger(plusProfond <= kImbricationMax, "a selection read nests no deeper than allowed", texte);
  const auto blancs = lireSelection("  " + std::string(texte) + "  ", kListe);
  exiger(blancs.has_value() && contenu(*blancs, kListe) == contenu(*s, kListe), "blanks around change nothing", texte);
  const bool tout = s->contient("pasUnChamp");
  for (const auto& c : kListe)
    exiger(!tout || s->contient(c.nom), "a selection of every field contains each", texte, std::string(c.nom));
  const auto plus = lireSelection(std::string(texte) + ",nextPageToken", kListe);
  exiger(plus.has_value() && plus->contient("nextPageToken"), "one field more after a comma", texte);
  exiger(plus->contient("files") == s->contient("files"), "a field more leaves the others", texte);
}

void ordre(std::string_view texte, const std::vector<Entree>& items) {
  const auto o = lireOrdre(texte);
  if (!o) return;
  for (const auto& a : items) {
    exiger(!(*o)(a, a), "no item comes before itself", texte, a.nom);
    for (const auto& b : items) {
      exiger(!((*o)(a, b) && (*o)(b, a)), "two items are not each before the other", texte, a.nom + " / " + b.nom);
      if (&a != &b) exiger((*o)(a, b) || (*o)(b, a), "two items are ordered", texte, a.nom + " / " + b.nom);
      for (const auto& c : items)
        if ((*o)(a, b) && (*o)(b, c)) exiger((*o)(a, c), "the order is transitive", texte, a.nom + " < " + c.nom);
    }
  }
}

void noms(std::string_view texte) {
  const auto milieu = texte.size() / 2;
  const std::string_view a = texte.substr(0, milieu), b = texte.substr(milieu);
  const int ab = comparerNomsNaturels(a, b), ba = comparerNomsNaturels(b, a);
  exiger((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "names compare in opposite ways when swapped", texte);
  exiger((ab == 0) == (a == b), "names are equal only when they are", texte);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  static const std::vector<Entree> items = echantillon();
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  recherche(texte, items);
  selection(texte);
  ordre(texte, items);
  noms(texte);
  return 0;
}
