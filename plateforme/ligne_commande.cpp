#include "plateforme/ligne_commande.h"

namespace ardev {

std::string citerArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  const bool enclos = argument.find_first_of(" \t") != std::string_view::npos;
  if (!enclos && argument.find('"') == std::string_view::npos) return std::string(argument);

  std::string sortie;
  if (enclos) sortie += '"';
  // Backslashes mean something only in front of a double quote (or of the closing quote), so
  // they are counted and written once we know what follows them.
  std::size_t barres = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++barres;
      continue;
    }
    if (c == '"') {
      sortie.append(2 * barres + 1, '\\');
    } else {
      sortie.append(barres, '\\');
    }
    barres = 0;
    sortie += c;
  }
  sortie.append(enclos ? 2 * barres : barres, '\\');
  if (enclos) sortie += '"';
  return sortie;
}

std::string joindreArguments(const std::vector<std::string>& arguments) {
  std::string ligne;
  for (const auto& a : arguments) {
    if (!ligne.empty()) ligne += ' ';
    ligne += citerArgument(a);
  }
  return ligne;
}

}  // namespace ardev
