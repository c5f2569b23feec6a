// The POSIX stand-in's files and folders: what a path is, folders made, files opened for
// positioned writes under an flock, removed and renamed, trees removed without following links.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <vector>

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

// Each missing folder from the top down, with permission bits 0755 (less the umask).
Statut PlateformePosix::creerDossiers(const std::string& chemin) {
  int code = 0;
  for (std::size_t fin = chemin.find('/', 1);; fin = chemin.find('/', fin + 1)) {
    const std::string partie = chemin.substr(0, fin);
    if (!partie.empty() && ::mkdir(partie.c_str(), 0755) != 0 && errno != EEXIST && code == 0) code = errno;
    if (fin == std::string::npos) break;
  }
  if (estDossier(chemin)) return {};
  return echecFichier("création du dossier", chemin, code != 0 ? code : ENOTDIR);
}

Resultat<std::unique_ptr<Fichier>> PlateformePosix::creerFichier(const std::string& chemin) {
  // No O_TRUNC: the file is emptied only once the lock is ours, so that an open refused
  // because another writer holds the file leaves that writer's bytes alone.
  Descripteur fd(::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) return echecFichier("ouverture de", chemin, errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return echecFichier("ouverture de", chemin, errno);
  if (::ftruncate(fd.get(), 0) != 0) return echecFichier("ouverture de", chemin, errno);
  return std::unique_ptr<Fichier>(std::make_unique<FichierPosix>(std::move(fd), chemin));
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

}  // namespace ardev
