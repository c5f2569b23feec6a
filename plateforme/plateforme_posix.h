#pragma once
// What the files of the POSIX stand-in share; for them only. Each defines the members of
// `PlateformePosix` for one role, and its own helpers.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plateforme/plateforme.h"

namespace ardev {

// The system's text for an errno value (the GNU strerror_r, safe from any thread).
Erreur erreurSysteme(int code);
std::unexpected<Erreur> echecSysteme(int code);

// Owns a file descriptor.
class Descripteur {
 public:
  explicit Descripteur(int fd = -1) : fd_(fd) {}
  Descripteur(Descripteur&& autre) noexcept : fd_(std::exchange(autre.fd_, -1)) {}
  Descripteur& operator=(Descripteur&& autre) noexcept {
    if (this != &autre) {
      fermer();
      fd_ = std::exchange(autre.fd_, -1);
    }
    return *this;
  }
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  ~Descripteur() { fermer(); }

  int get() const { return fd_; }
  void fermer() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// read(2), started again when a signal interrupts it.
ssize_t lireSansInterruption(int fd, void* tampon, std::size_t taille);

// "S:", "s:", "S:\" -> 'S'; anything else is not a drive letter's name or root.
std::optional<char> lettreDe(std::string_view texte, bool racineAdmise);
// The name of a drive letter's link: "S:".
std::string nomLien(char lettre);

class PlateformePosix : public Plateforme {
 public:
  // environnement_posix.cpp
  std::optional<std::string> variable(std::string_view nom) override;
  std::string dossierProfil() override;
  std::string dossierTemp() override;
  std::optional<std::string> nomOrdinateur() override;
  std::optional<std::string> cheminExecutable() override;
  std::string dossierSysteme() override;
  std::vector<std::string> arguments() override;

  // fichiers_posix.cpp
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

  // processus_posix.cpp
  Statut demarrer(const std::string& programme, const std::vector<std::string>& args) override;
  Resultat<SortieProcessus> executer(const std::string& programme, const std::vector<std::string>& args) override;
  Statut ouvrir(const std::string& chemin) override;
  bool enAdmin(const std::vector<std::string>& args, Duree attente) override;
  void alerte(const std::string& message) override;

  // lecteurs_posix.cpp
  std::uint32_t lecteursLogiques() override;
  Statut definir(const std::string& lettre, const std::string& cible) override;
  void retirer(const std::string& lettre, const std::string& cible) override;
  void signalerExplorateur(const std::string& lettre, bool ajoute) override;

  // plateforme_posix.cpp
  void aleas(std::span<unsigned char> octets) override;
  Instant maintenant() override;
  void dormir(Duree duree) override;
  void terminer(int statut) override;

 private:
  // lecteurs_posix.cpp: the folder of the drive letters' links ("ardev-lecteurs" in the
  // temporary folder), and the system folder's `subst.exe` emulated over them.
  std::string dossierLecteurs();
  Resultat<SortieProcessus> substEmule(const std::vector<std::string>& args);
};

}  // namespace ardev
