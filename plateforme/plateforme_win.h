#pragma once
// What the files of the Win32 platform share; for them only. Each defines the members of
// `PlateformeWin` for one role, and its own helpers. The Win32 headers stay in those files: here
// a HANDLE is a void* and a DWORD an unsigned long.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/plateforme.h"

namespace ardev {

struct FermerHandle {
  void operator()(void* h) const;  // CloseHandle
};
// A kernel handle; INVALID_HANDLE_VALUE is stored as no handle at all (`garder`).
using Handle = std::unique_ptr<void, FermerHandle>;
Handle garder(void* h);

// The system's message for a Windows error code, or for the thread's last error, as a failure.
std::unexpected<Erreur> echecSysteme(unsigned long code);
std::unexpected<Erreur> echecDernier();

// The address of `nom` in `bibliotheque`, loaded from the system folder for the rest of the
// process; none when either is missing.
void* adresseSysteme(const wchar_t* bibliotheque, const char* nom);

// `adresseSysteme` as the function it is. Each caller keeps the result in a function-local
// static, so the lookup happens once, at the first call, and threads calling at once wait for it.
template <class F>
F* lier(const wchar_t* bibliotheque, const char* nom) {
  return reinterpret_cast<F*>(adresseSysteme(bibliotheque, nom));
}

class PlateformeWin : public Plateforme {
 public:
  // environnement_win.cpp
  std::optional<std::string> variable(std::string_view nom) override;
  std::string dossierProfil() override;
  std::string dossierTemp() override;
  std::optional<std::string> nomOrdinateur() override;
  std::optional<std::string> cheminExecutable() override;
  std::string dossierSysteme() override;
  std::vector<std::string> arguments() override;

  // fichiers_win.cpp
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

  // processus_win.cpp
  Statut demarrer(const std::string& programme, const std::vector<std::string>& args) override;
  Resultat<SortieProcessus> executer(const std::string& programme, const std::vector<std::string>& args) override;
  Statut ouvrir(const std::string& chemin) override;
  bool enAdmin(const std::vector<std::string>& args, Duree attente) override;
  void alerte(const std::string& message) override;

  // lecteurs_win.cpp
  std::uint32_t lecteursLogiques() override;
  Statut definir(const std::string& lettre, const std::string& cible) override;
  void retirer(const std::string& lettre, const std::string& cible) override;
  void signalerExplorateur(const std::string& lettre, bool ajoute) override;

  // plateforme_win.cpp
  void aleas(std::span<unsigned char> octets) override;
  Instant maintenant() override;
  void dormir(Duree duree) override;
  void terminer(int statut) override;

 private:
  // The running executable's full path (environnement_win.cpp).
  static std::optional<std::wstring> cheminExecutableW();
};

}  // namespace ardev
