#include "plateforme/texte_win.h"

#include <windows.h>

#include <memory>

namespace ardev {

std::optional<std::wstring> u16(std::string_view texte) {
  if (texte.find('\0') != std::string_view::npos) return std::nullopt;
  if (texte.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0);
  std::wstring sortie(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), sortie.data(), n);
  return sortie;
}

std::string u8(std::wstring_view texte) {
  if (texte.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0, nullptr, nullptr);
  std::string sortie(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), sortie.data(), n, nullptr, nullptr);
  return sortie;
}

namespace {

struct LibererLocal {
  void operator()(wchar_t* p) const { LocalFree(p); }
};

std::optional<std::string> formater(DWORD code, DWORD langue) {
  // WinHTTP's codes live in its own module's message table, not in the system's.
  const HMODULE winhttp = (code >= 12000 && code < 13000) ? GetModuleHandleW(L"winhttp.dll") : nullptr;
  const DWORD drapeaux = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                         (winhttp != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  wchar_t* brut = nullptr;
  const DWORD n = FormatMessageW(drapeaux, winhttp, code, langue, reinterpret_cast<wchar_t*>(&brut), 0, nullptr);
  const std::unique_ptr<wchar_t, LibererLocal> tampon(brut);
  if (n == 0 || brut == nullptr) return std::nullopt;
  std::wstring_view texte(brut, n);
  while (!texte.empty() && (texte.back() == L'\r' || texte.back() == L'\n')) texte.remove_suffix(1);
  if (texte.empty()) return std::nullopt;
  return u8(texte);
}

}  // namespace

std::string messageSysteme(unsigned long code) {
  if (auto m = formater(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))) return *m;
  if (auto m = formater(code, 0)) return *m;
  return "winapi error #" + std::to_string(code);
}

}  // namespace ardev
