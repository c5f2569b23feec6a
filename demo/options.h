#pragma once
// The command line of ardev-demo: serve a folder with settings, write the sample folder, or show
// the usage.

#include <optional>
#include <string>
#include <vector>

#include "demo/serveur_demo.h"

namespace ardev::demo {

// What `ardev-demo --help` prints.
extern const char* const kUsage;

struct Options {
  enum class Mode { servir, echantillon, aide };
  Mode mode = Mode::servir;
  std::string dossier = ".";  // the folder served, or the sample folder to write
  unsigned short port = 0;
  Reglages reglages;

  bool operator==(const Options&) const = default;
};

// The options of a command line, the program's own name left out; none when an argument is
// unknown or lacks a valid value. "--echantillon DIR" and "--help" end the reading.
std::optional<Options> lireOptions(const std::vector<std::string>& args);

}  // namespace ardev::demo
