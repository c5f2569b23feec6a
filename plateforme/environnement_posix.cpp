// The POSIX stand-in's environment and well-known folders: environment variables, the home,
// temporary and system folders, the host name, the executable's path and the process's
// arguments.

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "plateforme/plateforme_posix.h"

namespace ardev {

std::optional<std::string> PlateformePosix::variable(std::string_view nom) {
  const std::string n(nom);
  if (n.find('\0') != std::string::npos) return std::nullopt;
  const char* v = std::getenv(n.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string PlateformePosix::dossierProfil() { return variable("HOME").value_or(""); }

std::string PlateformePosix::dossierTemp() {
  std::string d = variable("TMPDIR").value_or("");
  if (d.empty()) d = "/tmp";
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

std::optional<std::string> PlateformePosix::nomOrdinateur() {
  char nom[HOST_NAME_MAX + 1] = {};
  if (::gethostname(nom, sizeof nom - 1) != 0) return std::nullopt;
  return std::string(nom);
}

std::optional<std::string> PlateformePosix::cheminExecutable() {
  std::error_code ec;
  auto chemin = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return chemin.string();
}

std::string PlateformePosix::dossierSysteme() { return "/usr/bin"; }

std::vector<std::string> PlateformePosix::arguments() {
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

}  // namespace ardev
