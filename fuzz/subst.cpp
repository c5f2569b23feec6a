// The mapping lines read back from `subst`, on any bytes and on outputs made of real lines.
// Properties: only a drive letter and its colon ever comes out (it becomes an argument of
// `subst`), each the start of a line of the output, no more than there are lines; from an
// output of mappings, exactly the letters of those to a folder named DEPANNAGE, in order.

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/propriete.h"
#include "lecteurs/lecteurs.h"
#include "plateforme/chemins.h"

namespace {

using ardev::fuzz::exiger;

bool lettreEtDeuxPoints(std::string_view l) {
  return l.size() == 2 && ((l[0] >= 'A' && l[0] <= 'Z') || (l[0] >= 'a' && l[0] <= 'z')) && l[1] == ':';
}

void sortieQuelconque(std::string_view sortie) {
  const auto lettres = ardev::lettresDepannage(sortie);
  std::size_t lignes = 1;
  for (const char c : sortie) lignes += c == '\n';
  exiger(lettres.size() <= lignes, "no more letters than lines", sortie);
  for (const auto& l : lettres) {
    exiger(lettreEtDeuxPoints(l), "only a drive letter and its colon comes out", sortie, l);
    exiger(sortie.find(l) != std::string_view::npos, "a letter comes from the output", sortie, l);
  }
}

bool blanc(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void sortieDeCorrespondances(ardev::fuzz::Octets& octets) {
  const std::string sep(1, ardev::kSeparateur);
  std::string sortie;
  std::vector<std::string> attendues;
  while (!octets.vide()) {
    const std::string lettre = std::string(1, static_cast<char>('A' + octets.octet() % 26)) + ":";
    std::string cible;
    for (const char c : octets.texte(40))
      if (c != '\n') cible += c;
    if (octets.octet() % 2 == 0) cible += sep + (octets.octet() % 2 ? "DEPANNAGE" : "Depannage");
    sortie += lettre + sep + ": => " + cible + "\r\n";

    std::string_view fin = cible;
    while (!fin.empty() && blanc(fin.back())) fin.remove_suffix(1);
    std::string queue(fin.substr(fin.size() - std::min(fin.size(), sep.size() + 9)));
    for (char& c : queue) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The name after either separator.
    if (queue.size() == 10 && (queue[0] == '/' || queue[0] == '\\') && queue.ends_with("DEPANNAGE"))
      attendues.push_back(lettre);
  }
  exiger(ardev::lettresDepannage(sortie) == attendues, "the mappings to DEPANNAGE are found, in order", sortie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  sortieQuelconque(std::string_view(reinterpret_cast<const char*>(donnees), taille));
  ardev::fuzz::Octets octets(donnees, taille);
  sortieDeCorrespondances(octets);
  return 0;
}
