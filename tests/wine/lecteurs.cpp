// A helper of the Windows suite: prints the drive letters that GetLogicalDrives reports in use
// for this process's session, one per line with its colon ("C:", "S:", ...), from A to Z. Given
// a letter ("S:"), prints instead what that letter is defined as (QueryDosDeviceW, such as
// "\??\C:\users\x\Desktop\DEPANNAGE\Clients"), in UTF-8, one definition per line; status 1
// when it has none.

#include <string>

#include "aide.h"

using namespace ardev::aide;

int main() {
  const auto args = arguments();
  if (!args) return 1;
  const HANDLE sortieStandard = GetStdHandle(STD_OUTPUT_HANDLE);
  std::string sortie;
  if (!args->empty()) {
    wchar_t cibles[32768];
    const DWORD l = QueryDosDeviceW(args->front().c_str(), cibles, 32768);
    if (l == 0) return 1;
    for (const wchar_t* c = cibles; c < cibles + l && *c != L'\0'; c += wcslen(c) + 1) sortie += utf8(c) + "\n";
    return ecrire(sortieStandard, sortie) ? 0 : 1;
  }
  const DWORD masque = GetLogicalDrives();
  if (masque == 0) return 1;
  for (int i = 0; i < 26; ++i) {
    if (masque & (1u << i)) {
      sortie += static_cast<char>('A' + i);
      sortie += ":\n";
    }
  }
  return ecrire(sortieStandard, sortie) ? 0 : 1;
}
