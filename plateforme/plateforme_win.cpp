// The Win32 platform: the product's real calls. Texts cross the edge as UTF-16 (texte_win.h)
// and only the ...W functions are called. The shell, message-box, COM and drive-letter functions
// are bound by name at their first call, from libraries loaded then from the system folder.
// Here: what the platform's other files share (plateforme_win.h), random bytes, time, the
// end of the process and `creerPlateforme`.

#include "plateforme/plateforme_win.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "commun/horloge.h"
#include "plateforme/sans_nul.h"
#include "plateforme/texte_win.h"

namespace ardev {

void FermerHandle::operator()(void* h) const { CloseHandle(h); }

Handle garder(void* h) { return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

std::unexpected<Erreur> echecSysteme(unsigned long code) { return echoue(messageSysteme(code)); }
std::unexpected<Erreur> echecDernier() { return echecSysteme(GetLastError()); }

void* adresseSysteme(const wchar_t* bibliotheque, const char* nom) {
  const HMODULE m = LoadLibraryExW(bibliotheque, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (m == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(m, nom));
}

namespace {

using GenAleaBCrypt = LONG WINAPI(void* algorithme, PUCHAR tampon, ULONG taille, ULONG drapeaux);
GenAleaBCrypt* fBCryptGenRandom() {
  static const auto f = lier<GenAleaBCrypt>(L"bcrypt.dll", "BCryptGenRandom");
  return f;
}
using GenAleaRtl = BOOLEAN WINAPI(PVOID tampon, ULONG taille);
GenAleaRtl* fRtlGenRandom() {
  static const auto f = lier<GenAleaRtl>(L"advapi32.dll", "SystemFunction036");
  return f;
}

}  // namespace

void PlateformeWin::aleas(std::span<unsigned char> octets) {
  while (!octets.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(octets.size(), 1u << 30));
    constexpr ULONG kGenerateurSysteme = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG
    const auto bcrypt = fBCryptGenRandom();
    const auto rtl = fRtlGenRandom();
    const bool fait = (bcrypt != nullptr && bcrypt(nullptr, octets.data(), n, kGenerateurSysteme) >= 0) ||
                      (rtl != nullptr && rtl(octets.data(), n));
    // Predictable bytes would make guessable URL prefixes: better no program at all.
    if (!fait) std::abort();
    octets = octets.subspan(n);
  }
}

Instant PlateformeWin::maintenant() { return maintenantReel(); }

void PlateformeWin::dormir(Duree duree) { std::this_thread::sleep_for(duree); }

void PlateformeWin::terminer(int statut) { ExitProcess(static_cast<UINT>(statut)); }

std::unique_ptr<Plateforme> creerPlateforme() {
  // From here on a DLL loaded by name (the delay-loaded WINHTTP.dll and MSWSOCK.dll, those bound
  // by name, what they load in turn) comes from the system folder only. The executable's own
  // folder comes first otherwise, and it is often the downloads folder, where a planted copy
  // would run with the program's rights: the elevated twin's included.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return std::make_unique<PlateformeSansNul>(std::make_unique<PlateformeWin>());
}

}  // namespace ardev
