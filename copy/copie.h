#pragma once
// The copy job: a list of remote files fetched into the download folder by eight workers, in
// fixed-size chunks written at their offsets into a full-size temporary file (the final path
// followed by ".partiel") that takes the final name once its last chunk is in. The job reports
// only through its task; at the end of a folder copy it maps the folder to a drive letter and
// opens it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "commun/erreur.h"
#include "commun/etat.h"
#include "copy/taches.h"
#include "drive/morceaux.h"
#include "plateforme/plateforme.h"

namespace ardev {

// Chunk sizes: through the relay, and with direct Google access at the start of the job.
inline constexpr std::int64_t kMorceauRelais = 3 << 20;
inline constexpr std::int64_t kMorceauDirect = 8 << 20;
// Length asked per piece of a file of unknown size (`lireEntier`).
inline constexpr std::int64_t kLongueurEntier = 8 << 20;
// Workers per job, and the room of its work queue.
inline constexpr int kOuvriers = 8;
inline constexpr std::size_t kPlaceFile = 64;
// The largest listed size a job accepts (Drive's own ceiling for one file); a larger or
// negative size fails that file at once instead of queueing chunks without end.
inline constexpr std::int64_t kTailleMax = 5'000'000'000'000;

// A job that could not get the threads it needs.
inline constexpr char kRessources[] = "ressources du système épuisées, relancez la copie";

// The result of `lire`, or "mémoire insuffisante" when memory cannot hold what it reads: that
// chunk, file or listing fails, the job goes on.
template <class F>
Statut sansManqueMemoire(F&& lire) {
  try {
    return lire();
  } catch (const std::bad_alloc&) {
    return echoue("mémoire insuffisante");
  }
}

// One file being copied: its remote fields, its final path and its temporary file.
struct fichierLocal : distant {
  std::string chemin;           // final local path; the temporary file is chemin + ".partiel"
  std::unique_ptr<Fichier> h;   // the open temporary file
  std::int64_t reste = 0;       // work items not yet finished (guarded by `mu`)
  std::mutex mu;                // guards `reste` and `echec`
  std::optional<Erreur> echec;  // the file's first error
  bool inconnu = false;         // Size 0: read whole in one work item
};

// One work item: a chunk of a file from `offset` on (0 for a whole-file item).
struct travail {
  fichierLocal* f = nullptr;
  std::int64_t offset = 0;
};

// Copies a whole file of unknown size into `h` from offset 0, in pieces of up to 8 MiB asked
// of `lireMorceau` on `rythme`, each written at its position and added to both `Done` and `Size` of `t`
// through `majTache`. Stops at an empty piece or when the position reaches the latest piece's
// total. Errors: the reader's (as it came) or the file system's.
Statut lireEntier(Contexte& ctx, tache& t, Rythme& rythme, const distant& f, Fichier& h);

// Copies `liste` in order into the download folder for `t`, on the caller's thread, until the
// job is over:
// - a file present at its final path with the same positive size is skipped;
// - "encours" with the totals, then chunks of 3 MiB (8 MiB when `direct` gives a grant at the
//   start) on 8 workers through a queue of 64 items, sharing one `Rythme`: after a rate limit
//   no worker of the job sends before the pause is over;
// - a finished file is flushed, closed and moved to its final name (failure: "<name> : fichier
//   ouvert ailleurs, fermez-le puis relancez");
// - a file whose folder or temporary file cannot be created is finished at once with that
//   error, and the files after it are prepared all the same;
// - the session-ended error of a chunk stops the job ("erreur" with that text);
// - otherwise "fini", or "erreur" when the workers could not be started or memory ran out
//   while preparing; for a folder copy the folder is then mapped to a drive letter and opened.
// A failed file counts in FilesDone and its text becomes the task's error when it has none.
// Two entries never write one local path at once: an entry whose path is already taken, in
// this job or by another running job, or that names a folder of this job's files, is written
// under the next free form "name (2).ext", "name (3).ext", ... (`nomNumero`). An empty
// relative path is refused ("chemin refusé"), and so is a negative size or one beyond
// kTailleMax; such a file counts as finished with its error. Files left unfinished by a stop
// are closed at the end. Takes the state lock only to update the task and to hold local
// paths; file locks and the state lock are never held together.
void copierFichiers(Contexte& ctx, tache& t, const std::vector<distant>& liste, GenreTache genre);

}  // namespace ardev
