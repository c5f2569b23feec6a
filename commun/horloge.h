#pragma once
// The real clocks, for both platforms: the monotonic reading from the steady clock and the
// wall clock in milliseconds since the Unix epoch.

#include <chrono>

#include "commun/temps.h"

namespace ardev {

inline Instant maintenantReel() {
  using namespace std::chrono;
  return {duration_cast<Duree>(steady_clock::now().time_since_epoch()),
          duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()};
}

}  // namespace ardev
