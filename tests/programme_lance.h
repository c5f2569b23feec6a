#pragma once
// The Linux program itself, started as a process for black-box tests: its window is a small
// script named by BROWSER that writes the web address it is given to a file; HOME and TMPDIR are
// folders of the run, and so is the first folder on PATH, "bin", where a test may put stand-ins
// of system commands; the approval server is the one given (by default a loopback port where
// nothing listens).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ardev::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The servers a run speaks to: ARDEV_API, and ARDEV_GOOGLE when not empty.
struct ServeursProgramme {
  std::string api = "http://127.0.0.1:1/";
  std::string google;
};

inline std::string lire(const fs::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

// One run of the program, killed with every process it started and cleaned up when the test
// ends, whatever happened.
class ProgrammeLance {
 public:
  // `preparer` is given the run's folder and the arguments before the program starts. With
  // `dossier`, the run takes place in that folder of an earlier run (its home, desktop and
  // copies as that one left them) and leaves it in place at its end.
  explicit ProgrammeLance(std::vector<std::string> arguments = {},
                          const std::function<void(const fs::path&, std::vector<std::string>&)>& preparer = {},
                          const ServeursProgramme& serveurs = {}, const fs::path& dossier = {})
      : garder_(!dossier.empty()), marque_(nouvelleMarque()) {
    if (garder_) {
      dossier_ = dossier;
      fs::remove(dossier_ / "url");  // the earlier run's window
    } else {
      std::string modele = (fs::temp_directory_path() / "ardev-binaire-XXXXXX").string();
      dossier_ = ::mkdtemp(modele.data());
    }
    fs::create_directories(bureau());
    fs::create_directories(dossier_ / "tmp");
    if (preparer) preparer(dossier_, arguments);
    // The system's xdg-open hands BROWSER the folders it opens as well: only a web address is
    // the window's, so that a folder opened late (by an earlier run in this folder, whose
    // detached xdg-open outlives its kill) never takes the place of an address not read yet.
    const fs::path script = dossier_ / "navigateur.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                          << releve(dossier_) << "case \"$1\" in http://*) printf '%s' \"$1\" > \""
                          << (dossier_ / "url.tmp").string() << "\" && mv \"" << (dossier_ / "url.tmp").string()
                          << "\" \"" << (dossier_ / "url").string() << "\" ;; esac\n";
    fs::permissions(script, fs::perms::owner_all);

    std::vector<std::string> env;
    std::string path = "/usr/bin:/bin";
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.starts_with("PATH="))
        path = v.substr(5);
      else if (!v.starts_with("HOME=") && !v.starts_with("BROWSER=") && !v.starts_with("ARDEV_") &&
               !v.starts_with("TMPDIR="))
        env.push_back(v);
    }
    env.push_back("PATH=" + (dossier_ / "bin").string() + ":" + path);
    env.push_back("HOME=" + (dossier_ / "home").string());
    env.push_back("TMPDIR=" + (dossier_ / "tmp").string());
    env.push_back("BROWSER=" + script.string());
    env.push_back("ARDEV_API=" + serveurs.api);
    if (!serveurs.google.empty()) env.push_back("ARDEV_GOOGLE=" + serveurs.google);
    env.push_back(marque_);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string binaire = ARDEV_BINAIRE;
    std::vector<char*> argv{binaire.data()};
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, binaire.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }

  ~ProgrammeLance() {
    tuer();
    finirDescendants();
    std::error_code ec;
    if (!garder_) fs::remove_all(dossier_, ec);
  }

  // Kills the process at once (SIGKILL), as a power cut or the task manager would, and waits
  // for its end.
  void tuer() {
    if (pid_ <= 0 || statut_) return;
    ::kill(pid_, SIGKILL);
    int s = 0;
    ::waitpid(pid_, &s, 0);
    statut_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
  }

  // The run's folder: home/ (HOME), tmp/ (TMPDIR), bin/ and what the stand-ins write.
  const fs::path& dossier() const { return dossier_; }
  fs::path bureau() const { return dossier_ / "home" / "Desktop"; }
  // Where the Linux build keeps its drive letters: one symbolic link per letter.
  static fs::path lettre(const fs::path& dossier, char l) {
    return dossier / "tmp" / "ardev-lecteurs" / (std::string(1, l) + ":");
  }
  fs::path lettre(char l) const { return lettre(dossier_, l); }
  // Whether the window was handed a URL (the program got as far as its window).
  bool fenetreOuverte() const { return fs::exists(dossier_ / "url"); }
  fs::path telechargements() const { return bureau() / "DEPANNAGE"; }
  pid_t pid() const { return pid_; }

  // Where the stand-ins keep what they were started with (`releve`).
  static fs::path processus(const fs::path& dossier) { return dossier / "processus"; }
  fs::path processus() const { return processus(dossier_); }

  // Shell lines by which a stand-in started by the program keeps what it was started with, as
  // the system holds it, in the folder "processus" of the run `dossier`: <pid>.argv (the
  // interpreter, the script, then its arguments) and <pid>.env, each text ended by a NUL; the
  // second appears once both are whole. The window's script runs them first.
  static std::string releve(const fs::path& dossier) {
    const std::string p = "\"" + processus(dossier).string() + "/$$";
    return "mkdir -p \"" + processus(dossier).string() + "\" && cat /proc/$$/cmdline > " + p +
           ".argv\" && cat /proc/$$/environ > " + p + ".tmp\" && mv " + p + ".tmp\" " + p + ".env\"\n";
  }

  // The URL the window was given; empty when none came within 20 s. Kept once read.
  std::string url() {
    for (int i = 0; i < 2000 && pid_ > 0 && url_.empty(); ++i) {
      if (fs::exists(dossier_ / "url"))
        url_ = lire(dossier_ / "url");
      else
        std::this_thread::sleep_for(10ms);
    }
    return url_;
  }
  unsigned short port() {
    const std::string u = url();
    return static_cast<unsigned short>(std::stoi(u.substr(u.rfind(':') + 1)));
  }
  // The page's origin, "http://127.0.0.1:<port>".
  std::string origine() {
    const std::string u = url();
    return u.substr(0, u.find('/', 7));
  }
  // The URL's path, "/<prefix>/".
  std::string racine() {
    const std::string u = url();
    return u.substr(u.find('/', 7));
  }

  // The exit status once the process has ended, or nothing when it still runs after 20 s.
  std::optional<int> fin() {
    for (int i = 0; i < 2000 && !statut_; ++i) {
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_)
        statut_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
      else
        std::this_thread::sleep_for(10ms);
    }
    return statut_;
  }
  bool enCours() {
    int s = 0;
    if (statut_) return false;
    if (::waitpid(pid_, &s, WNOHANG) != pid_) return true;
    statut_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    return false;
  }

 private:
  fs::path dossier_;
  bool garder_ = false;
  // "ESSAI_LANCEMENT=<test process>.<run>": the program hands its environment down, so every
  // process it starts, and those these start, carry it.
  static std::string nouvelleMarque() {
    static std::atomic<unsigned> lancements{0};
    return "ESSAI_LANCEMENT=" + std::to_string(::getpid()) + "." + std::to_string(++lancements);
  }

  // The program starts some processes detached (the shell's opens, through the system's
  // xdg-open, as a copy ends), and they may still write into the run's folder (the window's
  // stand-in and its records) once the program is killed: each living process whose environment
  // holds the mark is killed, until none is left, one of them possibly having started another.
  // A zombie's environment reads empty.
  void finirDescendants() const {
    const std::string entree = std::string(1, '\0') + marque_ + '\0';
    for (int tour = 0; tour < 2000; ++tour) {
      bool vivant = false;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string nom = e.path().filename().string();
        if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
        if ((std::string(1, '\0') + lire(e.path() / "environ")).find(entree) == std::string::npos) continue;
        vivant = true;
        ::kill(std::stoi(nom), SIGKILL);
      }
      if (!vivant) return;
      std::this_thread::sleep_for(1ms);
    }
  }

  std::string url_;
  std::string marque_;
  pid_t pid_ = -1;
  std::optional<int> statut_;
};

}  // namespace ardev::test
