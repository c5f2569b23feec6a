// A helper of the Windows suite: a DLL planted beside the program under the name of a system
// DLL (WINHTTP.dll, MSWSOCK.dll, bcrypt.dll), as a downloads folder may hold one. Loaded, it
// leaves a file named after itself with ".charge" appended ("WINHTTP.dll.charge") and exports
// nothing, so that a program importing it could not even start.

#include <windows.h>

#include <string>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD raison, LPVOID) {
  if (raison != DLL_PROCESS_ATTACH) return TRUE;
  std::wstring chemin(MAX_PATH, L'\0');
  const DWORD n = GetModuleFileNameW(module, chemin.data(), static_cast<DWORD>(chemin.size()));
  if (n == 0 || n >= chemin.size()) return TRUE;
  chemin.resize(n);
  const HANDLE h = CreateFileW((chemin + L".charge").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return TRUE;
}
