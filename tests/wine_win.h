#pragma once
// Whether the Windows build's tests run under Wine, whose system libraries fall short of
// Windows in a few places that the tests then leave aside (and say so).

#include <windows.h>

namespace ardev::test {

inline bool sousWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace ardev::test
