#pragma once
// The shared state of the process: one record (`etatGlobal`) guarded by one mutex, with the
// drive-mapping record and the Google access slot beside it, plus the values fixed once at
// start-up. See ARCHITECTURE.md for the locking rule; in short: take the lock only through
// `etatGlobal::sous`, only to read or write fields, never across I/O, sleeps or process starts,
// never nested, and never together with another lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commun/temps.h"

namespace ardev {

class ClientHTTP;
class Plateforme;

struct demande;      // session/demande.h: an approval request, never changed once published
struct accesGoogle;  // drive/acces.h: a Google access grant, never changed once published

// One copy job. Fields in the order of its JSON form.
struct tache {
  std::string ID;              // "id": 8 lowercase hexadecimal digits
  std::string Name;            // "name": shown on the page
  std::string Path;            // "path": where the job writes; set at creation, then rewritten once
                               // under the lock by the job of a single file to the name it writes
                               // (a second name "x (2).ext" may be taken): others read it under the
                               // lock, the job's own thread reads it without
  bool Dossier = false;        // "dossier": a folder copy
  std::int64_t Done = 0;       // "done"
  std::int64_t Size = 0;       // "size"
  std::int64_t Files = 0;      // "files"
  std::int64_t FilesDone = 0;  // "filesDone"
  std::string Status;          // "status": "liste", "encours", "fini", "erreur"
  std::string Error;           // "error", left out when empty
  double Ratio = 0;            // "ratio"
  double Speed = 0;            // "speed": bytes per second since `debut`
  std::string Lecteur;         // "lecteur", left out when empty
  std::string Info;            // "info": what a folder copy left out and why; left out when empty
  Instant debut;               // not written
};

// The one drive-letter mapping of the process.
struct montage {
  std::string lettre;  // "S:"; empty means no mapping
  std::string cible;   // the folder it points to
  bool admin = false;  // also made in the elevated session
};

// Every field guarded by `etatGlobal::mu`.
struct ChampsEtat {
  std::shared_ptr<const ardev::demande> demande;  // the approval request on offer, or none
  Instant demandeExpire;                          // when the loop stops polling `demande`
  std::string notifie;                            // answer of the last remote approval request
  std::string jetonSession;                       // session bearer token; empty: not connected
  std::int64_t expiresAt = 0;                     // end of the session, ms since the Unix epoch
  std::string erreur;                             // last error of the approval loop
  std::vector<std::shared_ptr<tache>> telechs;    // every task of the run, in creation order
  std::vector<std::string> lecteurs;              // mapped letters ("S:"), at most one
  Instant dernierContact;                         // last "etat" poll; zero until the first one
  ardev::montage montage;
  std::shared_ptr<const accesGoogle> accesCourant;  // current Google grant, or none
  std::set<std::string> cheminsEnCopie;             // local paths that running copy jobs write, each
                                                    // held by one job (key: `cleLocale`, as Windows compares names)
  std::set<std::string> fichiersEcrits;             // local paths of the files the copy jobs of this
                                                    // run wrote: each temporary file once created, each
                                                    // final file once it took its name
};

class etatGlobal {
 public:
  // Runs `f(ChampsEtat&)` with the state lock held and returns its result. `f` must only read
  // and write fields: no I/O, no waiting, no other lock, no nested `sous`.
  template <class F>
  decltype(auto) sous(F&& f) {
    std::lock_guard<std::mutex> verrou(mu);
    return f(champs_);
  }

 private:
  std::mutex mu;
  ChampsEtat champs_;
};

// Values fixed by start-up before any activity that reads them starts; read without the lock.
struct Valeurs {
  std::string baseGoogle;        // Drive v3 files collection, no trailing "/" by default
  std::string baseServeur;       // approval server, no trailing "/"
  std::string nomOrdinateur;     // DNS host name, empty when unknown
  std::string dossierLocal;      // the download folder, ending in DEPANNAGE
  std::string prefixeAleatoire;  // 32 lowercase hexadecimal digits
  std::string origine;           // the page's own origin, "http://127.0.0.1:<port>"
};

// What every activity is handed: the platform, the HTTP client, the state and the values.
// Created once by start-up (or by a test) and shared by reference.
struct Contexte {
  Plateforme& plateforme;
  ClientHTTP& http;
  etatGlobal& etat;
  Valeurs valeurs;
};

}  // namespace ardev
