#include "commun/travailleurs.h"

#include <exception>
#include <system_error>
#include <utility>

namespace ardev {

Travailleurs::~Travailleurs() {
  {
    std::lock_guard verrou(mu_);
    ferme_ = true;
  }
  change_.notify_all();
  for (auto& f : fils_) f.join();
  // Threads of their own are detached: their count tells when the last has let go of the band.
  std::unique_lock verrou(mu_);
  change_.wait(verrou, [&] { return enCours_ == 0; });
}

bool Travailleurs::confier(std::function<void()> travail) {
  try {
    if (!parPiece_) {
      {
        std::lock_guard verrou(mu_);
        file_.push_back(std::move(travail));
        // More work waiting than free threads: one more, while the band may grow. A
        // shortage of threads leaves the work to those already running, if any.
        if (file_.size() > libres_ && fils_.size() < max_) {
          try {
            fils_.emplace_back([this] { boucle(); });
          } catch (const std::system_error&) {
            if (fils_.empty()) {
              file_.pop_back();
              return false;
            }
          }
        }
      }
      change_.notify_one();
      return true;
    }
    {
      std::lock_guard verrou(mu_);
      ++enCours_;
    }
    try {
      std::thread([this, t = std::move(travail)]() mutable {
        t();
        t = nullptr;  // what it holds goes before the count says it is over
        std::lock_guard verrou(mu_);
        --enCours_;
        change_.notify_all();
      }).detach();
    } catch (...) {
      std::lock_guard verrou(mu_);
      --enCours_;
      throw;
    }
    return true;
  } catch (const std::exception&) {
    return false;  // no thread, or no memory to queue it
  }
}

void Travailleurs::boucle() {
  for (;;) {
    std::function<void()> travail;
    {
      std::unique_lock verrou(mu_);
      ++libres_;
      change_.wait(verrou, [&] { return ferme_ || !file_.empty(); });
      --libres_;
      if (file_.empty()) return;
      travail = std::move(file_.front());
      file_.pop_front();
    }
    travail();
  }
}

}  // namespace ardev
