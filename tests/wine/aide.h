#pragma once
// What the Windows suite's small helper programs share: their arguments, the folder they lie
// in, UTF-8 from UTF-16, handles closed on leaving, and writes that either complete or fail.

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardev::aide {

struct FermerHandle {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
// Compare get() with INVALID_HANDLE_VALUE, which CreateFileW gives on failure.
using Handle = std::unique_ptr<void, FermerHandle>;

// The arguments after the program's own name, as the Windows rule splits its command line;
// none when the line cannot be split.
inline std::optional<std::vector<std::wstring>> arguments() {
  int n = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &n);
  if (args == nullptr) return std::nullopt;
  std::vector<std::wstring> v(args + (n > 0 ? 1 : 0), args + n);
  LocalFree(args);
  return v;
}

// The folder of the running program, with its final backslash; empty when it cannot be read.
inline std::wstring dossierDuProgramme() {
  std::wstring chemin(MAX_PATH, L'\0');
  const DWORD l = GetModuleFileNameW(nullptr, chemin.data(), static_cast<DWORD>(chemin.size()));
  if (l == 0 || l >= chemin.size()) return {};
  chemin.resize(l);
  return chemin.erase(chemin.rfind(L'\\') + 1);
}

inline std::string utf8(std::wstring_view texte) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0, nullptr, nullptr);
  std::string sortie(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), sortie.data(), n, nullptr, nullptr);
  return sortie;
}

// True when every byte was written.
inline bool ecrire(HANDLE h, std::string_view texte) {
  DWORD ecrits = 0;
  return WriteFile(h, texte.data(), static_cast<DWORD>(texte.size()), &ecrits, nullptr) && ecrits == texte.size();
}

}  // namespace ardev::aide
