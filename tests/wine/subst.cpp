// A helper of the Windows suite: a stand-in for subst.exe that records how it was run. Each run
// appends its arguments (as one line, separated by spaces) to "appels.txt" beside itself; run
// without arguments it also writes "sortie.txt" from beside itself, if there is one, on
// standard output, as the listing of the mappings.

#include <string>

#include "aide.h"

using namespace ardev::aide;

int main() {
  const auto args = arguments();
  if (!args) return 1;
  const std::wstring dossier = dossierDuProgramme();
  if (dossier.empty()) return 1;

  std::string ligne;
  for (std::size_t i = 0; i < args->size(); ++i) {
    if (i > 0) ligne += ' ';
    ligne += utf8((*args)[i]);
  }
  {
    const Handle appels(CreateFileW((dossier + L"appels.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (appels.get() == INVALID_HANDLE_VALUE || !ecrire(appels.get(), ligne + "\n")) return 1;
  }
  if (!args->empty()) return 0;

  const Handle sortie(CreateFileW((dossier + L"sortie.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  if (sortie.get() == INVALID_HANDLE_VALUE) return 0;
  char tampon[4096];
  DWORD lus = 0;
  while (ReadFile(sortie.get(), tampon, sizeof tampon, &lus, nullptr) && lus > 0)
    if (!ecrire(GetStdHandle(STD_OUTPUT_HANDLE), std::string(tampon, lus))) return 1;
  return 0;
}
