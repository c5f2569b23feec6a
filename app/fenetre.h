#pragma once
// The application window: the local URL shown by a browser started for it. Two forms, both
// compiled on every build (each is tested everywhere); `ouvrirFenetre` uses this build's.
// None of them waits for the browser or watches it; none takes a lock.

#include <string>

namespace ardev {

class Plateforme;

// Windows: the first existing, startable msedge.exe of
//   %ProgramFiles(x86)%, %ProgramFiles%, %LocalAppData%  + "\Microsoft\Edge\Application\msedge.exe"
// (an unset variable gives a path relative to the working folder), started with exactly
//   "--app=<url>" "--user-data-dir=<temp>\ardev-exe-edge" "--no-first-run" "--window-size=980,760";
// when none could be started, the shell opens the URL (its failure is ignored).
void ouvrirFenetreWindows(Plateforme& plateforme, const std::string& url);

// POSIX stand-in: the program named by BROWSER (set and not empty) given the URL as its only
// argument; else the first of chromium, google-chrome, microsoft-edge that starts from PATH,
// with the four arguments of the Windows form ("<temp>/ardev-exe-edge"); else the shell
// (xdg-open) opens the URL. Each failure moves on to the next.
void ouvrirFenetrePosix(Plateforme& plateforme, const std::string& url);

// This build's form (`ouvrirFenetre`).
void ouvrirFenetre(Plateforme& plateforme, const std::string& url);

}  // namespace ardev
