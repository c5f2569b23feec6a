#pragma once
// A first-in first-out queue with a fixed room, shared by one producer and several consumers:
// `deposer` waits while the queue is full, `prendre` waits while it is empty and open, and
// `fermer` wakes everyone: once closed, the consumers drain what is left and then get nothing.
// The queue's one mutex is held only inside these calls, never while an item is used.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace ardev {

template <class T>
class FileBornee {
 public:
  explicit FileBornee(std::size_t place) : place_(place) {}

  // Waits for room, then appends. Items deposited after `fermer` are never taken.
  void deposer(T valeur) {
    std::unique_lock v(mu_);
    pasPleine_.wait(v, [&] { return elements_.size() < place_ || ferme_; });
    if (ferme_) return;
    elements_.push_back(std::move(valeur));
    pasVide_.notify_one();
  }

  // The oldest item; nothing once the queue is closed and empty.
  std::optional<T> prendre() {
    std::unique_lock v(mu_);
    pasVide_.wait(v, [&] { return !elements_.empty() || ferme_; });
    if (elements_.empty()) return std::nullopt;
    T valeur = std::move(elements_.front());
    elements_.pop_front();
    pasPleine_.notify_one();
    return valeur;
  }

  // No item will come any more.
  void fermer() {
    {
      std::lock_guard v(mu_);
      ferme_ = true;
    }
    pasVide_.notify_all();
    pasPleine_.notify_all();
  }

 private:
  const std::size_t place_;
  std::mutex mu_;
  std::condition_variable pasVide_, pasPleine_;
  std::deque<T> elements_;
  bool ferme_ = false;
};

}  // namespace ardev
