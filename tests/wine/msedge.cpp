// A stand-in for msedge.exe in the Windows suite: writes the arguments it was started with,
// as the Windows rule splits its command line, one per line in UTF-8, to "arguments.txt"
// beside itself, then ends. The file appears whole (written aside, then renamed).

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>

namespace {

struct LibererLocal {
  void operator()(wchar_t** p) const { LocalFree(p); }
};
struct FermerHandle {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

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
  std::string contenu;
  for (int i = 1; i < n; ++i) contenu += utf8(args.get()[i]) + "\n";

  std::wstring dossier(MAX_PATH, L'\0');
  const DWORD l = GetModuleFileNameW(nullptr, dossier.data(), static_cast<DWORD>(dossier.size()));
  if (l == 0 || l >= dossier.size()) return 1;
  dossier.resize(l);
  dossier.erase(dossier.rfind(L'\\') + 1);
  const std::wstring provisoire = dossier + L"arguments.tmp";
  const std::wstring final = dossier + L"arguments.txt";
  {
    const HANDLE h =
        CreateFileW(provisoire.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    const std::unique_ptr<void, FermerHandle> f(h);
    DWORD ecrits = 0;
    if (!WriteFile(f.get(), contenu.data(), static_cast<DWORD>(contenu.size()), &ecrits, nullptr)) return 1;
  }
  return MoveFileExW(provisoire.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
