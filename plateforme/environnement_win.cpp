// The Win32 platform's environment and well-known folders: environment variables, the
// profile, temporary and system folders, the computer's name, the executable's path and the
// process's arguments.

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "plateforme/plateforme_win.h"
#include "plateforme/texte_win.h"

namespace ardev {

namespace {

struct LibererLocal {
  void operator()(void* p) const { LocalFree(p); }
};

decltype(&CommandLineToArgvW) fCommandLineToArgv() {
  static const auto f = lier<decltype(CommandLineToArgvW)>(L"shell32.dll", "CommandLineToArgvW");
  return f;
}

// A text the system returns through a buffer of our own: `remplir(tampon, taille)` gives the
// length written, or the size needed when the buffer is too small (the two Win32 habits, told
// apart by comparing with the size offered), or 0 on failure.
template <class F>
std::optional<std::wstring> lireTexte(F remplir) {
  std::wstring tampon(MAX_PATH, L'\0');
  for (int essai = 0; essai < 8; ++essai) {
    const DWORD n = remplir(tampon.data(), static_cast<DWORD>(tampon.size()));
    if (n == 0) return std::nullopt;
    if (n < tampon.size()) {
      tampon.resize(n);
      return tampon;
    }
    tampon.resize(std::max<std::size_t>(n + 1, tampon.size() * 2));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PlateformeWin::variable(std::string_view nom) {
  const auto n = u16(nom);
  if (!n || n->empty()) return std::nullopt;
  bool absente = false;
  const auto v = lireTexte([&](wchar_t* t, DWORD taille) {
    SetLastError(ERROR_SUCCESS);
    const DWORD r = GetEnvironmentVariableW(n->c_str(), t, taille);
    // 0 is both "not set" and "set to an empty text"; only the last error tells them apart.
    if (r == 0) absente = GetLastError() == ERROR_ENVVAR_NOT_FOUND;
    return r;
  });
  if (v) return u8(*v);
  if (absente) return std::nullopt;
  return std::string();
}

std::string PlateformeWin::dossierProfil() { return variable("USERPROFILE").value_or(""); }

std::string PlateformeWin::dossierTemp() {
  auto t = lireTexte([](wchar_t* b, DWORD n) { return GetTempPathW(n, b); });
  if (!t) return "";
  // "C:\Temp\" loses its separator; a bare root keeps it, "C:" would name another folder.
  while (t->size() > 3 && (t->back() == L'\\' || t->back() == L'/')) t->pop_back();
  return u8(*t);
}

std::optional<std::string> PlateformeWin::nomOrdinateur() {
  DWORD n = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  if (n == 0) return std::nullopt;
  std::wstring nom(n, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, nom.data(), &n)) return std::nullopt;
  nom.resize(n);
  return u8(nom);
}

std::optional<std::string> PlateformeWin::cheminExecutable() {
  const auto c = cheminExecutableW();
  if (!c) return std::nullopt;
  return u8(*c);
}

std::string PlateformeWin::dossierSysteme() {
  const auto d = lireTexte([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
  return d ? u8(*d) : "";
}

std::vector<std::string> PlateformeWin::arguments() {
  const auto decouper = fCommandLineToArgv();
  if (decouper == nullptr) return {};
  int n = 0;
  wchar_t** brut = decouper(GetCommandLineW(), &n);
  const std::unique_ptr<void, LibererLocal> tableau(brut);
  if (brut == nullptr) return {};
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(u8(brut[i]));
  return args;
}

std::optional<std::wstring> PlateformeWin::cheminExecutableW() {
  return lireTexte([](wchar_t* b, DWORD n) {
    const DWORD r = GetModuleFileNameW(nullptr, b, n);
    // A truncated path comes back as the whole buffer: ask for a larger one.
    return r == n ? n : r;
  });
}

}  // namespace ardev
