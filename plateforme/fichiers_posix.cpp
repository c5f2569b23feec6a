// The POSIX stand-in's files and folders: what a path is, folders made without following links
// below the program's own, files opened for positioned writes under an flock and never through
// a link, where a path really is, removed and renamed, trees removed without following links.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "plateforme/chemins.h"
#include "plateforme/plateforme_posix.h"

namespace ardev {

namespace {

std::unexpected<Erreur> echecFichier(std::string_view operation, std::string_view chemin, int code) {
  return echoue(erreurFichier(operation, chemin, erreurSysteme(code).texte()));
}

class FichierPosix : public Fichier {
 public:
  FichierPosix(Descripteur fd, std::string chemin) : fd_(std::move(fd)), chemin_(std::move(chemin)) {}

  Statut ecrireA(std::int64_t position, std::span<const char> octets) override {
    const std::int64_t debut = position;
    const auto longueur = static_cast<std::int64_t>(octets.size());
    {
      // The file system takes the file's lock for each buffered write and its waiters spin on
      // it: writers of one file wait their turn here, asleep, instead.
      std::lock_guard tour(ecriture_);
      while (!octets.empty()) {
        const ssize_t n = ::pwrite(fd_.get(), octets.data(), octets.size(), position);
        if (n < 0) {
          if (errno == EINTR) continue;
          return echecFichier("écriture dans", chemin_, errno);
        }
        octets = octets.subspan(static_cast<std::size_t>(n));
        position += n;
      }
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Writing back starts now, while the next chunks are fetched, so that the flush before the
    // file takes its final name has little left to do. A hint only: its failure changes nothing.
    (void)::sync_file_range(fd_.get(), debut, longueur, SYNC_FILE_RANGE_WRITE);
#endif
    return {};
  }

  Statut fixerTaille(std::int64_t taille) override {
    if (::ftruncate(fd_.get(), taille) != 0) return echecFichier("redimensionnement de", chemin_, errno);
    return {};
  }

  Statut synchroniser() override {
    if (::fsync(fd_.get()) != 0) return echecFichier("synchronisation de", chemin_, errno);
    return {};
  }

 private:
  // The descriptor's close also releases the flock taken at the opening.
  Descripteur fd_;
  std::string chemin_;
  std::mutex ecriture_;
};

// True when `nom`, read relative to the folder `dossier`, is itself a symbolic link.
bool estLien(int dossier, const std::string& nom) {
  struct stat st;
  return ::fstatat(dossier, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// --- Removal without following links --------------------------------------------------------
// Each entry is looked at without following it (fstatat) and removed (unlinkat) relative to the
// descriptor of the folder that listed it: a link goes as itself and is never followed (a drive
// letter's link points at a copy that must survive the removal of the folder holding the link),
// and a folder is opened with O_NOFOLLOW | O_DIRECTORY, so that one swapped for a link meanwhile
// is never entered. The walk keeps its folders on a list of its own and one descriptor open at
// a time, going back up through "..", which must be the folder it came from: neither the
// thread's stack nor the limit on open descriptors bounds the depth of the tree.

std::vector<std::string> lister(int dossier) {
  std::vector<std::string> noms;
  const int fd = ::openat(dossier, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return noms;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return noms;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view nom = e->d_name;
    if (nom != "." && nom != "..") noms.emplace_back(nom);
  }
  ::closedir(d);
  return noms;
}

void supprimerArbre(const std::string& chemin) {
  // The path's last name, in the folder that holds it (reached as any path is).
  std::string c = chemin;
  while (c.size() > 1 && c.back() == '/') c.pop_back();
  const auto barre = c.rfind('/');
  const std::string dessus = barre == std::string::npos ? "." : barre == 0 ? "/" : c.substr(0, barre);
  const std::string nom = barre == std::string::npos ? c : c.substr(barre + 1);
  if (nom.empty() || nom == "." || nom == "..") return;
  Descripteur courant(::open(dessus.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (courant.get() < 0 || ::fstat(courant.get(), &st) != 0) return;

  // A folder being emptied: who it is, its name in the folder above, the names left in it. The
  // first is the folder holding the path, with that one name, and is itself left alone.
  struct Niveau {
    dev_t peripherique;
    ino_t inode;
    std::string nom;
    std::vector<std::string> restants;
  };
  std::vector<Niveau> pile;
  pile.push_back({st.st_dev, st.st_ino, "", {nom}});
  while (true) {
    Niveau& haut = pile.back();
    if (haut.restants.empty()) {
      const std::string vide = std::move(haut.nom);
      pile.pop_back();
      if (pile.empty()) return;
      Descripteur parent(::openat(courant.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      // Moved elsewhere meanwhile: what lies above is not known any more, and nothing more goes.
      if (parent.get() < 0 || ::fstat(parent.get(), &st) != 0 || st.st_dev != pile.back().peripherique ||
          st.st_ino != pile.back().inode)
        return;
      courant = std::move(parent);
      // Empty, or holding only what resisted (which keeps it).
      (void)::unlinkat(courant.get(), vide.c_str(), AT_REMOVEDIR);
      continue;
    }
    const std::string n = std::move(haut.restants.back());
    haut.restants.pop_back();
    if (::fstatat(courant.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      (void)::unlinkat(courant.get(), n.c_str(), 0);
      continue;
    }
    Descripteur dossier(::openat(courant.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dossier.get() < 0 || ::fstat(dossier.get(), &st) != 0) continue;
    auto noms = lister(dossier.get());
    pile.push_back({st.st_dev, st.st_ino, n, std::move(noms)});
    courant = std::move(dossier);
  }
}

}  // namespace

bool PlateformePosix::estDossier(const std::string& chemin) {
  struct stat st;
  return ::stat(chemin.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PlateformePosix::estFichier(const std::string& chemin) { return tailleFichier(chemin).has_value(); }

std::optional<std::int64_t> PlateformePosix::tailleFichier(const std::string& chemin) {
  struct stat st;
  if (::stat(chemin.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

// Above the folder of the program's own, each missing folder from the top down through the
// path as the system reads it, links included. From that folder down, each level is made and
// then opened relative to the level above with O_NOFOLLOW, so that what is checked is the very
// folder the next level is made in.
Statut PlateformePosix::creerDossiers(const std::string& chemin, const std::string& racine) {
  const std::string bas = nettoyerPosix(chemin), haut = nettoyerPosix(racine);
  if (!contenuDans(bas, haut)) return echoue(erreurFichier("création du dossier", bas, "hors de " + haut));
  for (std::size_t fin = haut.find('/', 1); fin != std::string::npos; fin = haut.find('/', fin + 1))
    (void)::mkdir(haut.substr(0, fin).c_str(), 0755);

  const int creation = ::mkdir(haut.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
  Descripteur niveau(::open(haut.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (niveau.get() < 0) {
    const int ouverture = errno;
    if (ouverture == ELOOP || estLien(AT_FDCWD, haut)) return echoue(erreurLien("création du dossier", haut));
    return echecFichier("création du dossier", haut, creation != 0 ? creation : ouverture);
  }
  struct stat st;
  if (::fstat(niveau.get(), &st) != 0) return echecFichier("création du dossier", haut, errno);
  if (st.st_uid != ::geteuid()) return echoue(erreurDossierEtranger(haut));
  // Made by an earlier version with 0755, or by hand: others lose their access to it.
  if ((st.st_mode & 077) != 0 && ::fchmod(niveau.get(), 0700) != 0)
    return echecFichier("création du dossier", haut, errno);

  std::string fait = haut;
  std::string_view reste = std::string_view(bas).substr(haut.size());
  while (!reste.empty()) {
    if (reste.front() == '/') reste.remove_prefix(1);
    const std::string nom(reste.substr(0, reste.find('/')));
    reste.remove_prefix(nom.size());
    fait = joindre(fait, nom);
    const int code = ::mkdirat(niveau.get(), nom.c_str(), 0755) == 0 || errno == EEXIST ? 0 : errno;
    Descripteur suivant(::openat(niveau.get(), nom.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (suivant.get() < 0) {
      // Linux answers ENOTDIR rather than ELOOP for a link opened with O_DIRECTORY.
      const int ouverture = errno;
      if (ouverture == ELOOP || estLien(niveau.get(), nom)) return echoue(erreurLien("création du dossier", fait));
      return echecFichier("création du dossier", fait, code != 0 ? code : ouverture);
    }
    niveau = std::move(suivant);
  }
  return {};
}

Resultat<std::unique_ptr<Fichier>> PlateformePosix::creerFichier(const std::string& chemin) {
  // No O_TRUNC: the file is emptied only once the lock is ours, so that an open refused
  // because another writer holds the file leaves that writer's bytes alone. O_NOFOLLOW: a link
  // planted under the temporary name would have the emptying and the writes land on its target.
  Descripteur fd(::open(chemin.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    if (errno == ELOOP) return echoue(erreurLien("ouverture de", chemin));
    return echecFichier("ouverture de", chemin, errno);
  }
  // A second name of an outside file would make it emptied and written just the same.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return echecFichier("ouverture de", chemin, errno);
  if (st.st_nlink > 1) return echoue(erreurLien("ouverture de", chemin));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return echecFichier("ouverture de", chemin, errno);
  if (::ftruncate(fd.get(), 0) != 0) return echecFichier("ouverture de", chemin, errno);
  return std::unique_ptr<Fichier>(std::make_unique<FichierPosix>(std::move(fd), chemin));
}

// The path is cleaned before it is resolved, and the caller acts on the result: "lien/.." is
// then never read one way here and another way by the system.
Resultat<std::string> PlateformePosix::cheminReel(const std::string& chemin) {
  std::string existant = nettoyerPosix(chemin), manquant;
  for (;;) {
    if (char* reel = ::realpath(existant.c_str(), nullptr)) {
      std::string r(reel);
      std::free(reel);
      return manquant.empty() ? r : joindre(r, manquant);
    }
    if (errno != ENOENT) return echecFichier("résolution de", chemin, errno);
    const std::string dessus = parentPosix(existant);
    if (dessus == existant) return echecFichier("résolution de", chemin, ENOENT);
    const std::size_t sep = existant.rfind('/');
    const std::string nom = existant.substr(sep == std::string::npos ? 0 : sep + 1);
    manquant = manquant.empty() ? nom : joindre(nom, manquant);
    existant = dessus;
  }
}

Statut PlateformePosix::supprimerFichier(const std::string& chemin) {
  // unlink never removes a folder (Linux answers EISDIR).
  if (::unlink(chemin.c_str()) != 0) return echecFichier("suppression de", chemin, errno);
  return {};
}

Statut PlateformePosix::renommer(const std::string& de, const std::string& vers) {
  // rename refuses to put a file in a folder's place (EISDIR), even an empty one.
  if (::rename(de.c_str(), vers.c_str()) != 0) return echecFichier("renommage de", de + " en " + vers, errno);
  return {};
}

void PlateformePosix::supprimerTout(const std::string& chemin) { supprimerArbre(chemin); }

// Each folder on the way is opened from the one above it without following a link (O_NOFOLLOW
// with O_DIRECTORY: Linux answers ENOTDIR for a link), and the last element is removed from its
// folder's descriptor, so that a link anywhere below `racine` stops the removal instead of
// leading it elsewhere.
Statut PlateformePosix::supprimerDans(const std::string& racine, const std::string& rel) {
  const std::string chemin = rel.empty() ? racine : joindre(racine, rel);
  // rmdir removes neither a link (ENOTDIR) nor a folder that holds something.
  if (rel.empty()) {
    if (::rmdir(racine.c_str()) != 0) return echecFichier("suppression de", chemin, errno);
    return {};
  }
  Descripteur dossier(::open(racine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dossier.get() < 0) return echecFichier("suppression de", chemin, errno);
  for (std::size_t debut = 0;;) {
    const std::size_t fin = rel.find('/', debut);
    const std::string element = rel.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    if (element.empty() || element == "." || element == "..") return echecFichier("suppression de", chemin, EINVAL);
    if (fin == std::string::npos) {
      struct stat st;
      if (::fstatat(dossier.get(), element.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return echecFichier("suppression de", chemin, errno);
      if (S_ISLNK(st.st_mode)) return echecFichier("suppression de", chemin, ELOOP);
      // Should a link take the name meanwhile, unlinkat removes the link itself, and
      // AT_REMOVEDIR refuses it (ENOTDIR) as it refuses a folder that holds something.
      if (::unlinkat(dossier.get(), element.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        return echecFichier("suppression de", chemin, errno);
      return {};
    }
    Descripteur dessous(::openat(dossier.get(), element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dessous.get() < 0) return echecFichier("suppression de", chemin, errno);
    dossier = std::move(dessous);
    debut = fin + 1;
  }
}

}  // namespace ardev
