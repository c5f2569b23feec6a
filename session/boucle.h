#pragma once
// The approval loop: keeps an approval request on offer, polls it until the owner approves it
// on his phone or it expires, holds the session token until the session ends, and starts over.
// Also the push of the current request to the owner's phone.

#include <string>

#include "commun/erreur.h"
#include "commun/etat.h"

namespace ardev {

// One pass of the approval loop, pauses included (through `ctx.plateforme.dormir`):
// - session valid (`jetonSession` set and `expiresAt` strictly after the wall clock in ms):
//   pause 3 s. A token whose session has ended is emptied here (`expiresAt` keeps its value).
// - no request, or the monotonic clock past `demandeExpire`: "tb-create"; on failure `erreur`
//   takes its text, the request is dropped and the pass pauses 5 s; on success the new request
//   is published with `demandeExpire` = now + ("expiresInSeconds" - 5) s, `erreur` and
//   `notifie` emptied, and polled at once.
// - "tb-poll" of the request, then a 2 s pause whatever the outcome: "approuve" stores the
//   token and "expiresAt" and drops the request; "expire" drops the request; any other answer
//   empties `erreur`; a failure stores its text in `erreur` and keeps the request.
// Takes the state lock only to read and write those fields, never across a server call or a
// pause. Reads everything afresh, so a `finSession` from another activity is seen at once.
void passeDemande(Contexte& ctx);

// `passeDemande` forever. Started once by start-up on an activity of its own; never returns.
[[noreturn]] void boucleDemande(Contexte& ctx);

// Sends "tb-notify" for the request on offer and returns the server's answer ("etat"), which
// it also stores in `notifie`, as it comes. Errors: "demande en préparation, réessayez dans un
// instant" when no request is on offer, or the server call's text (`notifie` then unchanged).
// Reads the request under the state lock and calls the server with it released; the answer is
// stored even when the loop has replaced the request meanwhile.
Resultat<std::string> notifierDemande(Contexte& ctx);

}  // namespace ardev
