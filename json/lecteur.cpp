#include "json/lecteur.h"

#include <limits>

namespace ardev::json {

namespace detail {

namespace {

bool egauxSansCasse(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Erreur erreurType(std::string_view cle) {
  if (cle.empty()) return Erreur("réponse illisible : type inattendu");
  return Erreur("réponse illisible : type inattendu pour \"" + std::string(cle) + "\"");
}

const nlohmann::json* chercher(const nlohmann::json& objet, std::string_view cle) {
  if (!objet.is_object()) return nullptr;
  if (auto it = objet.find(cle); it != objet.end()) return &*it;
  for (auto it = objet.begin(); it != objet.end(); ++it)
    if (egauxSansCasse(it.key(), cle)) return &*it;
  return nullptr;
}

Statut lireValeur(const nlohmann::json& v, std::string& sortie, std::string_view cle) {
  if (!v.is_string()) return echoue(erreurType(cle));
  sortie = v.get_ref<const std::string&>();
  return {};
}

Statut lireValeur(const nlohmann::json& v, std::int64_t& sortie, std::string_view cle) {
  // A literal with a fraction or an exponent, or one too large even for 64 unsigned bits, is
  // parsed as a float: no integer field takes it.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return echoue(erreurType(cle));
    sortie = static_cast<std::int64_t>(u);
    return {};
  }
  if (!v.is_number_integer()) return echoue(erreurType(cle));
  sortie = v.get<std::int64_t>();
  return {};
}

Statut lireValeur(const nlohmann::json& v, bool& sortie, std::string_view cle) {
  if (!v.is_boolean()) return echoue(erreurType(cle));
  sortie = v.get<bool>();
  return {};
}

Statut lireValeur(const nlohmann::json& v, double& sortie, std::string_view cle) {
  if (!v.is_number()) return echoue(erreurType(cle));
  sortie = v.get<double>();
  return {};
}

Resultat<nlohmann::json> analyser(std::string_view corps) {
  auto v = nlohmann::json::parse(corps, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return echoue("réponse illisible : JSON invalide");
  return v;
}

}  // namespace detail

Statut decoder(std::string_view corps, Brut& valeur) {
  if (!nlohmann::json::accept(corps)) return echoue("réponse illisible : JSON invalide");
  constexpr std::string_view kBlancs = " \t\n\r";
  const std::size_t debut = corps.find_first_not_of(kBlancs);
  const std::size_t fin = corps.find_last_not_of(kBlancs);
  valeur.texte = std::string(corps.substr(debut, fin - debut + 1));
  return {};
}

}  // namespace ardev::json
