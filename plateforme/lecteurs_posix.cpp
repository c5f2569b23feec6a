// The POSIX stand-in's drive letters: symbolic links named "S:" in the folder "ardev-lecteurs"
// of the temporary folder, and the `subst` command of the system folder emulated on top of them.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "plateforme/chemins.h"
#include "plateforme/plateforme_posix.h"

namespace ardev {

constexpr std::string_view kDossierLecteurs = "ardev-lecteurs";

std::optional<char> lettreDe(std::string_view texte, bool racineAdmise) {
  if (texte.size() < 2 || texte[1] != ':') return std::nullopt;
  if (texte.size() > 3 || (texte.size() == 3 && !(racineAdmise && texte[2] == '\\'))) return std::nullopt;
  const char c = texte[0];
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return c;
  return std::nullopt;
}

std::string nomLien(char lettre) { return std::string(1, lettre) + ":"; }

std::uint32_t PlateformePosix::lecteursLogiques() {
  std::uint32_t masque = 0;
  const std::string dossier = dossierLecteurs();
  for (char l = 'A'; l <= 'Z'; ++l) {
    struct stat st;
    if (::lstat(joindre(dossier, nomLien(l)).c_str(), &st) == 0) masque |= 1u << (l - 'A');
  }
  return masque;
}

Statut PlateformePosix::definir(const std::string& lettre, const std::string& cible) {
  const auto l = lettreDe(lettre, false);
  if (!l) return echecSysteme(EINVAL);
  const std::string dossier = dossierLecteurs();
  // For this user only: in the shared temporary folder another user could otherwise make it
  // first, or plant links in it.
  if (auto s = creerDossiers(dossier, dossier); !s) return s;
  // An existing link is a letter in use: symlink refuses to replace it.
  if (::symlink(cible.c_str(), joindre(dossier, nomLien(*l)).c_str()) != 0) return echecSysteme(errno);
  return {};
}

// Only a link to that very folder, as an exact-match removal.
void PlateformePosix::retirer(const std::string& lettre, const std::string& cible) {
  const auto l = lettreDe(lettre, false);
  if (!l) return;
  const std::string lien = joindre(dossierLecteurs(), nomLien(*l));
  std::error_code ec;
  if (std::filesystem::read_symlink(lien, ec) == cible && !ec) ::unlink(lien.c_str());
}

void PlateformePosix::signalerExplorateur(const std::string&, bool) {}

std::string PlateformePosix::dossierLecteurs() { return joindre(dossierTemp(), kDossierLecteurs); }

// `subst` over the links: no argument lists them as "S:\: => target", "S: /D" removes one.
Resultat<SortieProcessus> PlateformePosix::substEmule(const std::vector<std::string>& args) {
  const std::string dossier = dossierLecteurs();
  if (args.empty()) {
    SortieProcessus sortie;
    for (char l = 'A'; l <= 'Z'; ++l) {
      std::error_code ec;
      const auto cible = std::filesystem::read_symlink(joindre(dossier, nomLien(l)), ec);
      if (!ec) sortie.sortie += nomLien(l) + "\\: => " + cible.string() + "\n";
    }
    return sortie;
  }
  const auto l = lettreDe(args[0], false);
  if (args.size() == 2 && l && (args[1] == "/D" || args[1] == "/d") &&
      ::unlink(joindre(dossier, nomLien(*l)).c_str()) == 0)
    return SortieProcessus{0, ""};
  return SortieProcessus{1, ""};
}

}  // namespace ardev
