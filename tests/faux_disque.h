#pragma once
// The fake platform (its clock, its journal, its shell and drive letters) with real files:
// every file and folder call goes to this build's platform, so copies land on disk while the
// pauses between attempts cost nothing.

#include <memory>
#include <string>

#include "tests/faux.h"

namespace ardev::test {

class FaussePlateformeDisque : public FaussePlateforme {
 public:
  bool estDossier(const std::string& c) override { return disque_->estDossier(c); }
  bool estFichier(const std::string& c) override { return disque_->estFichier(c); }
  std::optional<std::int64_t> tailleFichier(const std::string& c) override { return disque_->tailleFichier(c); }
  Statut creerDossiers(const std::string& c, const std::string& racine) override {
    noter("creerDossiers " + c);
    return disque_->creerDossiers(c, racine);
  }
  Resultat<std::unique_ptr<Fichier>> creerFichier(const std::string& c) override {
    noter("creerFichier " + c);
    return disque_->creerFichier(c);
  }
  Resultat<std::string> cheminReel(const std::string& c) override { return disque_->cheminReel(c); }
  Statut supprimerFichier(const std::string& c) override { return disque_->supprimerFichier(c); }
  Statut renommer(const std::string& de, const std::string& vers) override {
    noter("renommer " + de + " " + vers);
    if (surRenommer)
      if (auto s = surRenommer(de, vers); !s) return s;
    return disque_->renommer(de, vers);
  }
  void supprimerTout(const std::string& c) override {
    noter("supprimerTout " + c);
    disque_->supprimerTout(c);
  }
  Statut supprimerDans(const std::string& racine, const std::string& rel) override {
    noter("supprimerDans " + racine + " " + rel);
    return disque_->supprimerDans(racine, rel);
  }

 private:
  std::unique_ptr<Plateforme> disque_ = creerPlateforme();
};

}  // namespace ardev::test
