// The Win32 platform's drive letters: the letters in use, a letter mapped to a folder or that
// mapping removed (DefineDosDeviceW), and Explorer told of either.

#include <windows.h>
#include <shlobj.h>

#include "plateforme/plateforme_win.h"
#include "plateforme/texte_win.h"

namespace ardev {

namespace {

decltype(&SHChangeNotify) fSHChangeNotify() {
  static const auto f = lier<decltype(SHChangeNotify)>(L"shell32.dll", "SHChangeNotify");
  return f;
}
decltype(&DefineDosDeviceW) fDefineDosDevice() {
  static const auto f = lier<decltype(DefineDosDeviceW)>(L"kernel32.dll", "DefineDosDeviceW");
  return f;
}
decltype(&GetLogicalDrives) fGetLogicalDrives() {
  static const auto f = lier<decltype(GetLogicalDrives)>(L"kernel32.dll", "GetLogicalDrives");
  return f;
}

}  // namespace

std::uint32_t PlateformeWin::lecteursLogiques() {
  const auto f = fGetLogicalDrives();
  return f != nullptr ? f() : 0;
}

Statut PlateformeWin::definir(const std::string& lettre, const std::string& cible) {
  const auto l = u16(lettre), c = u16(cible);
  if (!l || !c) return echecSysteme(ERROR_INVALID_PARAMETER);
  const auto f = fDefineDosDevice();
  if (f == nullptr) return echecSysteme(ERROR_PROC_NOT_FOUND);
  if (!f(0, l->c_str(), c->c_str())) return echecDernier();
  return {};
}

void PlateformeWin::retirer(const std::string& lettre, const std::string& cible) {
  const auto l = u16(lettre), c = u16(cible);
  const auto f = fDefineDosDevice();
  if (l && c && f != nullptr) f(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, l->c_str(), c->c_str());
}

void PlateformeWin::signalerExplorateur(const std::string& lettre, bool ajoute) {
  const auto racine = u16(lettre + "\\");
  const auto f = fSHChangeNotify();
  if (racine && f != nullptr) f(ajoute ? SHCNE_DRIVEADD : SHCNE_DRIVEREMOVED, SHCNF_PATHW, racine->c_str(), nullptr);
}

}  // namespace ardev
