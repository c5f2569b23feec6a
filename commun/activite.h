#pragma once
// Background activities: threads that nobody joins.

#include <functional>

namespace ardev {

// Starts an activity on a thread of its own that nobody waits for: it runs until it returns or
// the process ends. An exception ends that activity alone.
void lancerActivite(std::function<void()> activite);

}  // namespace ardev
