// The Win32 platform's files and folders: what a path is, folders made without going through a
// link below the program's own, files opened for positioned writes and never through a link,
// where a path really is, removed and renamed, trees removed. Absolute paths reach the system in
// their "\\?\" form.

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "plateforme/chemins.h"
#include "plateforme/plateforme_win.h"
#include "plateforme/texte_win.h"

namespace ardev {

namespace {

struct FermerRecherche {
  void operator()(HANDLE h) const { FindClose(h); }
};
using Recherche = std::unique_ptr<void, FermerRecherche>;

std::unexpected<Erreur> echecFichier(std::string_view operation, std::string_view chemin, DWORD code) {
  return echoue(erreurFichier(operation, chemin, messageSysteme(code)));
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

// Whether what stands at `w`, opened as itself with the information `n`, is a symbolic link, a junction, or another
// reparse point that sends the name elsewhere. OneDrive keeps its files and folders as reparse
// points too, but of kinds that name nothing else: those are plain files and folders here. A
// reparse point whose kind cannot be read counts as a link: Wine shows a Unix link to a folder
// only in the path's attributes, without a kind.
bool estLien(const std::wstring& w, const FILE_ATTRIBUTE_TAG_INFO& n) {
  const DWORD a = GetFileAttributesW(w.c_str());
  const bool reparse = (n.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                       (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT));
  return reparse && (IsReparseTagNameSurrogate(n.ReparseTag) || n.ReparseTag == 0);
}

// The SID of this process's user, and the default owner of what it creates (the Administrators
// group for an elevated member of it): a folder owned by either is the user's own.
bool aNotreProprietaire(HANDLE dossier) {
  PSID proprietaire = nullptr;
  PSECURITY_DESCRIPTOR descripteur = nullptr;
  if (GetSecurityInfo(dossier, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &proprietaire, nullptr, nullptr, nullptr,
                      &descripteur) != ERROR_SUCCESS)
    return false;
  bool nous = false;
  HANDLE jeton = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &jeton)) {
    for (const TOKEN_INFORMATION_CLASS classe : {TokenUser, TokenOwner}) {
      DWORD taille = 0;
      GetTokenInformation(jeton, classe, nullptr, 0, &taille);
      std::vector<unsigned char> info(taille);
      if (taille == 0 || !GetTokenInformation(jeton, classe, info.data(), taille, &taille)) continue;
      const PSID sid = classe == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                           : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
      nous = nous || EqualSid(sid, proprietaire);
    }
    CloseHandle(jeton);
  }
  LocalFree(descripteur);
  return nous;
}

// One level of `creerDossiers`: made when missing, then opened as itself and found to be a real
// folder and no link; the first level, the program's own folder, must also be the user's.
Statut creerNiveau(const std::string& niveau, bool racine) {
  const auto w = cheminSysteme(niveau);
  if (!w) return echecFichier("création du dossier", niveau, ERROR_INVALID_NAME);
  const DWORD creation = CreateDirectoryW(w->c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
  const Handle h = garder(CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  FILE_ATTRIBUTE_TAG_INFO n{};
  if (!h || !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &n, sizeof n)) {
    const DWORD code = GetLastError();
    const bool creationRefusee = creation != ERROR_SUCCESS && creation != ERROR_ALREADY_EXISTS;
    return echecFichier("création du dossier", niveau, creationRefusee ? creation : code);
  }
  if (estLien(*w, n)) return echoue(erreurLien("création du dossier", niveau));
  if (!(n.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return echecFichier("création du dossier", niveau, creation != ERROR_SUCCESS ? creation : ERROR_DIRECTORY);
  if (racine && !aNotreProprietaire(h.get())) return echoue(erreurDossierEtranger(niveau));
  return {};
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

}  // namespace

bool PlateformeWin::estDossier(const std::string& chemin) {
  const DWORD a = attributs(chemin);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool PlateformeWin::estFichier(const std::string& chemin) {
  const DWORD a = attributs(chemin);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::int64_t> PlateformeWin::tailleFichier(const std::string& chemin) {
  const auto w = cheminSysteme(chemin);
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!w || !GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &d)) return std::nullopt;
  if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
}

// Above the folder of the program's own, each missing folder from the top down through the
// path as the system reads it, links included. From that folder down, each level is made and
// then opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) to see what stands there.
Statut PlateformeWin::creerDossiers(const std::string& chemin, const std::string& racine) {
  const std::string bas = nettoyerWindows(chemin), haut = nettoyerWindows(racine);
  if (!contenuDans(bas, haut)) return echoue(erreurFichier("création du dossier", bas, "hors de " + haut));
  std::vector<std::string> dessus;
  for (std::string n = parentWindows(haut); n != haut && !estDossier(n); n = parentWindows(n)) {
    if (!dessus.empty() && dessus.back() == n) break;  // a volume or "." is its own parent
    dessus.push_back(n);
  }
  for (auto it = dessus.rbegin(); it != dessus.rend(); ++it)
    if (const auto w = cheminSysteme(*it)) CreateDirectoryW(w->c_str(), nullptr);

  std::string niveau = haut;
  std::string_view reste = std::string_view(bas).substr(haut.size());
  for (bool premier = true;; premier = false) {
    if (auto s = creerNiveau(niveau, premier); !s) return s;
    if (!reste.empty() && reste.front() == '\\') reste.remove_prefix(1);
    if (reste.empty()) return {};
    const std::string_view nom = reste.substr(0, reste.find('\\'));
    reste.remove_prefix(nom.size());
    niveau = joindre(niveau, nom);
  }
}

Resultat<std::unique_ptr<Fichier>> PlateformeWin::creerFichier(const std::string& chemin) {
  const auto w = cheminSysteme(chemin);
  if (!w) return echecFichier("ouverture de", chemin, ERROR_INVALID_NAME);
  // Not shared for writing, so no second writer gets the file while this one holds it; a
  // sharing violation is found before anything is emptied. Shared for deletion, so that a
  // finished ".partiel" file can take its final name while a writer still holds it. Opened as
  // itself, never through a link planted under the temporary name, and emptied only once it is
  // known to be a plain file.
  const auto ouvrir = [&](DWORD disposition, DWORD drapeaux) {
    return garder(CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL | drapeaux, nullptr));
  };
  Handle h = ouvrir(OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!h) return echecFichier("ouverture de", chemin, GetLastError());
  FILE_ATTRIBUTE_TAG_INFO n{};
  BY_HANDLE_FILE_INFORMATION i{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &n, sizeof n) ||
      !GetFileInformationByHandle(h.get(), &i))
    return echecFichier("ouverture de", chemin, GetLastError());
  // A second name of an outside file would make it emptied and written just the same.
  if (estLien(*w, n) || i.nNumberOfLinks > 1) return echoue(erreurLien("ouverture de", chemin));
  if (n.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A reparse point that is no link, such as a file that OneDrive keeps in the cloud: taken
    // through its owner's driver, as any program would (once this handle, which shares no
    // writing, is let go).
    h.reset();
    h = ouvrir(CREATE_ALWAYS, 0);
    if (!h) return echecFichier("ouverture de", chemin, GetLastError());
  }
  FILE_END_OF_FILE_INFO vide{};
  if (!SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &vide, sizeof vide))
    return echecFichier("ouverture de", chemin, GetLastError());
  return std::unique_ptr<Fichier>(std::make_unique<FichierWin>(std::move(h), chemin));
}

Resultat<std::string> PlateformeWin::cheminReel(const std::string& chemin) {
  std::string existant = nettoyerWindows(chemin), manquant;
  for (;;) {
    const auto w = cheminSysteme(existant);
    if (!w) return echecFichier("résolution de", chemin, ERROR_INVALID_NAME);
    const Handle h = garder(CreateFileW(w->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h) {
      std::wstring reel(MAX_PATH, L'\0');
      for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h.get(), reel.data(), static_cast<DWORD>(reel.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return echecFichier("résolution de", chemin, GetLastError());
        const bool tenu = n < reel.size();
        reel.resize(tenu ? n : n + 1);
        if (tenu) break;
      }
      std::string r = u8(reel);
      // "\\?\UNC\server\share" is "\\server\share", "\\?\C:\x" is "C:\x".
      if (r.starts_with("\\\\?\\UNC\\")) r.erase(2, 6);
      else if (r.starts_with("\\\\?\\")) r.erase(0, 4);
      return manquant.empty() ? r : joindre(r, manquant);
    }
    const DWORD code = GetLastError();
    const std::string dessus = parentWindows(existant);
    if ((code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) || dessus == existant)
      return echecFichier("résolution de", chemin, code);
    std::string_view nom = std::string_view(existant).substr(dessus.size());
    while (!nom.empty() && nom.front() == '\\') nom.remove_prefix(1);
    manquant = manquant.empty() ? std::string(nom) : joindre(nom, manquant);
    existant = dessus;
  }
}

Statut PlateformeWin::supprimerFichier(const std::string& chemin) {
  const auto w = cheminSysteme(chemin);
  if (!w) return echecFichier("suppression de", chemin, ERROR_INVALID_NAME);
  // DeleteFileW refuses a folder by itself.
  if (!sansProtections(*w, [&] { return DeleteFileW(w->c_str()) != 0; }))
    return echecFichier("suppression de", chemin, GetLastError());
  return {};
}

Statut PlateformeWin::renommer(const std::string& de, const std::string& vers) {
  const std::string chemins = de + " en " + vers;
  const auto a = cheminSysteme(de), b = cheminSysteme(vers);
  if (!a || !b) return echecFichier("renommage de", chemins, ERROR_INVALID_NAME);
  // MoveFileExW refuses to put a file in a folder's place.
  if (!sansProtections(*b, [&] { return MoveFileExW(a->c_str(), b->c_str(), MOVEFILE_REPLACE_EXISTING) != 0; }))
    return echecFichier("renommage de", chemins, GetLastError());
  return {};
}

void PlateformeWin::supprimerTout(const std::string& chemin) {
  if (const auto w = cheminSysteme(chemin)) supprimerRecursif(*w);
}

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

}  // namespace ardev
