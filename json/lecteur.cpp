#include "json/lecteur.h"

#include <limits>

#include "commun/texte.h"

namespace ardev::json {

namespace detail {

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
  // JSON's own blanks, not the form feed or the vertical tab.
  valeur.texte = std::string(sansBlancs(corps, " \t\n\r"));
  return {};
}

}  // namespace ardev::json
