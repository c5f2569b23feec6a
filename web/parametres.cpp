#include "web/parametres.h"

#include <optional>

#include "plateforme/pourcent.h"

namespace ardev::web {

Parametres::Parametres(std::string_view requete) {
  while (!requete.empty()) {
    const auto et = requete.find('&');
    const std::string_view paire = requete.substr(0, et);
    requete.remove_prefix(et == std::string_view::npos ? requete.size() : et + 1);
    if (paire.empty()) continue;
    const auto egal = paire.find('=');
    auto nom = decoderPourcent(paire.substr(0, egal), Plus::espace);
    auto valeur = egal == std::string_view::npos ? std::optional<std::string>("")
                                                 : decoderPourcent(paire.substr(egal + 1), Plus::espace);
    if (!nom || !valeur) continue;
    paires_.emplace_back(std::move(*nom), std::move(*valeur));
  }
}

std::string Parametres::operator[](std::string_view nom) const {
  for (const auto& [n, v] : paires_)
    if (n == nom) return v;
  return {};
}

}  // namespace ardev::web
