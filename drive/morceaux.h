#pragma once
// Reading remote file contents piece by piece, straight from Google with direct access or
// through the approval server's relay ("tb-chunk"). Each piece gets up to four attempts, the
// choice between Google and the relay made afresh before each; the pauses between attempts
// (2 s, 4 s, 6 s) go through `Plateforme::dormir`. No reader keeps state between calls or
// holds the state lock during a request, a read or a pause. The readers return bytes; writing
// them to a local file is the copy job's (copy/copie).

#include <cstdint>
#include <string>

#include "commun/etat.h"
#include "drive/acces.h"
#include "commun/erreur.h"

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
// under the state lock so that the next `direct` fetches a new token.
Resultat<morceau> morceauGoogle(Contexte& ctx, const accesGoogle& acces, const distant& f,
                                std::int64_t offset, std::int64_t longueur);

// One piece with up to four attempts. A relay piece is read up to `longueur` bytes: one that
// goes on past it is kept to that length, with a total that runs past it. Relay errors:
// "connexion perdue", "connexion coupée", "<server's error text> (<status>)" (retried from
// status 500 on, returned at once below), "fichier modifié pendant la copie, relancez la copie"
// for an "X-File-Size" other than a positive `Size` (retried); a relay 401 ends the session
// (`sessionAcceptee`) and returns `errSessionTerminee` itself at once. After four failures, the
// last error.
Resultat<morceau> lireMorceau(Contexte& ctx, const distant& f, std::int64_t offset, std::int64_t longueur);

// Up to `longueur` bytes from `offset`: pieces are gathered until there are enough (the excess
// cut off) or a piece comes back empty (fewer bytes, no error). Any error drops what was
// gathered and is returned as it came.
Resultat<std::string> lirePlage(Contexte& ctx, const distant& f, std::int64_t offset, std::int64_t longueur);

}  // namespace ardev
