#pragma once
// A file of the served folder opened for reading at positions: never through a shared offset,
// so that the replies of several connections may read one file at once. Its last component is
// opened without following a symbolic link. Linux only, as the demo server is.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "commun/erreur.h"

namespace ardev::demo {

class FichierLu {
 public:
  // Error: the file cannot be opened (missing, a link, unreadable), with the system's text.
  static Resultat<FichierLu> ouvrir(const std::filesystem::path& chemin);
  FichierLu(FichierLu&& autre) noexcept;
  FichierLu& operator=(FichierLu&& autre) noexcept;
  ~FichierLu();

  // Its size and last modification now, as the open file has them.
  std::int64_t taille() const { return taille_; }
  std::time_t modification() const { return modification_; }
  // Up to `longueur` bytes from `position` (fewer at the end, none beyond it), read straight
  // into the result.
  Resultat<std::string> lire(std::int64_t position, std::int64_t longueur) const;
  // Sends `longueur` bytes from `position` on the connected socket `socket`, from the page cache
  // to the socket without a copy through this process (sendfile). False when the socket fails
  // (the peer gone, the server stopping) or the file ends early. A peer gone raises no SIGPIPE.
  bool envoyer(int socket, std::int64_t position, std::int64_t longueur) const;

 private:
  FichierLu(int fd, std::int64_t taille, std::time_t modification)
      : fd_(fd), taille_(taille), modification_(modification) {}
  int fd_ = -1;
  std::int64_t taille_ = 0;
  std::time_t modification_ = 0;
};

}  // namespace ardev::demo
