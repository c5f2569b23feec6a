// The Win32 platform's processes and shell: programs started or run for their output, paths
// and URLs opened by the shell, the elevated twin, the message box.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "plateforme/chemins.h"
#include "plateforme/ligne_commande.h"
#include "plateforme/plateforme_win.h"
#include "plateforme/texte_win.h"

namespace ardev {

namespace {

struct LibererAttributs {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST l) const { DeleteProcThreadAttributeList(l); }
};

decltype(&ShellExecuteW) fShellExecute() {
  static const auto f = lier<decltype(ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
  return f;
}
decltype(&ShellExecuteExW) fShellExecuteEx() {
  static const auto f = lier<decltype(ShellExecuteExW)>(L"shell32.dll", "ShellExecuteExW");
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
decltype(&CoInitializeEx) fCoInitializeEx() {
  static const auto f = lier<decltype(CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
  return f;
}
decltype(&CoUninitialize) fCoUninitialize() {
  static const auto f = lier<decltype(CoUninitialize)>(L"ole32.dll", "CoUninitialize");
  return f;
}

// COM for the shell's functions on the calling thread, which they need for the extensions they
// may run: a single-threaded apartment while the guard lives, or the thread's own apartment when
// it already has one.
class ComPourLeShell {
 public:
  ComPourLeShell() {
    const auto initialiser = fCoInitializeEx();
    initialise_ =
        initialiser != nullptr && SUCCEEDED(initialiser(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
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

}  // namespace

Statut PlateformeWin::demarrer(const std::string& programme, const std::vector<std::string>& args) {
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

Resultat<SortieProcessus> PlateformeWin::executer(const std::string& programme, const std::vector<std::string>& args) {
  auto ligne = ligneDe(programme, args);
  if (!ligne) return echecSysteme(ERROR_INVALID_PARAMETER);

  SECURITY_ATTRIBUTES heritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE lecture = nullptr, ecriture = nullptr;
  if (!CreatePipe(&lecture, &ecriture, &heritable, 0)) return echecDernier();
  Handle bout(lecture), sortieEnfant(ecriture);
  SetHandleInformation(bout.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul = garder(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &heritable,
                                  OPEN_EXISTING, 0, nullptr));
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

Statut PlateformeWin::ouvrir(const std::string& chemin) {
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

bool PlateformeWin::enAdmin(const std::vector<std::string>& args, Duree attente) {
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

void PlateformeWin::alerte(const std::string& message) {
  const auto boite = fMessageBox();
  if (boite == nullptr) return;
  const auto texte = u16(message);
  boite(nullptr, texte ? texte->c_str() : nullptr, L"ardev.exe", 0x10);
}

}  // namespace ardev
