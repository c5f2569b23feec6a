#pragma once
// An environment variable set for the life of a test object, then put back as it was. Both
// builds: on Windows through the C runtime, which also updates the process environment that
// GetEnvironmentVariableW and child processes see.

#include <cstdlib>
#include <optional>
#include <string>

namespace ardev::test {

class VariableTemporaire {
 public:
  VariableTemporaire(std::string nom, const std::string& valeur) : nom_(std::move(nom)) {
    if (const char* v = std::getenv(nom_.c_str())) avant_ = v;
    fixer(valeur);
  }
  ~VariableTemporaire() {
    if (avant_)
      fixer(*avant_);
    else
      effacer();
  }
  VariableTemporaire(const VariableTemporaire&) = delete;
  VariableTemporaire& operator=(const VariableTemporaire&) = delete;

 private:
#ifdef _WIN32
  void fixer(const std::string& v) { _putenv_s(nom_.c_str(), v.c_str()); }
  // An empty value removes the variable there.
  void effacer() { _putenv_s(nom_.c_str(), ""); }
#else
  void fixer(const std::string& v) { ::setenv(nom_.c_str(), v.c_str(), 1); }
  void effacer() { ::unsetenv(nom_.c_str()); }
#endif

  std::string nom_;
  std::optional<std::string> avant_;
};

}  // namespace ardev::test
