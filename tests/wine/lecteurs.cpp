// A helper of the Windows suite: prints the drive letters that GetLogicalDrives reports in use
// for this process's session, one per line with its colon ("C:", "S:", ...), from A to Z. Given
// a letter ("S:"), prints instead what that letter is defined as (QueryDosDeviceW, such as
// "\??\C:\users\x\Desktop\DEPANNAGE\Clients"), in UTF-8, one definition per line; status 1
// when it has none.

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>

namespace {

struct LibererLocal {
  void operator()(wchar_t** p) const { LocalFree(p); }
};

bool ecrire(const std::string& texte) {
  DWORD ecrits = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), texte.data(), static_cast<DWORD>(texte.size()), &ecrits,
                   nullptr) &&
         ecrits == texte.size();
}

std::string utf8(const wchar_t* texte) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, texte, -1, nullptr, 0, nullptr, nullptr);
  std::string sortie(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, texte, -1, sortie.data(), n, nullptr, nullptr);
  return sortie;
}

}  // namespace

int main() {
  int n = 0;
  const std::unique_ptr<wchar_t*, LibererLocal> args(CommandLineToArgvW(GetCommandLineW(), &n));
  if (!args) return 1;
  std::string sortie;
  if (n >= 2) {
    wchar_t cibles[32768];
    const DWORD l = QueryDosDeviceW(args.get()[1], cibles, 32768);
    if (l == 0) return 1;
    for (const wchar_t* c = cibles; c < cibles + l && *c != L'\0'; c += wcslen(c) + 1) sortie += utf8(c) + "\n";
    return ecrire(sortie) ? 0 : 1;
  }
  const DWORD masque = GetLogicalDrives();
  if (masque == 0) return 1;
  for (int i = 0; i < 26; ++i) {
    if (masque & (1u << i)) {
      sortie += static_cast<char>('A' + i);
      sortie += ":\n";
    }
  }
  return ecrire(sortie) ? 0 : 1;
}
