#pragma once
// Memory figures of a Linux process, read from /proc: its resident set now and at its peak, the
// peak of this process being resettable so that one stretch of a test can be measured.

#include <sys/types.h>

#include <fstream>
#include <optional>
#include <string>

namespace ardev::test {

// Whether resident sizes mean what they say in this build: the sanitizers' shadow memory and
// quarantine of freed blocks make them far larger than the program's own use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoireComparable = false;
#else
inline constexpr bool kMemoireComparable = true;
#endif

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), or none when it cannot be read.
inline std::optional<long> champStatutKio(pid_t pid, const std::string& champ) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.starts_with(champ + ":")) return std::stol(ligne.substr(champ.size() + 1));
  return std::nullopt;
}

// The peak resident set of a process, in MiB.
inline std::optional<double> picMio(pid_t pid) {
  const auto kio = champStatutKio(pid, "VmHWM");
  if (!kio) return std::nullopt;
  return static_cast<double>(*kio) / 1024.0;
}

// Starts this process's peak resident set afresh from its present size; false when the kernel
// does not allow it.
inline bool remettrePicAZero() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

}  // namespace ardev::test
