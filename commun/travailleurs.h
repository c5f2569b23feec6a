#pragma once
// A band of threads for work that may block.
//
// With a bound `fils`, a thread is started as work arrives while none of the band's is free, up
// to `fils`, and kept for the next pieces: up to `fils` pieces run at once, each on its own
// thread; past that bound, work waits its turn in order of arrival. With `fils` 0, each piece
// runs on a thread of its own, without bound (for work that waits on purpose).
//
// `confier` may be called from any thread, work included. The band's one mutex is held only to
// queue and take work and to count threads, never while work runs. Destroy it only once no work
// is left to start, and never from one of its threads: the destructor lets the band run what is
// queued, joins its threads, and waits for the threads of their own to end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ardev {

class Travailleurs {
 public:
  explicit Travailleurs(unsigned fils) : parPiece_(fils == 0), max_(fils) {}
  ~Travailleurs();
  Travailleurs(const Travailleurs&) = delete;
  Travailleurs& operator=(const Travailleurs&) = delete;

  // False when the work cannot be started (no thread, or no memory to queue it); it is then
  // dropped unrun. Never throws.
  bool confier(std::function<void()> travail);

 private:
  void boucle();

  const bool parPiece_;
  const std::size_t max_;
  std::mutex mu_;  // guards the fields below
  std::condition_variable change_;
  std::deque<std::function<void()>> file_;
  std::size_t libres_ = 0;  // threads of the band waiting for work
  unsigned enCours_ = 0;    // threads of their own still running
  bool ferme_ = false;
  std::vector<std::thread> fils_;
};

}  // namespace ardev
