#pragma once
// Points in time carry two readings: the wall clock (milliseconds since the Unix epoch, for
// comparisons with server-given expiry times) and a monotonic reading (for every elapsed-time
// test: request renewal, watchdog, speed), so that wall-clock changes do not disturb them.

#include <chrono>
#include <cstdint>

namespace ardev {

using Duree = std::chrono::nanoseconds;

struct Instant {
  Duree mono{};            // monotonic reading
  std::int64_t murMs = 0;  // wall clock, milliseconds since the Unix epoch

  // The zero point ("no contact yet").
  bool zero() const { return mono == Duree::zero() && murMs == 0; }

  // The same moment moved by `d` on both readings.
  Instant plus(Duree d) const {
    return {mono + d, murMs + std::chrono::duration_cast<std::chrono::milliseconds>(d).count()};
  }
};

// Time elapsed from `depuis` to `jusque`, on the monotonic reading.
inline Duree ecoule(const Instant& depuis, const Instant& jusque) { return jusque.mono - depuis.mono; }

// Strictly later, on the monotonic reading.
inline bool apres(const Instant& a, const Instant& b) { return a.mono > b.mono; }

}  // namespace ardev
