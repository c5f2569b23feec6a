#include "commun/erreur.h"

namespace ardev {

Erreur::Erreur(std::string texte) : noeud_(std::make_shared<const Noeud>(Noeud{std::move(texte), nullptr})) {}

Erreur Erreur::envelopper(std::string texte, const Erreur& cause) {
  return Erreur(std::make_shared<const Noeud>(Noeud{std::move(texte), cause.noeud_}));
}

bool Erreur::est(const Erreur& autre) const {
  for (const Noeud* n = noeud_.get(); n != nullptr; n = n->cause.get())
    if (n == autre.noeud_.get()) return true;
  return false;
}

Erreur erreurFichier(std::string_view operation, std::string_view chemin, std::string_view message) {
  std::string texte(operation);
  texte.append(" ").append(chemin).append(" : ").append(message);
  return Erreur(std::move(texte));
}

}  // namespace ardev
