// The Win32 platform's files and folders: what a path is, folders made without going through a
// link below the program's own, files opened for positioned writes and never through a link,
// where a path really is, removed and renamed, trees removed through handles. Absolute paths
// reach the system in their "\\?\" form.

#include <windows.h>
#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "plateforme/chemins.h"
#include "plateforme/plateforme_win.h"
#include "plateforme/texte_win.h"

namespace ardev {

namespace {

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

// --- Removal through handles -------------------------------------------------------------
// Every entry of a removed tree is opened without following it (a link is opened as itself),
// looked at through that handle, and removed through it; a folder is listed through the handle
// that was looked at, and what it holds is opened relative to that handle, never by a path
// again. So a folder swapped for a junction between two steps is never entered, and what is
// removed is always what was looked at. The walk keeps its folders on a list of its own, not on
// the thread's stack, whatever the depth of the tree.

// The classes of SetFileInformationByHandle and their flags that this SDK declares only for
// later versions of Windows 10.
constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // FileDispositionInfoEx
constexpr auto kRenommageEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);    // FileRenameInfoEx
constexpr DWORD kSuppression = 0x1;                                          // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD kSuppressionPosix = 0x2;                                     // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
constexpr DWORD kSuppressionMalgreLecture = 0x10;  // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
constexpr DWORD kRemplacer = 0x1;                  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRemplacerPosix = 0x2;             // FILE_RENAME_FLAG_POSIX_SEMANTICS
constexpr DWORD kRemplacerMalgreLecture = 0x40;    // FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE

constexpr DWORD kPartageTout = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What removing an entry takes: deleting it, reading and setting its attributes, and, for a
// folder, listing it (for a file that would be reading its data, which whoever holds it open
// may not share).
DWORD accesSuppression(bool dossier) {
  return DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE | (dossier ? FILE_LIST_DIRECTORY : 0);
}

// A path opened for its removal, itself when it is a link.
Handle ouvrirPourSupprimer(const std::wstring& chemin, bool dossier) {
  return garder(CreateFileW(chemin.c_str(), accesSuppression(dossier), kPartageTout, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The entry `nom` of the folder open as `dossier`, opened relative to that handle, itself when
// it is a link.
Handle ouvrirDans(HANDLE dossier, std::wstring_view nom, bool estDossier) {
  static const auto creer = lier<decltype(NtCreateFile)>(L"ntdll.dll", "NtCreateFile");
  if (creer == nullptr || nom.empty() || nom.size() > 32767) return {};
  UNICODE_STRING u;
  u.Length = u.MaximumLength = static_cast<USHORT>(nom.size() * sizeof(wchar_t));
  u.Buffer = const_cast<wchar_t*>(nom.data());
  OBJECT_ATTRIBUTES oa{};
  oa.Length = sizeof oa;
  oa.RootDirectory = dossier;
  oa.ObjectName = &u;
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS s =
      creer(&h, accesSuppression(estDossier), &oa, &io, nullptr, 0, kPartageTout, FILE_OPEN,
            FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return s >= 0 ? Handle(h) : Handle();
}

// What an opened entry is.
struct Nature {
  DWORD attributs = 0;
  DWORD liens = 1;    // its names (hard links), which share its attributes
  bool lien = false;  // a junction or a symbolic link: removed as itself, never entered
  bool dossier() const { return (attributs & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

std::optional<Nature> natureDe(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION i;
  if (!GetFileInformationByHandle(h, &i)) return std::nullopt;
  Nature n{i.dwFileAttributes, i.nNumberOfLinks, false};
  if (i.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Only a name surrogate stands for another place. Other reparse points (the placeholders of
    // a synced folder such as a OneDrive desktop, deduplicated files) are the entry itself. A
    // tag that cannot be read counts as a link.
    FILE_ATTRIBUTE_TAG_INFO t;
    n.lien =
        !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &t, sizeof t) || IsReparseTagNameSurrogate(t.ReparseTag);
  }
  return n;
}

bool fixerAttributs(HANDLE h, DWORD attributs) {
  constexpr DWORD kReglables = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO b{};  // times at zero are left as they are
  b.FileAttributes = (attributs & kReglables) != 0 ? attributs & kReglables : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &b, sizeof b) != 0;
}

// Removes the entry open as `h` (a file, an empty folder, a link as itself); 0, or the system's
// error code.
DWORD supprimerOuvert(HANDLE h, const Nature& n) {
  // Its name goes at once, even while another program holds it with deletion shared, and a
  // read-only attribute is ignored rather than cleared (Windows 10 1809 and later, on NTFS).
  DWORD posix = kSuppression | kSuppressionPosix | kSuppressionMalgreLecture;  // FILE_DISPOSITION_INFO_EX
  if (SetFileInformationByHandle(h, kDispositionEx, &posix, sizeof posix)) return 0;
  // Otherwise its name goes once the last handle to it is closed, and Windows refuses to delete
  // a read-only entry.
  FILE_DISPOSITION_INFO d{TRUE};
  if (SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d)) return 0;
  DWORD code = GetLastError();
  // The attribute is the file's, not its name's: a file with other names (hard links, perhaps
  // outside the tree) keeps it, and stays.
  if (!(n.attributs & FILE_ATTRIBUTE_READONLY) || n.liens > 1) return code;
  if (!fixerAttributs(h, n.attributs & ~FILE_ATTRIBUTE_READONLY)) return code;
  if (SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d)) return 0;
  code = GetLastError();
  fixerAttributs(h, n.attributs);
  return code;
}

// One entry of a listed folder, and whether it was a folder when listed.
struct Entree {
  std::wstring nom;
  bool dossier;
};

// What the folder open as `h` holds, read through that handle.
std::vector<Entree> lister(HANDLE h, std::vector<std::uint64_t>& tampon) {
  std::vector<Entree> entrees;
  const auto taille = static_cast<DWORD>(tampon.size() * sizeof(std::uint64_t));
  while (GetFileInformationByHandleEx(h, FileFullDirectoryInfo, tampon.data(), taille)) {
    const auto* octets = reinterpret_cast<const unsigned char*>(tampon.data());
    for (std::size_t position = 0;;) {
      const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(octets + position);
      const std::wstring_view nom(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (nom != L"." && nom != L"..")
        entrees.push_back({std::wstring(nom), (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
      if (e->NextEntryOffset == 0) break;
      position += e->NextEntryOffset;
    }
  }
  return entrees;
}

// Removes the entry open as `racine` and, for a folder, everything below it, depth first.
void supprimerArbre(Handle racine) {
  // A folder being emptied: its handle, what it is, the entries left to remove.
  struct Niveau {
    Handle h;
    Nature nature;
    std::vector<Entree> restantes;
  };
  std::vector<Niveau> pile;
  std::vector<std::uint64_t> tampon(8192);  // 64 KiB of listing at a time
  // An entry just opened: a folder is entered, anything else (a link to a folder included) is
  // removed as itself.
  const auto prendre = [&](Handle h) {
    if (!h) return;
    const auto n = natureDe(h.get());
    if (!n) return;
    if (!n->dossier() || n->lien) {
      (void)supprimerOuvert(h.get(), *n);
      return;
    }
    auto entrees = lister(h.get(), tampon);
    pile.push_back({std::move(h), *n, std::move(entrees)});
  };
  prendre(std::move(racine));
  while (!pile.empty()) {
    Niveau& haut = pile.back();
    if (haut.restantes.empty()) {
      // Empty, or holding only what resisted (which keeps it).
      (void)supprimerOuvert(haut.h.get(), haut.nature);
      pile.pop_back();
      continue;
    }
    const Entree e = std::move(haut.restantes.back());
    haut.restantes.pop_back();
    prendre(ouvrirDans(haut.h.get(), e.nom, e.dossier));
  }
}

// Moves the file at `de` to `vers` in one step through its handle, replacing a file there even
// while another program holds it with deletion shared (which goes on reading the old bytes) and
// whatever its read-only attribute (FileRenameInfoEx, Windows 10 1809 and later, on NTFS).
bool renommerParHandle(const std::wstring& de, const std::wstring& vers) {
  const Handle h = garder(CreateFileW(de.c_str(), DELETE | SYNCHRONIZE, kPartageTout, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h || vers.size() > 32767) return false;
  // FILE_RENAME_INFO: its flags, no root folder, the destination's length in bytes and the name.
  struct Renommage {
    DWORD drapeaux;
    HANDLE racine;
    DWORD longueur;
    wchar_t nom[1];
  };
  std::vector<std::uint64_t> tampon((offsetof(Renommage, nom) + (vers.size() + 1) * sizeof(wchar_t)) / 8 + 1);
  auto* r = reinterpret_cast<Renommage*>(tampon.data());
  r->drapeaux = kRemplacer | kRemplacerPosix | kRemplacerMalgreLecture;
  r->racine = nullptr;
  r->longueur = static_cast<DWORD>(vers.size() * sizeof(wchar_t));
  std::copy(vers.begin(), vers.end(), r->nom);
  return SetFileInformationByHandle(h.get(), kRenommageEx, r, static_cast<DWORD>(tampon.size() * 8)) != 0;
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

// MoveFileExW onto the file at `vers` with its read-only, hidden and system attributes cleared,
// since the call will not replace a file that carries them; they are put back when it fails
// after all. A folder, a link, or a file with other names (hard links, which share the
// attributes) keeps them.
bool deplacerSansProtections(const std::wstring& de, const std::wstring& vers) {
  std::optional<Nature> n;
  bool levees = false;
  {
    // Closed before the move, which no handle open on the destination would let through.
    const Handle h =
        garder(CreateFileW(vers.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kPartageTout, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h) n = natureDe(h.get());
    levees = n && (n->attributs & kProtections) &&
             !(n->attributs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && n->liens == 1 &&
             fixerAttributs(h.get(), n->attributs & ~kProtections);
  }
  if (MoveFileExW(de.c_str(), vers.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  const DWORD code = GetLastError();
  if (levees) SetFileAttributesW(vers.c_str(), n->attributs);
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
      if (r.starts_with("\\\\?\\UNC\\"))
        r.erase(2, 6);
      else if (r.starts_with("\\\\?\\"))
        r.erase(0, 4);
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
  const Handle h = ouvrirPourSupprimer(*w, false);
  const auto n = h ? natureDe(h.get()) : std::nullopt;
  if (!n) return echecFichier("suppression de", chemin, GetLastError());
  // Never a folder, nor a link to one, as DeleteFileW.
  if (n->dossier()) return echecFichier("suppression de", chemin, ERROR_ACCESS_DENIED);
  if (const DWORD code = supprimerOuvert(h.get(), *n); code != 0) return echecFichier("suppression de", chemin, code);
  return {};
}

Statut PlateformeWin::renommer(const std::string& de, const std::string& vers) {
  const std::string chemins = de + " en " + vers;
  const auto a = cheminSysteme(de), b = cheminSysteme(vers);
  if (!a || !b) return echecFichier("renommage de", chemins, ERROR_INVALID_NAME);
  // Either refuses to put a file in a folder's place. Never the destination removed first: were
  // the move to fail then, the old file would be lost.
  if (!renommerParHandle(*a, *b) && !deplacerSansProtections(*a, *b))
    return echecFichier("renommage de", chemins, GetLastError());
  return {};
}

void PlateformeWin::supprimerTout(const std::string& chemin) {
  const auto w = cheminSysteme(chemin);
  if (!w) return;
  // Of a link, its own attributes: its target's kind does not matter.
  const DWORD a = GetFileAttributesW(w->c_str());
  if (a != INVALID_FILE_ATTRIBUTES) supprimerArbre(ouvrirPourSupprimer(*w, (a & FILE_ATTRIBUTE_DIRECTORY) != 0));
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
      const std::string_view element =
          std::string_view(rel).substr(debut, fin == std::string::npos ? fin : fin - debut);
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
  } else {
    // Removed through a handle on what was opened as itself: a link that took the name
    // meanwhile stays, and a read-only file with other names keeps its attribute.
    const Handle h = ouvrirPourSupprimer(*w, false);
    const auto n = h ? natureDe(h.get()) : std::nullopt;
    if (!n) return refus(GetLastError());
    if (n->lien || n->dossier()) return refus(ERROR_CANT_ACCESS_FILE);
    if (const DWORD code = supprimerOuvert(h.get(), *n); code != 0) return refus(code);
  }
  return {};
}

}  // namespace ardev
