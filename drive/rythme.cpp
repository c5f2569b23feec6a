/*
 * Keeps one deadline, which `retarder` moves only later and `attendre` reads again after each
 * wake.
 */
#include "drive/rythme.h"

#include <algorithm>

namespace ardev {

void Rythme::attendre(Plateforme& p) {
  std::unique_lock v(mu_);
  for (;;) {
    const Duree reste = pasAvant_ - p.maintenant().mono;
    if (reste <= Duree::zero()) return;
    if (dormeur_) {
      reveil_.wait(v);
      continue;
    }
    dormeur_ = true;
    // Unlocked so that `retarder` can push the deadline during the sleep; the loop then sleeps for
    // the rest.
    v.unlock();
    p.dormir(reste);
    v.lock();
    dormeur_ = false;
    reveil_.notify_all();
  }
}

void Rythme::retarder(Plateforme& p, Duree pause) {
  const Duree fin = p.maintenant().mono + pause;
  std::lock_guard v(mu_);
  pasAvant_ = std::max(pasAvant_, fin);
}

}  // namespace ardev
