// A helper of the Windows suite: a stand-in for subst.exe that records how it was run. Each run
// appends its arguments (as one line, separated by spaces) to "appels.txt" beside itself; run
// without arguments it also writes "sortie.txt" from beside itself, if there is one, on
// standard output, as the listing of the mappings.

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>

namespace {

struct LibererLocal {
  void operator()(wchar_t** p) const { LocalFree(p); }
};
struct FermerHandle {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, FermerHandle>;

std::string utf8(const std::wstring& texte) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0, nullptr, nullptr);
  std::string sortie(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), sortie.data(), n, nullptr, nullptr);
  return sortie;
}

bool ecrire(HANDLE h, const std::string& texte) {
  DWORD ecrits = 0;
  return WriteFile(h, texte.data(), static_cast<DWORD>(texte.size()), &ecrits, nullptr) && ecrits == texte.size();
}

}  // namespace

int main() {
  int n = 0;
  const std::unique_ptr<wchar_t*, LibererLocal> args(CommandLineToArgvW(GetCommandLineW(), &n));
  if (!args) return 1;
  std::wstring dossier(MAX_PATH, L'\0');
  const DWORD l = GetModuleFileNameW(nullptr, dossier.data(), static_cast<DWORD>(dossier.size()));
  if (l == 0 || l >= dossier.size()) return 1;
  dossier.resize(l);
  dossier.erase(dossier.rfind(L'\\') + 1);

  std::string ligne;
  for (int i = 1; i < n; ++i) {
    if (i > 1) ligne += ' ';
    ligne += utf8(args.get()[i]);
  }
  {
    const Handle appels(CreateFileW((dossier + L"appels.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (appels.get() == INVALID_HANDLE_VALUE || !ecrire(appels.get(), ligne + "\n")) return 1;
  }
  if (n > 1) return 0;

  const Handle sortie(CreateFileW((dossier + L"sortie.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  if (sortie.get() == INVALID_HANDLE_VALUE) return 0;
  char tampon[4096];
  DWORD lus = 0;
  while (ReadFile(sortie.get(), tampon, sizeof tampon, &lus, nullptr) && lus > 0)
    if (!ecrire(GetStdHandle(STD_OUTPUT_HANDLE), std::string(tampon, lus))) return 1;
  return 0;
}
