// The POSIX stand-in of the platform: the same operations on Linux, so that the whole program
// runs, is tested and is demonstrated without Windows. Drive letters become symbolic links
// named "S:" in the folder "ardev-lecteurs" of the temporary folder, and the `subst` command of
// the system folder is emulated on top of them; elevation is never available.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "plateforme/chemins.h"
#include "commun/horloge.h"
#include "plateforme/plateforme.h"
#include "plateforme/sans_nul.h"

extern char** environ;

namespace ardev {

namespace {

constexpr std::string_view kDossierLecteurs = "ardev-lecteurs";

// The system's text for an errno value (the GNU strerror_r, safe from any thread).
Erreur erreurSysteme(int code) {
  char tampon[256];
  return Erreur(::strerror_r(code, tampon, sizeof tampon));
}

std::unexpected<Erreur> echecSysteme(int code) { return echoue(erreurSysteme(code)); }

std::unexpected<Erreur> echecFichier(std::string_view operation, std::string_view chemin, int code) {
  return echoue(erreurFichier(operation, chemin, erreurSysteme(code).texte()));
}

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

struct Tube {
  Descripteur lecture;
  Descripteur ecriture;
};

Resultat<Tube> ouvrirTube() {
  int fds[2];
  // Close-on-exec: processes started meanwhile by other threads must not hold our ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return echecSysteme(errno);
  return Tube{Descripteur(fds[0]), Descripteur(fds[1])};
}

ssize_t lireSansInterruption(int fd, void* tampon, std::size_t taille) {
  for (;;) {
    const ssize_t n = ::read(fd, tampon, taille);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void attendreFin(pid_t pid, int* statut) {
  while (::waitpid(pid, statut, 0) < 0 && errno == EINTR) {
  }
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

// argv for exec: pointers into `textes`, ended by a null pointer.
std::vector<char*> vecteurArguments(std::vector<std::string>& textes) {
  std::vector<char*> v;
  v.reserve(textes.size() + 1);
  for (auto& t : textes) v.push_back(t.data());
  v.push_back(nullptr);
  return v;
}

std::vector<std::string> ligneProcessus(const std::string& programme, const std::vector<std::string>& args) {
  std::vector<std::string> textes{programme};
  textes.insert(textes.end(), args.begin(), args.end());
  return textes;
}

bool executable(const std::string& chemin) {
  struct stat st;
  return ::stat(chemin.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(chemin.c_str(), X_OK) == 0;
}

// The file a program name designates: the name itself when it holds a "/", else the first
// executable match on PATH, as execvp and posix_spawnp look it up (an empty PATH element is the
// working folder). Done before forking, since the search allocates.
std::optional<std::string> trouverProgramme(const std::string& programme) {
  if (programme.empty()) return std::nullopt;
  if (programme.find('/') != std::string::npos) return programme;
  const char* path = std::getenv("PATH");
  std::string_view reste = path != nullptr ? path : "/bin:/usr/bin";
  for (;;) {
    const auto deuxPoints = reste.find(':');
    const std::string_view dossier = reste.substr(0, deuxPoints);
    std::string chemin = dossier.empty() ? programme : std::string(dossier) + "/" + programme;
    if (executable(chemin)) return chemin;
    if (deuxPoints == std::string_view::npos) return std::nullopt;
    reste.remove_prefix(deuxPoints + 1);
  }
}

// "S:", "s:", "S:\" -> 'S'; anything else is not a drive letter's name or root.
std::optional<char> lettreDe(std::string_view texte, bool racineAdmise) {
  if (texte.size() < 2 || texte[1] != ':') return std::nullopt;
  if (texte.size() > 3 || (texte.size() == 3 && !(racineAdmise && texte[2] == '\\'))) return std::nullopt;
  const char c = texte[0];
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return c;
  return std::nullopt;
}

std::string nomLien(char lettre) { return std::string(1, lettre) + ":"; }

void supprimerRecursif(const std::filesystem::path& chemin) {
  std::error_code ec;
  const auto etat = std::filesystem::symlink_status(chemin, ec);
  if (ec) return;
  // A link is removed as itself and never followed: a drive letter's link points at a copy
  // that must survive the removal of the folder holding the link.
  if (etat.type() == std::filesystem::file_type::directory) {
    for (std::filesystem::directory_iterator it(chemin, ec), fin; !ec && it != fin; it.increment(ec))
      supprimerRecursif(it->path());
  }
  std::filesystem::remove(chemin, ec);
}

class PlateformePosix : public Plateforme {
 public:
  std::optional<std::string> variable(std::string_view nom) override {
    const std::string n(nom);
    if (n.find('\0') != std::string::npos) return std::nullopt;
    const char* v = std::getenv(n.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  std::string dossierProfil() override { return variable("HOME").value_or(""); }

  std::string dossierTemp() override {
    std::string d = variable("TMPDIR").value_or("");
    if (d.empty()) d = "/tmp";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }

  std::optional<std::string> nomOrdinateur() override {
    char nom[HOST_NAME_MAX + 1] = {};
    if (::gethostname(nom, sizeof nom - 1) != 0) return std::nullopt;
    return std::string(nom);
  }

  std::optional<std::string> cheminExecutable() override {
    std::error_code ec;
    auto chemin = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return chemin.string();
  }

  std::string dossierSysteme() override { return "/usr/bin"; }

  std::vector<std::string> arguments() override {
    // The kernel keeps the arguments main received, each ended by a NUL.
    Descripteur fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {};
    std::string brut;
    char tampon[4096];
    for (ssize_t n; (n = lireSansInterruption(fd.get(), tampon, sizeof tampon)) > 0;) brut.append(tampon, n);
    std::vector<std::string> args;
    for (std::size_t debut = 0; debut < brut.size();) {
      auto fin = brut.find('\0', debut);
      if (fin == std::string::npos) fin = brut.size();
      args.emplace_back(brut, debut, fin - debut);
      debut = fin + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
  }

  bool estDossier(const std::string& chemin) override {
    struct stat st;
    return ::stat(chemin.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool estFichier(const std::string& chemin) override { return tailleFichier(chemin).has_value(); }

  std::optional<std::int64_t> tailleFichier(const std::string& chemin) override {
    struct stat st;
    if (::stat(chemin.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
  }

  // Each missing folder from the top down, with permission bits 0755 (less the umask).
  Statut creerDossiers(const std::string& chemin) override {
    int code = 0;
    for (std::size_t fin = chemin.find('/', 1);; fin = chemin.find('/', fin + 1)) {
      const std::string partie = chemin.substr(0, fin);
      if (!partie.empty() && ::mkdir(partie.c_str(), 0755) != 0 && errno != EEXIST && code == 0) code = errno;
      if (fin == std::string::npos) break;
    }
    if (estDossier(chemin)) return {};
    return echecFichier("création du dossier", chemin, code != 0 ? code : ENOTDIR);
  }

  Resultat<std::unique_ptr<Fichier>> creerFichier(const std::string& chemin) override {
    // No O_TRUNC: the file is emptied only once the lock is ours, so that an open refused
    // because another writer holds the file leaves that writer's bytes alone.
    Descripteur fd(::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) return echecFichier("ouverture de", chemin, errno);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      if (errno != EINTR) return echecFichier("ouverture de", chemin, errno);
    if (::ftruncate(fd.get(), 0) != 0) return echecFichier("ouverture de", chemin, errno);
    return std::unique_ptr<Fichier>(std::make_unique<FichierPosix>(std::move(fd), chemin));
  }

  Statut supprimerFichier(const std::string& chemin) override {
    // unlink never removes a folder (Linux answers EISDIR).
    if (::unlink(chemin.c_str()) != 0) return echecFichier("suppression de", chemin, errno);
    return {};
  }

  Statut renommer(const std::string& de, const std::string& vers) override {
    // rename refuses to put a file in a folder's place (EISDIR), even an empty one.
    if (::rename(de.c_str(), vers.c_str()) != 0) return echecFichier("renommage de", de + " en " + vers, errno);
    return {};
  }

  void supprimerTout(const std::string& chemin) override { supprimerRecursif(chemin); }
  Statut supprimerDans(const std::string& racine, const std::string& rel) override;

  Statut demarrer(const std::string& programme, const std::vector<std::string>& args) override {
    const auto chemin = trouverProgramme(programme);
    if (!chemin) return echecSysteme(ENOENT);
    auto textes = ligneProcessus(programme, args);
    auto argv = vecteurArguments(textes);
    auto tube = ouvrirTube();
    if (!tube) return std::unexpected(tube.error());

    // Detached by a double fork: the intermediate child exits at once, so the program is
    // adopted by init and never stays a zombie of ours. Between fork and exec only
    // async-signal-safe calls are made; an exec failure comes back as errno through the tube,
    // whose write end the successful exec closes.
    const pid_t intermediaire = ::fork();
    if (intermediaire < 0) return echecSysteme(errno);
    if (intermediaire == 0) {
      ::setsid();
      const pid_t programmeLance = ::fork();
      if (programmeLance == 0) {
        ::execve(chemin->c_str(), argv.data(), environ);
        const int e = errno;
        [[maybe_unused]] const auto n = ::write(tube->ecriture.get(), &e, sizeof e);
        ::_exit(127);
      }
      if (programmeLance < 0) {
        const int e = errno;
        [[maybe_unused]] const auto n = ::write(tube->ecriture.get(), &e, sizeof e);
      }
      ::_exit(0);
    }
    tube->ecriture.fermer();
    attendreFin(intermediaire, nullptr);
    int code = 0;
    if (lireSansInterruption(tube->lecture.get(), &code, sizeof code) == sizeof code) return echecSysteme(code);
    return {};
  }

  Resultat<SortieProcessus> executer(const std::string& programme, const std::vector<std::string>& args) override {
    if (programme == joindre(dossierSysteme(), "subst.exe")) return substEmule(args);
    auto tube = ouvrirTube();
    if (!tube) return std::unexpected(tube.error());
    auto textes = ligneProcessus(programme, args);
    auto argv = vecteurArguments(textes);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, tube->ecriture.get(), STDOUT_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, programme.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return echecSysteme(rc);

    // All of the output first, then the wait: a child blocked on a full pipe never ends.
    tube->ecriture.fermer();
    SortieProcessus sortie;
    char tampon[65536];
    for (ssize_t n; (n = lireSansInterruption(tube->lecture.get(), tampon, sizeof tampon)) > 0;)
      sortie.sortie.append(tampon, static_cast<std::size_t>(n));
    int statut = 0;
    attendreFin(pid, &statut);
    sortie.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : WIFSIGNALED(statut) ? 128 + WTERMSIG(statut) : 1;
    return sortie;
  }

  Statut ouvrir(const std::string& chemin) override {
    std::string cible = chemin;
    if (!estUrlWeb(chemin)) {
      if (const auto l = lettreDe(chemin, true)) cible = joindre(dossierLecteurs(), nomLien(*l));
      struct stat st;
      if (::stat(cible.c_str(), &st) != 0) return echecSysteme(errno == ENOTDIR ? ENOENT : errno);
    }
    return demarrer("xdg-open", {cible});
  }

  bool enAdmin(const std::vector<std::string>&, Duree) override { return false; }

  void alerte(const std::string& message) override {
    const std::string ligne = message + "\n";
    std::string_view reste = ligne;
    while (!reste.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, reste.data(), reste.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      reste.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::uint32_t lecteursLogiques() override {
    std::uint32_t masque = 0;
    const std::string dossier = dossierLecteurs();
    for (char l = 'A'; l <= 'Z'; ++l) {
      struct stat st;
      if (::lstat(joindre(dossier, nomLien(l)).c_str(), &st) == 0) masque |= 1u << (l - 'A');
    }
    return masque;
  }

  Statut definir(const std::string& lettre, const std::string& cible) override {
    const auto l = lettreDe(lettre, false);
    if (!l) return echecSysteme(EINVAL);
    const std::string dossier = dossierLecteurs();
    if (auto s = creerDossiers(dossier); !s) return s;
    // An existing link is a letter in use: symlink refuses to replace it.
    if (::symlink(cible.c_str(), joindre(dossier, nomLien(*l)).c_str()) != 0) return echecSysteme(errno);
    return {};
  }

  // Only a link to that very folder, as an exact-match removal.
  void retirer(const std::string& lettre, const std::string& cible) override {
    const auto l = lettreDe(lettre, false);
    if (!l) return;
    const std::string lien = joindre(dossierLecteurs(), nomLien(*l));
    std::error_code ec;
    if (std::filesystem::read_symlink(lien, ec) == cible && !ec) ::unlink(lien.c_str());
  }

  void signalerExplorateur(const std::string&, bool) override {}

  void aleas(std::span<unsigned char> octets) override {
    while (!octets.empty()) {
      const ssize_t n = ::getrandom(octets.data(), octets.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Predictable bytes would make guessable URL prefixes: better no program at all.
        std::abort();
      }
      octets = octets.subspan(static_cast<std::size_t>(n));
    }
  }

  Instant maintenant() override { return maintenantReel(); }

  void dormir(Duree duree) override { std::this_thread::sleep_for(duree); }

  void terminer(int statut) override { ::_exit(statut); }

 private:
  std::string dossierLecteurs() { return joindre(dossierTemp(), kDossierLecteurs); }

  // `subst` over the links: no argument lists them as "S:\: => target", "S: /D" removes one.
  Resultat<SortieProcessus> substEmule(const std::vector<std::string>& args) {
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
};

}  // namespace

std::unique_ptr<Plateforme> creerPlateforme() {
  return std::make_unique<PlateformeSansNul>(std::make_unique<PlateformePosix>());
}

namespace {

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

}  // namespace

}  // namespace ardev
