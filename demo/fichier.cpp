#include "demo/fichier.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace ardev::demo {

namespace {

// SIGPIPE, which sendfile raises when the peer has closed, held back for the calling thread
// while one exists; one raised meanwhile is discarded, so that a client leaving early ends its
// own connection only.
class SansSigpipe {
 public:
  SansSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &avant_);
    sigset_t enAttente;
    sigpending(&enAttente);
    dejaEnAttente_ = sigismember(&enAttente, SIGPIPE) == 1;
  }
  ~SansSigpipe() {
    if (!dejaEnAttente_) {
      const timespec aucuneAttente{};
      while (sigtimedwait(&pipe_, nullptr, &aucuneAttente) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &avant_, nullptr);
  }
  SansSigpipe(const SansSigpipe&) = delete;
  SansSigpipe& operator=(const SansSigpipe&) = delete;

 private:
  sigset_t pipe_, avant_;
  bool dejaEnAttente_ = false;
};

}  // namespace

Resultat<FichierLu> FichierLu::ouvrir(const std::filesystem::path& chemin) {
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return echoue("fichier illisible : " + std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return echoue("fichier illisible : ce n'est pas un fichier");
  }
  return FichierLu(fd, static_cast<std::int64_t>(st.st_size), st.st_mtim.tv_sec);
}

FichierLu::FichierLu(FichierLu&& autre) noexcept
    : fd_(std::exchange(autre.fd_, -1)), taille_(autre.taille_), modification_(autre.modification_) {}

FichierLu& FichierLu::operator=(FichierLu&& autre) noexcept {
  if (this != &autre) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(autre.fd_, -1);
    taille_ = autre.taille_;
    modification_ = autre.modification_;
  }
  return *this;
}

FichierLu::~FichierLu() {
  if (fd_ >= 0) ::close(fd_);
}

Resultat<std::string> FichierLu::lire(std::int64_t position, std::int64_t longueur) const {
  const std::int64_t n = std::clamp<std::int64_t>(std::min(longueur, taille_ - position), 0, taille_);
  std::string octets;
  int erreur = 0;
  // Sized without being filled first: the reads write every byte kept.
  octets.resize_and_overwrite(static_cast<std::size_t>(n), [&](char* p, std::size_t taille) {
    std::size_t lus = 0;
    while (lus < taille) {
      const ssize_t r =
          ::pread(fd_, p + lus, taille - lus, static_cast<off_t>(position + static_cast<std::int64_t>(lus)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) erreur = errno;
      if (r <= 0) break;
      lus += static_cast<std::size_t>(r);
    }
    return lus;
  });
  if (erreur != 0) return echoue("fichier illisible : " + std::string(std::strerror(erreur)));
  return octets;
}

bool FichierLu::envoyer(int socket, std::int64_t position, std::int64_t longueur) const {
  SansSigpipe garde;
  off_t p = static_cast<off_t>(position);
  while (longueur > 0) {
    const ssize_t e = ::sendfile(socket, fd_, &p, static_cast<std::size_t>(std::min<std::int64_t>(longueur, 1 << 30)));
    if (e < 0 && errno == EINTR) continue;
    if (e < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A socket left in non-blocking mode: wait until it takes more.
      pollfd attente{socket, POLLOUT, 0};
      if (::poll(&attente, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (e <= 0) return false;  // an error, or the file ended before the announced length
    longueur -= e;
  }
  return true;
}

}  // namespace ardev::demo
