#pragma once
// Every action of the local API. The front (web/front.cpp) finds them by name in
// `tableActions`; each reads its parameters from the query and returns a ReponseApi. Beside
// the front's own four, the work behind an action lives in the folder that owns it: the action
// only reads its parameters, calls that work and puts the result in its reply form.

#include <functional>
#include <map>
#include <string>

#include "commun/etat.h"
#include "web/api.h"

namespace ardev::web {

// The local API's actions by exact name (whole, case-sensitive).
using TableActions = std::map<std::string, Action, std::less<>>;

// The table of every action of the program, built in one place (web/actions.cpp); an action
// that is not in it answers like an unknown name.
const TableActions& tableActions();

// --- The front's own (web/front.cpp) ---------------------------------------------------------

// "etat": sets `dernierContact` to now, then replies with the state, in one hold of the state
// lock (the task records and letters are copied under it and encoded after its release).
ReponseApi actionEtat(Contexte& ctx, const Parametres& p);

// "ouvrir": opens "path" with the shell when it names a mapped drive letter (compared under the
// state lock, ignoring case and trailing backslashes; the drive's root is opened) or lies in
// the download folder. Errors: "chemin refusé", or the shell's text. The shell is called with
// the lock released.
ReponseApi actionOuvrir(Contexte& ctx, const Parametres& p);

// "dossier": creates the download folder when needed and opens it; always the
// acknowledgement. Takes no lock.
ReponseApi actionDossier(Contexte& ctx, const Parametres& p);

// "quitter": replies with the acknowledgement and starts the quit activity on a thread of its
// own; the download folder is deleted only when "nettoyer" is exactly "1". Takes no lock.
ReponseApi actionQuitter(Contexte& ctx, const Parametres& p);

// --- Approval (session/) ---------------------------------------------------------------------

// "distance": pushes the request on offer to the owner's phone (`notifierDemande`) and replies
// {"etat": the server's answer}; its error otherwise.
ReponseApi actionDistance(Contexte& ctx, const Parametres& p);

// --- Drive (drive/) --------------------------------------------------------------------------

// "liste": parameter "folder" (empty or missing: the shared folder). Success: the listing's
// JSON text exactly as `listerUn` obtained it, in the form `liste`; failure: its error.
ReponseApi actionListe(Contexte& ctx, const Parametres& p);

// --- Copy engine (copy/) ---------------------------------------------------------------------

// "telecharger": parameters "id", "name", "size" (decimal, optional sign; absent or not a
// number: 0), "mime", "rel". Creates the task, starts the copy of that one file on an activity
// of its own and replies with the task as it is then. Never an error: every failure shows in
// the task.
ReponseApi actionTelecharger(Contexte& ctx, const Parametres& p);

// "cle": parameters "id" (empty: the shared folder), "name", "rel". Creates a folder task
// ("DEPANNAGE" when "rel" cleans to nothing), starts the folder copy on an activity of its own
// and replies with the task (normally still "liste"). Never an error.
ReponseApi actionCle(Contexte& ctx, const Parametres& p);

}  // namespace ardev::web
