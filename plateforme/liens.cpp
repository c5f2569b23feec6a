// The refusals of `creerDossiers` and `creerFichier` in a folder of the program's own, shared by
// both platforms and the tests' fakes.

#include "plateforme/plateforme.h"

namespace ardev {

const Erreur& errLienRefuse() {
  static const Erreur e("lien refusé");
  return e;
}

Erreur erreurLien(std::string_view operation, std::string_view chemin) {
  return Erreur::envelopper(erreurFichier(operation, chemin, errLienRefuse().texte()).texte(), errLienRefuse());
}

Erreur erreurDossierEtranger(std::string_view chemin) {
  return erreurFichier("création du dossier", chemin, "dossier d'un autre utilisateur, refusé");
}

}  // namespace ardev
