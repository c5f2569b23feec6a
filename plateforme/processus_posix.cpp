// The POSIX stand-in's processes and shell: programs started detached or run for their output
// (the system folder's `subst.exe` emulated, lecteurs_posix.cpp), paths and URLs opened by
// xdg-open, a drive letter's root through its link; no elevation; the message box as a line
// on standard error.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "plateforme/chemins.h"
#include "plateforme/plateforme_posix.h"

extern char** environ;

namespace ardev {

namespace {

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

void attendreFin(pid_t pid, int* statut) {
  while (::waitpid(pid, statut, 0) < 0 && errno == EINTR) {
  }
}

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

}  // namespace

Statut PlateformePosix::demarrer(const std::string& programme, const std::vector<std::string>& args) {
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

Resultat<SortieProcessus> PlateformePosix::executer(const std::string& programme,
                                                    const std::vector<std::string>& args) {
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

Statut PlateformePosix::ouvrir(const std::string& chemin) {
  std::string cible = chemin;
  if (!estUrlWeb(chemin)) {
    if (const auto l = lettreDe(chemin, true)) cible = joindre(dossierLecteurs(), nomLien(*l));
    struct stat st;
    if (::stat(cible.c_str(), &st) != 0) return echecSysteme(errno == ENOTDIR ? ENOENT : errno);
  }
  return demarrer("xdg-open", {cible});
}

bool PlateformePosix::enAdmin(const std::vector<std::string>&, Duree) { return false; }

void PlateformePosix::alerte(const std::string& message) {
  const std::string ligne = message + "\n";
  std::string_view reste = ligne;
  while (!reste.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, reste.data(), reste.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    reste.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace ardev
