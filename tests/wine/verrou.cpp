// A helper of the Windows suite: another program holding a file open, as an editor may do with a
// document (share mode 0) or a viewer with "--partage-suppression" (reading and deletion shared).
// Opens the file given as its argument, writes "ouvert" and a line feed on standard output once
// it holds it, then keeps it open until its standard input ends. Status 1, with the system's
// error code on standard error, when the file cannot be opened.

#include <string>

#include "aide.h"

using namespace ardev::aide;

int main() {
  const auto args = arguments();
  const HANDLE erreurs = GetStdHandle(STD_ERROR_HANDLE);
  const bool partage = args && args->size() == 2 && args->front() == L"--partage-suppression";
  if (!args || args->size() != (partage ? 2u : 1u)) {
    ecrire(erreurs, "usage : verrou [--partage-suppression] <fichier>\n");
    return 2;
  }
  const Handle fichier(CreateFileW(args->back().c_str(), partage ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                                   partage ? FILE_SHARE_READ | FILE_SHARE_DELETE : 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (fichier.get() == INVALID_HANDLE_VALUE) {
    ecrire(erreurs, "CreateFileW : " + std::to_string(GetLastError()) + "\n");
    return 1;
  }
  if (!ecrire(GetStdHandle(STD_OUTPUT_HANDLE), "ouvert\n")) return 1;
  char octet;
  DWORD lus = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &octet, 1, &lus, nullptr) && lus > 0) {
  }
  return 0;
}
