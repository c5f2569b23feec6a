#pragma once
// The life of the process from its entry: the configuration, the values fixed once at start
// (`Valeurs`), the loopback listener, the background activities, the local server and the
// window. Start-up runs on the main thread and writes `ctx.valeurs` before starting anything
// that reads them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commun/activite.h"
#include "commun/etat.h"
#include "web/serveur_http.h"

namespace ardev {

// Steps 1 and 2: `baseGoogle` from ARDEV_GOOGLE, taken unchanged, and `baseServeur` from
// ARDEV_API without any trailing "/" (even when nothing is left); each variable only when set
// and not empty, else the build's defaults (ARDEV_GOOGLE_DEFAUT, ARDEV_SERVEUR_DEFAUT).
void lireConfiguration(Contexte& ctx);

// The download folder (`dossierTelechargement`): "DEPANNAGE" below the first existing folder
// among Desktop, Bureau, OneDrive\Desktop, OneDrive\Bureau of the user's profile (relative to
// the working folder when the system gives no profile), else below the temporary folder.
// Creates nothing.
std::string dossierTelechargement(Plateforme& plateforme);

struct OptionsDemarrage {
  // The listener's port on 127.0.0.1; 0: the system chooses (the program's only choice).
  unsigned short port = 0;
  // How the background activities are started.
  std::function<void(std::function<void()>)> lanceur = lancerActivite;
};

// A running program: its local URL and the server, which serves until it is destroyed.
struct Programme {
  std::string url;  // "http://127.0.0.1:<port>/<prefixeAleatoire>/"
  std::unique_ptr<web::ServeurEnFond> serveur;
};

// Start-up up to the window, in order: configuration; computer name; download folder; URL
// prefix (16 random bytes); listener; the watchdog; the local server; the window. Nothing when
// the process is to end at once: the elevated twin's command mode ran, or the listener could
// not be opened ("Impossible de démarrer : " and its text shown in a message box, and nothing
// of what follows started).
std::optional<Programme> demarrer(Contexte& ctx, const OptionsDemarrage& options = {});

// The program's entry (`lancer`): `demarrer`, then waits forever. When nothing was started it
// ends the process with status 0 through `terminer` (cutting off the stale-mapping cleaner,
// which may still be using `ctx`), and returns 0 only on fakes, whose `terminer` comes back.
int lancer(Contexte& ctx, const OptionsDemarrage& options = {});

}  // namespace ardev
