// A helper of the Windows suite: prints the drive letters that GetLogicalDrives reports in use
// for this process's session, one per line with its colon ("C:", "S:", ...), from A to Z.

#include <windows.h>

#include <string>

int main() {
  const DWORD masque = GetLogicalDrives();
  if (masque == 0) return 1;
  std::string sortie;
  for (int i = 0; i < 26; ++i) {
    if (masque & (1u << i)) {
      sortie += static_cast<char>('A' + i);
      sortie += ":\n";
    }
  }
  DWORD ecrits = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), sortie.data(), static_cast<DWORD>(sortie.size()), &ecrits,
                   nullptr) && ecrits == sortie.size()
             ? 0
             : 1;
}
