// The POSIX stand-in of the platform: the same operations on Linux, so that the whole program
// runs, is tested and is demonstrated without Windows. Drive letters become symbolic links
// named "S:" in the folder "ardev-lecteurs" of the temporary folder, and the `subst` command of
// the system folder is emulated on top of them; elevation is never available.
// Here: what the platform's other files share (plateforme_posix.h), random bytes, time, the
// end of the process and `creerPlateforme`.

#include "plateforme/plateforme_posix.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "commun/horloge.h"
#include "plateforme/sans_nul.h"

namespace ardev {

Erreur erreurSysteme(int code) {
  char tampon[256];
  return Erreur(::strerror_r(code, tampon, sizeof tampon));
}

std::unexpected<Erreur> echecSysteme(int code) { return echoue(erreurSysteme(code)); }

ssize_t lireSansInterruption(int fd, void* tampon, std::size_t taille) {
  for (;;) {
    const ssize_t n = ::read(fd, tampon, taille);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void PlateformePosix::aleas(std::span<unsigned char> octets) {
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

Instant PlateformePosix::maintenant() { return maintenantReel(); }

void PlateformePosix::dormir(Duree duree) { std::this_thread::sleep_for(duree); }

void PlateformePosix::terminer(int statut) { ::_exit(statut); }

std::unique_ptr<Plateforme> creerPlateforme() {
  return std::make_unique<PlateformeSansNul>(std::make_unique<PlateformePosix>());
}

}  // namespace ardev
