#pragma once
// The one seam between the toolbox and the operating system. Everything Windows provides
// (environment, folders, processes, the shell, message boxes, drive letters, files, random
// bytes, clocks, the end of the process) is reached through `Plateforme`. The build picks one
// implementation: Win32 (the product) or a POSIX stand-in so that every feature runs on Linux,
// each in one file per role, read in parallel: plateforme_win.cpp / plateforme_posix.cpp (what
// the others share, random bytes, time, the end), environnement_*, fichiers_*, processus_*
// (and the shell), lecteurs_* (drive letters). Tests pass a fake of their own (tests/faux.h).
//
// Paths are UTF-8 texts; they use "\" on Windows and "/" on POSIX (see chemins.h). No method
// ever takes a lock of the program's, and all of them may be called from any thread at once.
// A text holding a NUL byte never reaches the system: `creerPlateforme` puts every platform
// behind the guard of sans_nul.h.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreur.h"
#include "commun/temps.h"

namespace ardev {

// An open file for positioned writes. Never uses a shared file offset, so several threads may
// write different ranges of one file at once. Destroying it closes the file. Errors read as
// file errors do (`erreurFichier`: the operation, the file's path, the system's message).
class Fichier {
 public:
  virtual ~Fichier() = default;
  // Writes all of `octets` at `position`.
  virtual Statut ecrireA(std::int64_t position, std::span<const char> octets) = 0;
  // Sets the file's length (extends with zeros or cuts).
  virtual Statut fixerTaille(std::int64_t taille) = 0;
  // Forces what was written to stable storage (FlushFileBuffers; fsync).
  virtual Statut synchroniser() = 0;
};

// What a finished process left behind.
struct SortieProcessus {
  int statut = 0;      // exit status
  std::string sortie;  // everything it wrote on standard output
};

// The identity of every refusal of a link by `creerDossiers` and `creerFichier` (`Erreur::est`):
// such an error concerns the one path it names, and the copy job fails that file only.
const Erreur& errLienRefuse();
// The refusal itself: "<operation> <chemin> : lien refusé", which `est` errLienRefuse.
Erreur erreurLien(std::string_view operation, std::string_view chemin);
// The refusal of a folder of the program's own that another user owns: "création du dossier
// <chemin> : dossier d'un autre utilisateur, refusé".
Erreur erreurDossierEtranger(std::string_view chemin);

class Plateforme {
 public:
  virtual ~Plateforme() = default;

  // --- Environment and well-known folders -------------------------------------------------
  // The value of an environment variable, or nothing when it is not set.
  virtual std::optional<std::string> variable(std::string_view nom) = 0;
  // The user's profile folder (USERPROFILE; HOME on POSIX); empty when the system gives none.
  virtual std::string dossierProfil() = 0;
  // The system's temporary folder (GetTempPathW without its trailing separator; TMPDIR or /tmp).
  virtual std::string dossierTemp() = 0;
  // The computer's DNS host name, or nothing when it cannot be read.
  virtual std::optional<std::string> nomOrdinateur() = 0;
  // Full path of the running executable, or nothing when it cannot be had.
  virtual std::optional<std::string> cheminExecutable() = 0;
  // The folder of the system's own programs and libraries (GetSystemDirectoryW, such as
  // "C:\Windows\system32"): a system program is run by its full path there, never looked for
  // beside the executable or along the search path. "/usr/bin" on POSIX, whose "subst.exe" the
  // stand-in emulates.
  virtual std::string dossierSysteme() = 0;
  // The process's arguments, the program's own path not counted.
  virtual std::vector<std::string> arguments() = 0;

  // --- Files and folders ------------------------------------------------------------------
  // Errors of the operations that change files and folders are file errors (`erreurFichier`):
  // the operation, the path and the system's message.
  virtual bool estDossier(const std::string& chemin) = 0;
  virtual bool estFichier(const std::string& chemin) = 0;
  // Size of a regular file, or nothing when it does not exist or is not a file.
  virtual std::optional<std::int64_t> tailleFichier(const std::string& chemin) = 0;
  // Creates the folder `chemin`, which is `racine` or lies below it, and every missing folder
  // on the way; success when each is a real folder afterwards. `racine` is a folder of the
  // program's own (the download folder, the drive letters' links): what stands above it is made
  // as needed and may be reached through links (a desktop moved elsewhere), but `racine` is made
  // for its owner only (0700 on POSIX, its permissions narrowed to that when wider) and refused
  // when another user owns it (`erreurDossierEtranger`), and from `racine` down no link is ever
  // followed: a symbolic link, junction or other name-redirecting reparse point met at any level
  // fails the call with "création du dossier <that level> : lien refusé" (`erreurLien`). Other
  // failures name the level that failed. The folders below `racine` get permission bits 0755
  // before the umask. Each level is made and checked in turn, never by recursion, so a tree of
  // any depth costs no stack.
  virtual Statut creerDossiers(const std::string& chemin, const std::string& racine) = 0;
  // Opens a file for reading and writing, creating it when missing (permission bits 0666 before
  // the umask on POSIX) and emptying it when present. The file is held exclusively while open:
  // another creerFichier of the same path fails until the first is closed, and a refused open
  // leaves the file as it was. Other programs may still read it, and rename or remove it
  // (Windows: shared for reading and deletion only; POSIX: an flock taken before emptying).
  // A link at `chemin` is never followed nor emptied: a symbolic link, a name-redirecting reparse
  // point or a file with other hard links fails with "ouverture de <chemin> : lien refusé"
  // (`errLienRefuse`), as does anything that is not a plain file (a pipe, a device); the folders
  // above are the caller's, made by `creerDossiers`.
  virtual Resultat<std::unique_ptr<Fichier>> creerFichier(const std::string& chemin) = 0;
  // Where `chemin` really is: its existing part with every link, junction and mount point
  // followed (realpath; GetFinalPathNameByHandleW), then the missing elements after it as
  // written, the whole cleaned by this build's rule. When it cannot be had (a loop of links, a
  // folder that cannot be crossed), the file error "résolution de <chemin> : <the system's
  // message>". Compared with the real location of a folder, tells whether a path truly lies in
  // it; the caller then acts on the real location, which is what was checked.
  virtual Resultat<std::string> cheminReel(const std::string& chemin) = 0;
  // Removes one file, or a link as itself; never a folder (a folder at that path stays and is
  // reported as an error). A read-only file is removed all the same, its attribute ignored or
  // else cleared first, unless it has other names (hard links), which share the attribute: it
  // then stays where the system cannot ignore it (Windows before 10 1809) and is reported.
  virtual Statut supprimerFichier(const std::string& chemin) = 0;
  // Renames a file, replacing the destination in one step when it is a file, never removing it
  // first: a move that fails leaves both files as they were. On Windows 10 1809 and later the
  // replaced file may be held open by another program that shares its deletion (it reads on
  // the old bytes) and may be read-only; before, a read-only, hidden or system file there has
  // those attributes cleared first, unless it has other names (hard links), which share them. A
  // folder at the destination makes it fail.
  virtual Statut renommer(const std::string& de, const std::string& vers) = 0;
  // Removes a file or a folder with everything below it, read-only files as `supprimerFichier`
  // does; what resists stays, silently. A link inside (a symbolic link, a junction) goes as
  // itself and is never followed, nor is a folder swapped for one during the walk; the depth of
  // the tree is bounded neither by the thread's stack nor by the length of a path.
  virtual void supprimerTout(const std::string& chemin) = 0;
  // Removes one file, or one folder that is empty, at `rel` below the folder `racine` (`rel`
  // relative, its elements apart by this build's separator; empty for `racine` itself),
  // following no link: when an element of `rel` (or `racine` itself, for an empty `rel`) is a
  // symbolic link, a junction or another reparse point, nothing is removed and the result is an
  // error, as it is for a folder that still holds something and for an element "", "." or "..".
  // The folders above `racine` are taken as they are. A read-only, hidden or system file has
  // those attributes cleared first (Windows). Errors name the path `racine` joined with `rel`.
  virtual Statut supprimerDans(const std::string& racine, const std::string& rel) = 0;

  // --- Processes and the shell ------------------------------------------------------------
  // Starts a program with these arguments (quoted by the Windows rule on Windows), its window
  // hidden, and returns at once without waiting for it.
  virtual Statut demarrer(const std::string& programme, const std::vector<std::string>& args) = 0;
  // Runs a program, given by its full path or found through the search path, window hidden
  // (CREATE_NO_WINDOW), waits for its end and captures its standard output. An error when it
  // cannot be started.
  virtual Resultat<SortieProcessus> executer(const std::string& programme, const std::vector<std::string>& args) = 0;
  // Opens a path, folder or URL with the shell's "open" verb (ShellExecuteW, inside a COM
  // apartment on the calling thread, which is left as it was found). The error's text is the
  // system's message for the shell's result. Only http and https URLs are taken as URLs
  // (`estUrlWeb`); anything else is a path, which must exist.
  virtual Statut ouvrir(const std::string& chemin) = 0;
  // Starts the running executable elevated ("runas", ShellExecuteExW) with these arguments,
  // hidden, and waits for it to end: at most `attente` in all, the consent prompt included
  // (owned by the foreground window, so that it comes to the front). True when the twin was
  // started within that time, even if it still runs when the wait ends; false when elevation
  // was refused or impossible, or the prompt was not answered in time (it is left to the
  // system). Never available on POSIX.
  virtual bool enAdmin(const std::vector<std::string>& args, Duree attente) = 0;
  // Shows an error message box (caption "ardev.exe") and returns once the user has closed it.
  virtual void alerte(const std::string& message) = 0;

  // --- Drive letters ----------------------------------------------------------------------
  // GetLogicalDrives: bit 0 is A:, bit 1 is B:, ...; 0 when the call failed.
  virtual std::uint32_t lecteursLogiques() = 0;
  // DefineDosDeviceW(0, lettre, cible): maps "S:" to a folder.
  virtual Statut definir(const std::string& lettre, const std::string& cible) = 0;
  // DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, lettre, cible): removes
  // that letter's definition for that folder only, never another definition of the letter made
  // meanwhile; the outcome is not examined.
  virtual void retirer(const std::string& lettre, const std::string& cible) = 0;
  // SHChangeNotify for "S:\": a drive added (true) or removed (false).
  virtual void signalerExplorateur(const std::string& lettre, bool ajoute) = 0;

  // --- Random bytes, time, end ------------------------------------------------------------
  // Fills `octets` from the system's cryptographically secure source.
  virtual void aleas(std::span<unsigned char> octets) = 0;
  // Now, with wall-clock and monotonic readings.
  virtual Instant maintenant() = 0;
  // Sleeps for `duree`. Fakes may return at once and move their clock instead.
  virtual void dormir(Duree duree) = 0;
  // Ends the process with this status. Fakes record the call and return.
  virtual void terminer(int statut) = 0;
};

// The implementation of the platform this program was built for, behind the guard that refuses
// every text holding a NUL byte before it reaches the system (plateforme/sans_nul.h). On Windows
// the first call limits where DLLs are loaded from to the system folder (not the executable's
// folder, which may be the user's downloads, nor the working folder): the entry makes it before
// anything else.
std::unique_ptr<Plateforme> creerPlateforme();

}  // namespace ardev
