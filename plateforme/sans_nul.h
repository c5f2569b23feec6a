#pragma once
// The guard in front of every platform: the system takes a text as ending at its first NUL byte,
// so a path, a name, a program, an argument or a letter that holds one would be acted on as
// another, shorter text ("x\0.txt" would open "x"). `PlateformeSansNul` refuses such texts before
// any call and forwards everything else unchanged. `creerPlateforme` puts it in front of the
// system's platform, so that every caller gets the refusal, whatever it passes.
//
// What a refused call gives:
//   estDossier, estFichier           false
//   tailleFichier                    nothing
//   variable (a name with a NUL)     nothing, as for a variable that is not set
//   creerDossiers, creerFichier,     the file error of the operation (`erreurFichier`) with the
//   supprimerFichier, renommer,      message kNulRefuse
//   supprimerDans
//   cheminReel, demarrer, executer,  the error kNulRefuse
//   ouvrir, definir
//   enAdmin                          false
//   supprimerTout, retirer,          nothing happens
//   signalerExplorateur
// A message box (`alerte`) is still shown, with each NUL written as U+FFFD, so that the message
// reaches the user.

#include <memory>

#include "plateforme/plateforme.h"

namespace ardev {

// The text of a refusal.
inline constexpr std::string_view kNulRefuse = "caractère nul refusé";

class PlateformeSansNul final : public Plateforme {
 public:
  // In front of a platform it owns (the system's).
  explicit PlateformeSansNul(std::unique_ptr<Plateforme> systeme);
  // In front of a platform owned elsewhere, which must outlive the guard (tests' fakes).
  explicit PlateformeSansNul(Plateforme& systeme);

  std::optional<std::string> variable(std::string_view nom) override;
  std::string dossierProfil() override;
  std::string dossierTemp() override;
  std::string dossierSysteme() override;
  std::optional<std::string> nomOrdinateur() override;
  std::optional<std::string> cheminExecutable() override;
  std::vector<std::string> arguments() override;

  bool estDossier(const std::string& chemin) override;
  bool estFichier(const std::string& chemin) override;
  std::optional<std::int64_t> tailleFichier(const std::string& chemin) override;
  Statut creerDossiers(const std::string& chemin, const std::string& racine) override;
  Resultat<std::unique_ptr<Fichier>> creerFichier(const std::string& chemin) override;
  Resultat<std::string> cheminReel(const std::string& chemin) override;
  Statut supprimerFichier(const std::string& chemin) override;
  Statut renommer(const std::string& de, const std::string& vers) override;
  void supprimerTout(const std::string& chemin) override;
  Statut supprimerDans(const std::string& racine, const std::string& rel) override;

  Statut demarrer(const std::string& programme, const std::vector<std::string>& args) override;
  Resultat<SortieProcessus> executer(const std::string& programme, const std::vector<std::string>& args) override;
  Statut ouvrir(const std::string& chemin) override;
  bool enAdmin(const std::vector<std::string>& args, Duree attente) override;
  void alerte(const std::string& message) override;

  std::uint32_t lecteursLogiques() override;
  Statut definir(const std::string& lettre, const std::string& cible) override;
  void retirer(const std::string& lettre, const std::string& cible) override;
  void signalerExplorateur(const std::string& lettre, bool ajoute) override;

  void aleas(std::span<unsigned char> octets) override;
  Instant maintenant() override;
  void dormir(Duree duree) override;
  void terminer(int statut) override;

 private:
  std::unique_ptr<Plateforme> proprietaire_;  // empty when the platform is owned elsewhere
  Plateforme& systeme_;
};

}  // namespace ardev
