#include "commun/texte.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace ardev {

template <typename T>
std::optional<T> lireDecimal(std::string_view texte) {
  // from_chars takes a minus sign for a signed type, and "-0" is no count: the first character
  // must already be a digit. It refuses a value out of range instead of wrapping it.
  if (texte.empty() || texte.front() < '0' || texte.front() > '9') return std::nullopt;
  T valeur{};
  const char* fin = texte.data() + texte.size();
  const auto [ptr, ec] = std::from_chars(texte.data(), fin, valeur);
  if (ec != std::errc{} || ptr != fin) return std::nullopt;
  return valeur;
}

template std::optional<std::int64_t> lireDecimal<std::int64_t>(std::string_view);
template std::optional<std::uint64_t> lireDecimal<std::uint64_t>(std::string_view);

std::string_view sansBlancs(std::string_view texte, std::string_view blancs) {
  const auto debut = texte.find_first_not_of(blancs);
  if (debut == std::string_view::npos) return texte.substr(texte.size());
  return texte.substr(debut, texte.find_last_not_of(blancs) - debut + 1);
}

char minuscule(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string minuscules(std::string_view texte) {
  std::string sortie(texte);
  std::ranges::transform(sortie, sortie.begin(), minuscule);
  return sortie;
}

bool egauxSansCasse(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return minuscule(x) == minuscule(y); });
}

}  // namespace ardev
