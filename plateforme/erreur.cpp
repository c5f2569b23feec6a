/*
 * Keeps an error as a chain of immutable shared nodes, each wrapper pointing to its cause.
 */
#include "plateforme/erreur.h"

namespace ardev {

Erreur::Erreur(std::string texte)
    : noeud_(std::make_shared<const Noeud>(Noeud{std::move(texte), nullptr})) {}

Erreur Erreur::envelopper(std::string texte, const Erreur& cause) {
  return Erreur(std::make_shared<const Noeud>(Noeud{std::move(texte), cause.noeud_}));
}

// Compares node addresses, not texts: with b wrapping a, b.est(a) holds but a.est(b) does not.
bool Erreur::est(const Erreur& autre) const {
  for (const Noeud* n = noeud_.get(); n != nullptr; n = n->cause.get())
    if (n == autre.noeud_.get()) return true;
  return false;
}

}  // namespace ardev
