#include "commun/activite.h"

#include <thread>
#include <utility>

namespace ardev {

void lancerActivite(std::function<void()> activite) {
  std::thread([activite = std::move(activite)] {
    try {
      activite();
    } catch (...) {
      // Nothing may leave a thread; the activity is over, the program goes on.
    }
  }).detach();
}

}  // namespace ardev
