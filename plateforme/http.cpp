#include "plateforme/http.h"

#include <algorithm>

#include "plateforme/http_interne.h"

namespace ardev {

namespace {

char minuscule(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool memeNomEntete(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return minuscule(x) == minuscule(y); });
}

std::uint64_t plafondCorps(const RequeteHTTP& requete, int statut) {
  return requete.plafond ? requete.plafond(statut) : kCorpsMaxDefaut;
}

std::optional<std::string> ReponseHTTP::entete(std::string_view nom) const {
  for (const auto& [n, valeur] : entetes)
    if (memeNomEntete(n, nom)) return valeur;
  return std::nullopt;
}

}  // namespace ardev
