#pragma once
// The pace of one job's requests: after a reply that speaks for the whole service (a rate
// limit, or a Retry-After), none of the job's readers sends again before the pause is over.
// One `Rythme` per job (a copy job, the download of one file), shared by its workers through
// the chunk readers (drive/morceaux); a reader outside a job takes one of its own.

#include <condition_variable>
#include <mutex>

#include "commun/temps.h"
#include "plateforme/plateforme.h"

namespace ardev {

class Rythme {
 public:
  Rythme() = default;
  Rythme(const Rythme&) = delete;
  Rythme& operator=(const Rythme&) = delete;

  // Returns once the job's pause is over (at once when there is none). While one caller sleeps
  // through `Plateforme::dormir` for what remains of the pause, the others wait for it to wake
  // rather than sleeping each on their own, so that one pause is one sleep however many workers
  // wait; a pause pushed further meanwhile is waited for in turn. Takes no lock of the
  // program's, and holds its own only between the sleeps.
  void attendre(Plateforme& p);

  // No request before `pause` from now: the pause ends at the later of this end and the one
  // already set. Never sleeps.
  void retarder(Plateforme& p, Duree pause);

 private:
  std::mutex mu_;
  std::condition_variable reveil_;
  Duree pasAvant_{};      // monotonic reading before which no request is sent
  bool dormeur_ = false;  // a caller is asleep in `attendre`
};

}  // namespace ardev
