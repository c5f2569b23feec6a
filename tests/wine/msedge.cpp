// A stand-in for msedge.exe in the Windows suite: writes the arguments it was started with,
// as the Windows rule splits its command line, one per line in UTF-8, to "arguments.txt"
// beside itself, then ends. The file appears whole (written aside, then renamed).

#include <string>

#include "aide.h"

using namespace ardev::aide;

int main() {
  const auto args = arguments();
  if (!args) return 1;
  std::string contenu;
  for (const auto& a : *args) contenu += utf8(a) + "\n";

  const std::wstring dossier = dossierDuProgramme();
  if (dossier.empty()) return 1;
  const std::wstring provisoire = dossier + L"arguments.tmp";
  const std::wstring final = dossier + L"arguments.txt";
  {
    const Handle f(
        CreateFileW(provisoire.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (f.get() == INVALID_HANDLE_VALUE || !ecrire(f.get(), contenu)) return 1;
  }
  return MoveFileExW(provisoire.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
