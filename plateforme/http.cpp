#include "plateforme/http.h"

#include <algorithm>
#include <utility>

#include "plateforme/http_interne.h"

namespace ardev {

namespace {

char minuscule(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool controle(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// A method or a header's name: letters, digits and the few marks HTTP allows in a token.
bool jeton(std::string_view s) {
  constexpr std::string_view kMarques = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::ranges::all_of(s, [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kMarques.find(c) != std::string_view::npos;
  });
}

std::optional<ErreurHTTP> refus(EchecHTTP type, std::string texte) { return ErreurHTTP{type, std::move(texte)}; }

}  // namespace

std::optional<ErreurHTTP> requeteRefusee(const RequeteHTTP& requete) {
  if (std::ranges::any_of(requete.url, [](char c) { return controle(c) || c == ' '; }))
    return refus(EchecHTTP::urlInvalide, "URL invalide : caractère de contrôle ou espace");
  if (!jeton(requete.methode)) return refus(EchecHTTP::requeteInvalide, "requête invalide : méthode");
  for (const auto& [nom, valeur] : requete.entetes) {
    if (!jeton(nom)) return refus(EchecHTTP::requeteInvalide, "requête invalide : nom d'en-tête");
    if (std::ranges::any_of(valeur, [](char c) { return controle(c) && c != '\t'; }))
      return refus(EchecHTTP::requeteInvalide, "requête invalide : en-tête " + nom);
  }
  return std::nullopt;
}

bool memeNomEntete(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return minuscule(x) == minuscule(y); });
}

std::optional<std::string> ReponseHTTP::entete(std::string_view nom) const {
  for (const auto& [n, valeur] : entetes)
    if (memeNomEntete(n, nom)) return valeur;
  return std::nullopt;
}

}  // namespace ardev
