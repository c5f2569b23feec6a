#include "app/fenetre.h"

#include <string_view>
#include <vector>

#include "plateforme/chemins.h"
#include "plateforme/plateforme.h"

namespace ardev {

namespace {

constexpr std::string_view kProfilNavigateur = "ardev-exe-edge";

// The window's four arguments, in this order, on both forms.
std::vector<std::string> argumentsFenetre(const std::string& url, const std::string& profil) {
  return {"--app=" + url, "--user-data-dir=" + profil, "--no-first-run", "--window-size=980,760"};
}

// Joins by the Windows rule whatever the build; an empty folder leaves `nom` relative to the
// working folder, as an unset variable must.
std::string joindreWindows(const std::string& dossier, std::string_view nom) {
  if (dossier.empty()) return std::string(nom);
  return nettoyerWindows(dossier + "\\" + std::string(nom));
}

}  // namespace

void ouvrirFenetreWindows(Plateforme& p, const std::string& url) {
  const auto args = argumentsFenetre(url, joindreWindows(p.dossierTemp(), kProfilNavigateur));
  for (std::string_view variable : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    const std::string edge =
        joindreWindows(p.variable(variable).value_or(""), "Microsoft\\Edge\\Application\\msedge.exe");
    if (p.estFichier(edge) && p.demarrer(edge, args)) return;
  }
  (void)p.ouvrir(url);
}

void ouvrirFenetrePosix(Plateforme& p, const std::string& url) {
  // `demarrer` looks a bare name up on PATH and fails when it finds nothing there.
  if (auto navigateur = p.variable("BROWSER"); navigateur && !navigateur->empty() && p.demarrer(*navigateur, {url}))
    return;
  const auto args = argumentsFenetre(url, nettoyerPosix(p.dossierTemp() + "/" + std::string(kProfilNavigateur)));
  for (const std::string nom : {"chromium", "google-chrome", "microsoft-edge"})
    if (p.demarrer(nom, args)) return;
  (void)p.ouvrir(url);
}

void ouvrirFenetre(Plateforme& p, const std::string& url) {
#ifdef _WIN32
  ouvrirFenetreWindows(p, url);
#else
  ouvrirFenetrePosix(p, url);
#endif
}

}  // namespace ardev
