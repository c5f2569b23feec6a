// A helper of the Windows suite: another program holding a file open without sharing it, as an
// editor may do with a document. Opens the file given as its argument with share mode 0, writes
// "ouvert" and a line feed on standard output once it holds it, then keeps it open until its
// standard input ends. Status 1, with the system's error code on standard error, when the file
// cannot be opened.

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

bool ecrire(DWORD flux, const std::string& texte) {
  DWORD ecrits = 0;
  return WriteFile(GetStdHandle(flux), texte.data(), static_cast<DWORD>(texte.size()), &ecrits, nullptr) &&
         ecrits == texte.size();
}

}  // namespace

int main() {
  int n = 0;
  const std::unique_ptr<wchar_t*, LibererLocal> args(CommandLineToArgvW(GetCommandLineW(), &n));
  if (!args || n != 2) {
    ecrire(STD_ERROR_HANDLE, "usage : verrou <fichier>\n");
    return 2;
  }
  const HANDLE h = CreateFileW(args.get()[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ecrire(STD_ERROR_HANDLE, "CreateFileW : " + std::to_string(GetLastError()) + "\n");
    return 1;
  }
  const std::unique_ptr<void, FermerHandle> fichier(h);
  if (!ecrire(STD_OUTPUT_HANDLE, "ouvert\n")) return 1;
  char octet;
  DWORD lus = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &octet, 1, &lus, nullptr) && lus > 0) {
  }
  return 0;
}
