#pragma once
// The values of the keys used last, at most a given number of them: when a key comes past that
// bound, the one used longest ago leaves. The values are shared, so whoever still holds one
// keeps it alive after it has left (its last holder releases it). The one mutex is held only
// inside `prendre`, while the value is looked up or made.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace ardev {

template <class Cle, class Valeur>
class Recents {
 public:
  explicit Recents(std::size_t borne) : borne_(borne) {}

  // The value kept for `cle`, or else the one `fabriquer` makes (a std::shared_ptr<Valeur>, held
  // under the mutex: it must be quick), kept unless it is empty; `cle` is then the one used
  // last.
  template <class Fabrique>
  std::shared_ptr<Valeur> prendre(const Cle& cle, Fabrique fabriquer) {
    std::lock_guard verrou(mu_);
    for (auto it = valeurs_.begin(); it != valeurs_.end(); ++it)
      if (it->first == cle) {
        valeurs_.splice(valeurs_.begin(), valeurs_, it);
        return it->second;
      }
    std::shared_ptr<Valeur> valeur = fabriquer();
    if (!valeur) return valeur;
    valeurs_.emplace_front(cle, valeur);
    if (valeurs_.size() > borne_) valeurs_.pop_back();
    return valeur;
  }

 private:
  const std::size_t borne_;
  std::mutex mu_;
  std::list<std::pair<Cle, std::shared_ptr<Valeur>>> valeurs_;  // the one used last first
};

}  // namespace ardev
