// The Win32 platform: the product's real calls. Texts cross the edge as UTF-16 (texte_win.h)
// and only the ...W functions are called. The shell, message-box, COM and drive-letter functions
// are bound by name at their first call, from libraries loaded then from the system folder.

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <objbase.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "plateforme/chemins.h"
#include "commun/horloge.h"
#include "plateforme/ligne_commande.h"
#include "plateforme/plateforme.h"
#include "plateforme/sans_nul.h"
#include "plateforme/texte_win.h"

namespace ardev {

namespace {

// --- Owners of system handles -----------------------------------------------------------------

struct FermerHandle {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
// A kernel handle; INVALID_HANDLE_VALUE is stored as no handle at all.
using Handle = std::unique_ptr<void, FermerHandle>;
Handle garder(HANDLE h) { return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

struct FermerRecherche {
  void operator()(HANDLE h) const { FindClose(h); }
};
using Recherche = std::unique_ptr<void, FermerRecherche>;

struct LibererLocal {
  void operator()(void* p) const { LocalFree(p); }
};

struct LibererAttributs {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST l) const { DeleteProcThreadAttributeList(l); }
};

std::unexpected<Erreur> echecSysteme(DWORD code) { return echoue(messageSysteme(code)); }
std::unexpected<Erreur> echecDernier() { return echecSysteme(GetLastError()); }

std::unexpected<Erreur> echecFichier(std::string_view operation, std::string_view chemin, DWORD code) {
  return echoue(erreurFichier(operation, chemin, messageSysteme(code)));
}

// --- Functions bound by name ------------------------------------------------------------------

// Looks `nom` up in `bibliotheque`, loaded from the system folder for the rest of the process.
// Each caller keeps the result in a function-local static, so the lookup happens once, at the
// first call, and threads calling at once wait for it.
template <class F>
F* lier(const wchar_t* bibliotheque, const char* nom) {
  const HMODULE m = LoadLibraryExW(bibliotheque, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (m == nullptr) return nullptr;
  return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(m, nom)));
}

decltype(&ShellExecuteW) fShellExecute() {
  static const auto f = lier<decltype(ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
  return f;
}
decltype(&ShellExecuteExW) fShellExecuteEx() {
  static const auto f = lier<decltype(ShellExecuteExW)>(L"shell32.dll", "ShellExecuteExW");
  return f;
}
decltype(&SHChangeNotify) fSHChangeNotify() {
  static const auto f = lier<decltype(SHChangeNotify)>(L"shell32.dll", "SHChangeNotify");
  return f;
}
decltype(&CommandLineToArgvW) fCommandLineToArgv() {
  static const auto f = lier<decltype(CommandLineToArgvW)>(L"shell32.dll", "CommandLineToArgvW");
  return f;
}
decltype(&MessageBoxW) fMessageBox() {
  static const auto f = lier<decltype(MessageBoxW)>(L"user32.dll", "MessageBoxW");
  return f;
}
decltype(&GetForegroundWindow) fGetForegroundWindow() {
  static const auto f = lier<decltype(GetForegroundWindow)>(L"user32.dll", "GetForegroundWindow");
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
using GenAleaBCrypt = LONG WINAPI(void* algorithme, PUCHAR tampon, ULONG taille, ULONG drapeaux);
GenAleaBCrypt* fBCryptGenRandom() {
  static const auto f = lier<GenAleaBCrypt>(L"bcrypt.dll", "BCryptGenRandom");
  return f;
}
decltype(&CoInitializeEx) fCoInitializeEx() {
  static const auto f = lier<decltype(CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
  return f;
}
decltype(&CoUninitialize) fCoUninitialize() {
  static const auto f = lier<decltype(CoUninitialize)>(L"ole32.dll", "CoUninitialize");
  return f;
}
using GenAleaRtl = BOOLEAN WINAPI(PVOID tampon, ULONG taille);
GenAleaRtl* fRtlGenRandom() {
  static const auto f = lier<GenAleaRtl>(L"advapi32.dll", "SystemFunction036");
  return f;
}

// --- The shell ------------------------------------------------------------------------------

// COM for the shell's functions on the calling thread, which they need for the extensions they
// may run: a single-threaded apartment while the guard lives, or the thread's own apartment when
// it already has one.
class ComPourLeShell {
 public:
  ComPourLeShell() {
    const auto initialiser = fCoInitializeEx();
    initialise_ = initialiser != nullptr &&
                  SUCCEEDED(initialiser(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  }
  ~ComPourLeShell() {
    if (const auto liberer = fCoUninitialize(); initialise_ && liberer != nullptr) liberer();
  }
  ComPourLeShell(const ComPourLeShell&) = delete;
  ComPourLeShell& operator=(const ComPourLeShell&) = delete;

 private:
  bool initialise_ = false;
};

// The owner of the consent prompt. The prompt comes to the front at once only when its owner
// is the foreground window, and waits flashing in the taskbar otherwise; the program has no
// window of its own (the page is the browser's), so it is owned by the window in front: as a
// rule the page the technician has just clicked in.
HWND proprietaireInvite() {
  const auto f = fGetForegroundWindow();
  return f != nullptr ? f() : nullptr;
}

// Milliseconds from now to `limite`, none when it has passed.
DWORD msAvant(std::chrono::steady_clock::time_point limite) {
  const auto reste = std::chrono::ceil<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
  return reste <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(reste, INFINITE - 1));
}

// What an elevated start shares between the caller and the thread that asks the shell.
struct DemandeAdmin {
  std::mutex mu;
  std::condition_variable cv;
  bool lance = false;  // the twin was started
  bool fini = false;   // and has ended, or the wait for it has

  template <class F>
  void noter(F changer) {
    {
      std::lock_guard v(mu);
      changer();
    }
    cv.notify_all();
  }
  // Whether the twin was started, once it has ended or `limite` has come.
  bool attendre(std::chrono::steady_clock::time_point limite) {
    std::unique_lock v(mu);
    cv.wait_until(v, limite, [&] { return fini; });
    return lance;
  }
};

// --- Texts and paths --------------------------------------------------------------------------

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

bool lettreAscii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A path as file calls take it. Absolute paths go in the "\\?\" form, which lifts the MAX_PATH
// limit that deep copied trees reach; that form is taken literally by the system, so the path
// is cleaned first as the system would have done.
std::optional<std::wstring> cheminSysteme(const std::string& chemin) {
  if (chemin.size() >= 3 && lettreAscii(chemin[0]) && chemin[1] == ':' && (chemin[2] == '\\' || chemin[2] == '/'))
    return u16("\\\\?\\" + nettoyerWindows(chemin));
  if (chemin.size() >= 3 && chemin[0] == '\\' && chemin[1] == '\\' && chemin[2] != '?' && chemin[2] != '.')
    return u16("\\\\?\\UNC\\" + nettoyerWindows(chemin).substr(2));
  return u16(chemin);
}

DWORD attributs(const std::string& chemin) {
  const auto w = cheminSysteme(chemin);
  return w ? GetFileAttributesW(w->c_str()) : INVALID_FILE_ATTRIBUTES;
}

void supprimerRecursif(const std::wstring& chemin) {
  const DWORD a = GetFileAttributesW(chemin.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  // Windows refuses to delete what carries the read-only attribute (files copied from a disc
  // often do). A link's attributes are left alone: they may be its target's.
  if ((a & FILE_ATTRIBUTE_READONLY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
    SetFileAttributesW(chemin.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(chemin.c_str());
    return;
  }
  // A junction or a folder link is removed as itself: what it points at is not ours.
  if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW d;
    Recherche r(FindFirstFileW((chemin + L"\\*").c_str(), &d));
    if (r.get() != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view nom = d.cFileName;
        if (nom != L"." && nom != L"..") supprimerRecursif(chemin + L"\\" + d.cFileName);
      } while (FindNextFileW(r.get(), &d));
    } else {
      (void)r.release();
    }
  }
  RemoveDirectoryW(chemin.c_str());
}

constexpr DWORD kProtections = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Runs `operation` (a Win32 call that reports through GetLastError) on the file at `chemin`
// with its read-only, hidden and system attributes cleared, since Windows will not delete or
// replace a file that carries them; they are put back when the operation fails after all. A
// folder or a link keeps its attributes (a link's may be its target's).
template <class F>
bool sansProtections(const std::wstring& chemin, F operation) {
  const DWORD a = GetFileAttributesW(chemin.c_str());
  const bool levees = a != INVALID_FILE_ATTRIBUTES && (a & kProtections) &&
                      !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                      SetFileAttributesW(chemin.c_str(), (a & ~kProtections) != 0 ? a & ~kProtections
                                                                                   : FILE_ATTRIBUTE_NORMAL);
  if (operation()) return true;
  const DWORD code = GetLastError();
  if (levees) SetFileAttributesW(chemin.c_str(), a);
  SetLastError(code);
  return false;
}

// --- Files ------------------------------------------------------------------------------------

class FichierWin : public Fichier {
 public:
  FichierWin(Handle h, std::string chemin) : h_(std::move(h)), chemin_(std::move(chemin)) {}

  Statut ecrireA(std::int64_t position, std::span<const char> octets) override {
    while (!octets.empty()) {
      // Each write names its own offset: the handle's file pointer is never relied on, so
      // threads writing other ranges of the file at once do not disturb each other.
      OVERLAPPED o{};
      o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(position) & 0xffffffffu);
      o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(position) >> 32);
      const DWORD taille = static_cast<DWORD>(std::min<std::size_t>(octets.size(), 1u << 30));
      DWORD ecrits = 0;
      if (!WriteFile(h_.get(), octets.data(), taille, &ecrits, &o))
        return echecFichier("écriture dans", chemin_, GetLastError());
      if (ecrits == 0) return echecFichier("écriture dans", chemin_, ERROR_WRITE_FAULT);
      octets = octets.subspan(ecrits);
      position += ecrits;
    }
    return {};
  }

  Statut fixerTaille(std::int64_t taille) override {
    // Set through the handle's information rather than its file pointer, which concurrent
    // positioned writes move; the mutex keeps two resizes from interleaving.
    std::lock_guard verrou(mu_);
    FILE_END_OF_FILE_INFO fin{};
    fin.EndOfFile.QuadPart = taille;
    if (!SetFileInformationByHandle(h_.get(), FileEndOfFileInfo, &fin, sizeof fin))
      return echecFichier("redimensionnement de", chemin_, GetLastError());
    return {};
  }

  Statut synchroniser() override {
    if (!FlushFileBuffers(h_.get())) return echecFichier("synchronisation de", chemin_, GetLastError());
    return {};
  }

 private:
  Handle h_;
  std::string chemin_;
  std::mutex mu_;
};

// --- Processes --------------------------------------------------------------------------------

struct Processus {
  Handle processus;
  Handle fil;
};

// The command line of a process: the program and its arguments, each quoted by the rule that
// the started program's CommandLineToArgvW reverses.
std::optional<std::wstring> ligneDe(const std::string& programme, const std::vector<std::string>& args) {
  std::vector<std::string> tout{programme};
  tout.insert(tout.end(), args.begin(), args.end());
  return u16(joindreArguments(tout));
}

class PlateformeWin : public Plateforme {
 public:
  std::optional<std::string> variable(std::string_view nom) override {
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

  std::string dossierProfil() override { return variable("USERPROFILE").value_or(""); }

  std::string dossierTemp() override {
    auto t = lireTexte([](wchar_t* b, DWORD n) { return GetTempPathW(n, b); });
    if (!t) return "";
    // "C:\Temp\" loses its separator; a bare root keeps it, "C:" would name another folder.
    while (t->size() > 3 && (t->back() == L'\\' || t->back() == L'/')) t->pop_back();
    return u8(*t);
  }

  std::optional<std::string> nomOrdinateur() override {
    DWORD n = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
    if (n == 0) return std::nullopt;
    std::wstring nom(n, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, nom.data(), &n)) return std::nullopt;
    nom.resize(n);
    return u8(nom);
  }

  std::optional<std::string> cheminExecutable() override {
    const auto c = cheminExecutableW();
    if (!c) return std::nullopt;
    return u8(*c);
  }

  std::string dossierSysteme() override {
    const auto d = lireTexte([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
    return d ? u8(*d) : "";
  }

  std::vector<std::string> arguments() override {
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

  bool estDossier(const std::string& chemin) override {
    const DWORD a = attributs(chemin);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool estFichier(const std::string& chemin) override {
    const DWORD a = attributs(chemin);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::optional<std::int64_t> tailleFichier(const std::string& chemin) override {
    const auto w = cheminSysteme(chemin);
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!w || !GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &d)) return std::nullopt;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
  }

  Statut creerDossiers(const std::string& chemin) override {
    if (estDossier(chemin)) return {};
    const auto w = cheminSysteme(chemin);
    if (!w) return echecFichier("création du dossier", chemin, ERROR_INVALID_NAME);
    if (CreateDirectoryW(w->c_str(), nullptr)) return {};
    DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
      const std::string dessus = parentWindows(chemin);
      if (dessus != chemin && dessus != ".") {
        if (auto s = creerDossiers(dessus); !s) return s;
        if (CreateDirectoryW(w->c_str(), nullptr)) return {};
        code = GetLastError();
      }
    }
    // Another activity may have made it meanwhile.
    if (estDossier(chemin)) return {};
    return echecFichier("création du dossier", chemin, code);
  }

  Resultat<std::unique_ptr<Fichier>> creerFichier(const std::string& chemin) override {
    const auto w = cheminSysteme(chemin);
    if (!w) return echecFichier("ouverture de", chemin, ERROR_INVALID_NAME);
    // Not shared for writing, so no second writer gets the file while this one holds it; a
    // sharing violation is found before CREATE_ALWAYS empties anything. Shared for deletion,
    // so that a finished ".partiel" file can take its final name while a writer still holds
    // it.
    Handle h = garder(CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return echecFichier("ouverture de", chemin, GetLastError());
    return std::unique_ptr<Fichier>(std::make_unique<FichierWin>(std::move(h), chemin));
  }

  Statut supprimerFichier(const std::string& chemin) override {
    const auto w = cheminSysteme(chemin);
    if (!w) return echecFichier("suppression de", chemin, ERROR_INVALID_NAME);
    // DeleteFileW refuses a folder by itself.
    if (!sansProtections(*w, [&] { return DeleteFileW(w->c_str()) != 0; }))
      return echecFichier("suppression de", chemin, GetLastError());
    return {};
  }

  Statut renommer(const std::string& de, const std::string& vers) override {
    const std::string chemins = de + " en " + vers;
    const auto a = cheminSysteme(de), b = cheminSysteme(vers);
    if (!a || !b) return echecFichier("renommage de", chemins, ERROR_INVALID_NAME);
    // MoveFileExW refuses to put a file in a folder's place.
    if (!sansProtections(*b, [&] { return MoveFileExW(a->c_str(), b->c_str(), MOVEFILE_REPLACE_EXISTING) != 0; }))
      return echecFichier("renommage de", chemins, GetLastError());
    return {};
  }

  void supprimerTout(const std::string& chemin) override {
    if (const auto w = cheminSysteme(chemin)) supprimerRecursif(*w);
  }
  Statut supprimerDans(const std::string& racine, const std::string& rel) override;

  Statut demarrer(const std::string& programme, const std::vector<std::string>& args) override {
    const auto fichier = u16(programme);
    auto ligne = ligneDe(programme, args);
    if (!fichier || !ligne) return echecSysteme(ERROR_INVALID_PARAMETER);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(fichier->c_str(), ligne->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return echecDernier();
    const Processus garde{Handle(pi.hProcess), Handle(pi.hThread)};
    return {};
  }

  Resultat<SortieProcessus> executer(const std::string& programme, const std::vector<std::string>& args) override {
    auto ligne = ligneDe(programme, args);
    if (!ligne) return echecSysteme(ERROR_INVALID_PARAMETER);

    SECURITY_ATTRIBUTES heritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE lecture = nullptr, ecriture = nullptr;
    if (!CreatePipe(&lecture, &ecriture, &heritable, 0)) return echecDernier();
    Handle bout(lecture), sortieEnfant(ecriture);
    SetHandleInformation(bout.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nul = garder(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &heritable, OPEN_EXISTING, 0, nullptr));
    if (!nul) return echecDernier();

    // Only these two handles are handed down: another process started at the same moment must
    // not inherit our pipe, or its end would not come before that process's own end.
    HANDLE transmis[] = {sortieEnfant.get(), nul.get()};
    SIZE_T taille = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &taille);
    std::vector<unsigned char> memoire(taille);
    auto liste = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoire.data());
    if (!InitializeProcThreadAttributeList(liste, 1, 0, &taille)) return echecDernier();
    const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, LibererAttributs> attributsListe(liste);
    if (!UpdateProcThreadAttribute(liste, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, transmis, sizeof transmis, nullptr,
                                   nullptr))
      return echecDernier();

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = sortieEnfant.get();
    si.StartupInfo.hStdError = nul.get();
    si.lpAttributeList = liste;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, ligne->data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &si.StartupInfo, &pi))
      return echecDernier();
    const Processus p{Handle(pi.hProcess), Handle(pi.hThread)};

    // Our copy of the write end goes first, so that the pipe ends with the child; then all of
    // the output before the wait: a child blocked on a full pipe never ends.
    sortieEnfant.reset();
    SortieProcessus sortie;
    char tampon[65536];
    DWORD lus = 0;
    while (ReadFile(bout.get(), tampon, sizeof tampon, &lus, nullptr) && lus > 0) sortie.sortie.append(tampon, lus);
    WaitForSingleObject(p.processus.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(p.processus.get(), &code)) return echecDernier();
    sortie.statut = static_cast<int>(code);
    return sortie;
  }

  Statut ouvrir(const std::string& chemin) override {
    const auto fichier = u16(chemin);
    // A URL has no folder of its own: the shell is given none.
    const bool url = estUrlWeb(chemin);
    const auto dossier = url ? std::optional<std::wstring>() : u16(parentWindows(chemin));
    if (!fichier || (!url && !dossier)) return echecSysteme(ERROR_INVALID_PARAMETER);
    const auto executerShell = fShellExecute();
    if (executerShell == nullptr) return echecSysteme(ERROR_PROC_NOT_FOUND);
    const ComPourLeShell com;
    const HINSTANCE r =
        executerShell(nullptr, L"open", fichier->c_str(), nullptr, dossier ? dossier->c_str() : nullptr, SW_SHOWNORMAL);
    const auto n = reinterpret_cast<std::uintptr_t>(r);
    if (n > 32) return {};
    return echecSysteme(static_cast<DWORD>(n));
  }

  bool enAdmin(const std::vector<std::string>& args, Duree attente) override {
    auto exe = cheminExecutableW();
    auto parametres = u16(joindreArguments(args));
    const auto executerShell = fShellExecuteEx();
    if (!exe || !parametres || executerShell == nullptr) return false;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(attente);
    // The shell call waits for the consent prompt to be answered, which may never happen: it
    // runs on a thread of its own, which keeps what it shares with this call alive when the
    // wait ends first.
    const auto demande = std::make_shared<DemandeAdmin>();
    try {
      std::thread([demande, executerShell, limite, exe = std::move(*exe), parametres = std::move(*parametres)] {
        SHELLEXECUTEINFOW sei{};
        sei.cbSize = sizeof sei;
        sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        sei.hwnd = proprietaireInvite();
        sei.lpVerb = L"runas";
        sei.lpFile = exe.c_str();
        sei.lpParameters = parametres.c_str();
        sei.nShow = SW_HIDE;
        const bool lance = [&] {
          const ComPourLeShell com;
          return executerShell(&sei) != FALSE;
        }();
        const Handle jumeau(sei.hProcess);
        demande->noter([&] { demande->lance = lance; });
        if (jumeau) WaitForSingleObject(jumeau.get(), msAvant(limite));
        demande->noter([&] { demande->fini = true; });
      }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return demande->attendre(limite);
  }

  void alerte(const std::string& message) override {
    const auto boite = fMessageBox();
    if (boite == nullptr) return;
    const auto texte = u16(message);
    boite(nullptr, texte ? texte->c_str() : nullptr, L"ardev.exe", 0x10);
  }

  std::uint32_t lecteursLogiques() override {
    const auto f = fGetLogicalDrives();
    return f != nullptr ? f() : 0;
  }

  Statut definir(const std::string& lettre, const std::string& cible) override {
    const auto l = u16(lettre), c = u16(cible);
    if (!l || !c) return echecSysteme(ERROR_INVALID_PARAMETER);
    const auto f = fDefineDosDevice();
    if (f == nullptr) return echecSysteme(ERROR_PROC_NOT_FOUND);
    if (!f(0, l->c_str(), c->c_str())) return echecDernier();
    return {};
  }

  void retirer(const std::string& lettre, const std::string& cible) override {
    const auto l = u16(lettre), c = u16(cible);
    const auto f = fDefineDosDevice();
    if (l && c && f != nullptr) f(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, l->c_str(), c->c_str());
  }

  void signalerExplorateur(const std::string& lettre, bool ajoute) override {
    const auto racine = u16(lettre + "\\");
    const auto f = fSHChangeNotify();
    if (racine && f != nullptr) f(ajoute ? SHCNE_DRIVEADD : SHCNE_DRIVEREMOVED, SHCNF_PATHW, racine->c_str(), nullptr);
  }

  void aleas(std::span<unsigned char> octets) override {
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

  Instant maintenant() override { return maintenantReel(); }

  void dormir(Duree duree) override { std::this_thread::sleep_for(duree); }

  void terminer(int statut) override { ExitProcess(static_cast<UINT>(statut)); }

 private:
  static std::optional<std::wstring> cheminExecutableW() {
    return lireTexte([](wchar_t* b, DWORD n) {
      const DWORD r = GetModuleFileNameW(nullptr, b, n);
      // A truncated path comes back as the whole buffer: ask for a larger one.
      return r == n ? n : r;
    });
  }
};

}  // namespace

std::unique_ptr<Plateforme> creerPlateforme() {
  // From here on a DLL loaded by name (the delay-loaded WINHTTP.dll and MSWSOCK.dll, those bound
  // by name, what they load in turn) comes from the system folder only. The executable's own
  // folder comes first otherwise, and it is often the downloads folder, where a planted copy
  // would run with the program's rights: the elevated twin's included.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return std::make_unique<PlateformeSansNul>(std::make_unique<PlateformeWin>());
}

namespace {

// Every element below `racine` is looked at, from the top down, before anything is removed: a
// reparse point (symbolic link, junction, mount point) on the way or at the end stops the
// removal. Win32 takes "/" as a separator too, so both separate elements here. The last element
// goes by calls that never follow a link should one take its name meanwhile: RemoveDirectoryW
// removes only an empty folder, DeleteFileW a file, each a link as itself.
Statut PlateformeWin::supprimerDans(const std::string& racine, const std::string& rel) {
  const std::string chemin = rel.empty() ? racine : joindre(racine, rel);
  const auto refus = [&](DWORD code) { return echecFichier("suppression de", chemin, code); };
  DWORD a = INVALID_FILE_ATTRIBUTES;
  for (std::size_t debut = 0;;) {
    std::size_t fin = std::string::npos;
    if (!rel.empty()) {
      fin = rel.find_first_of("\\/", debut);
      const std::string_view element = std::string_view(rel).substr(debut, fin == std::string::npos ? fin : fin - debut);
      if (element.empty() || element == "." || element == "..") return refus(ERROR_INVALID_NAME);
    }
    a = attributs(fin == std::string::npos ? chemin : joindre(racine, std::string_view(rel).substr(0, fin)));
    if (a == INVALID_FILE_ATTRIBUTES) return refus(GetLastError());
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return refus(ERROR_CANT_ACCESS_FILE);
    if (fin == std::string::npos) break;
    debut = fin + 1;
  }
  const auto w = cheminSysteme(chemin);
  if (!w) return refus(ERROR_INVALID_NAME);
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(w->c_str())) return refus(GetLastError());
  } else if (!sansProtections(*w, [&] { return DeleteFileW(w->c_str()) != 0; })) {
    return refus(GetLastError());
  }
  return {};
}

}  // namespace

}  // namespace ardev
