#pragma once
// Reading remote file contents piece by piece, straight from Google with direct access or
// through the approval server's relay ("tb-chunk"). A failed piece is tried again by what its
// failure says (`lireMorceau`), the choice between Google and the relay made afresh before
// each attempt; the pauses go through `Plateforme::dormir` and the job's `Rythme`. No reader
// keeps state between calls or holds the state lock during a request, a read or a pause. The readers return bytes;
// writing them to a local file is the copy job's (copy/copie).

#include <cstdint>
#include <string>

#include "commun/erreur.h"
#include "commun/etat.h"
#include "drive/acces.h"
#include "drive/rythme.h"

namespace ardev {

// One remote file to copy.
struct distant {
  std::string ID;         // Drive id
  std::string Rel;        // cleaned relative path of the local copy; plays no part in reading
  std::int64_t Size = 0;  // listed size in bytes; 0 when unknown
  std::string Mime;       // listed MIME type, possibly empty
  std::string Md5;        // listed "md5Checksum", empty when unknown; plays no part in reading
};

// Bytes of a file from some offset on, with the whole file's size as the source reports it:
// the exported length for an export, the caller's `Size` for a Google download (when that is
// 0, the total of the reply's Content-Range, or the length of a 200's whole file), "X-File-Size"
// (0 when missing or not a number) for the relay.
struct morceau {
  std::string octets;
  std::int64_t total = 0;
};

// One attempt straight at Google. A type of `exportations` is exported whole (offset and
// length unused; errors "connexion perdue", "export impossible (<status>)", the latter also for
// an export of more than 32 MiB); anything else is a ranged media download
// "bytes=<offset>-<last>", the last byte cut at Size - 1 when Size > 0, without Range when Size
// is 0 and the offset 0 (Google refuses any range of an empty file) (errors "connexion
// perdue", "connexion coupée", "Google Drive : erreur <status>"). A 206 is read up to the
// range's length, one that goes on past it is "connexion coupée", and it is taken only when its
// Content-Range starts at the offset, ends at the last byte asked at most and counts the bytes
// received; otherwise the attempt fails with "Google Drive : erreur 206". A 200 reply to a range
// is always the whole file from its first byte, read up to the range's end, and the range is
// taken out of it; its length is the body's when the body came whole, else the length it
// announces (none for a compressed body). With a positive `Size`, a length other than `Size`
// (shorter than the range included: never taken as the range), or a body without announced
// length that runs past the last listed byte, fails the attempt with "fichier modifié pendant
// la copie, relancez la copie", as does a Content-Range total other than `Size`. With `Size` 0,
// the total is that length (the body's bytes plus one when unknown), and a body that ends at or
// before a non-zero offset fails with "Google Drive : erreur 200". A 401 clears `accesCourant`
// under the state lock so that the next `direct` fetches a new token. An error reply whose
// status and first reason (`error.errors[0].reason`) are a refusal fails with its own text
// instead: 404 notFound "fichier introuvable sur Google Drive (supprimé ou déplacé)", 403
// cannotDownloadFile or fileNotDownloadable "le propriétaire interdit le téléchargement de ce
// fichier", 403 cannotDownloadAbusiveFile "fichier bloqué par Google (signalé comme abusif)",
// 403 exportSizeLimitExceeded "document Google trop volumineux pour être exporté (limite de 10
// Mo)", 403 downloadQuotaExceeded "quota de téléchargement de ce fichier dépassé, réessayez plus
// tard".
Resultat<morceau> morceauGoogle(Contexte& ctx, const accesGoogle& acces, const distant& f, std::int64_t offset,
                                std::int64_t longueur);

// One piece, tried again by what each failure says. Before every attempt the caller waits for
// the end of the job's pause (`rythme`). A reply's Retry-After (seconds or an HTTP date, at
// most 2 minutes), where it is read, replaces the pause below; a pause that would end more
// than 2 minutes after the piece's first attempt is not taken and the last error is returned.
// - Google's refusals (see `morceauGoogle`) and the relay's statuses below 500 are returned at
//   once;
// - Google's 403 rateLimitExceeded or userRateLimitExceeded and any 429 are tried again until
//   those 2 minutes, after the n-th failure 2^(n-1) s plus a random part under 1 s
//   (`Plateforme::aleas`), at most 32 s, each pause set on `rythme` so that no reader of the job
//   sends before its end; a Google 5xx is tried likewise, pausing only this reader unless it
//   gives Retry-After;
// - anything else (no reply, a cut body, a relay 5xx, another Google status, a changed file)
//   gets up to four attempts, pausing this reader only 2 s, 4 s, then 6 s;
// - a relay 429 or 503 with Retry-After is tried again after it, set on `rythme`, within the
//   four attempts.
// A relay piece is read up to `longueur` bytes: one that goes on past it is kept to that length,
// with a total that runs past it. Relay errors: "connexion perdue", "connexion coupée",
// "<server's error text> (<status>)", "fichier modifié pendant la copie, relancez la copie" for
// an "X-File-Size" other than a positive `Size`; a relay 401 ends the session
// (`sessionAcceptee`) and returns `errSessionTerminee` itself at once.
Resultat<morceau> lireMorceau(Contexte& ctx, Rythme& rythme, const distant& f, std::int64_t offset,
                              std::int64_t longueur);

// Up to `longueur` bytes from `offset`: pieces are gathered until there are enough (the excess
// cut off) or a piece comes back empty (fewer bytes, no error), each read by `lireMorceau` on
// `rythme`. Any error drops what was gathered and is returned as it came.
Resultat<std::string> lirePlage(Contexte& ctx, Rythme& rythme, const distant& f, std::int64_t offset,
                                std::int64_t longueur);

}  // namespace ardev
