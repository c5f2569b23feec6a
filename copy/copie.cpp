#include "copy/copie.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "commun/file_bornee.h"
#include "commun/texte.h"
#include "copy/noms.h"
#include "drive/google.h"
#include "lecteurs/lecteurs.h"
#include "plateforme/casse.h"
#include "plateforme/chemins.h"
#include "session/appel.h"

namespace ardev {

namespace {

constexpr std::string_view kSuffixeTemporaire = ".partiel";

// The last element of a path.
std::string nomLocal(std::string_view chemin) {
  const auto sep = chemin.rfind(kSeparateur);
  return std::string(sep == std::string_view::npos ? chemin : chemin.substr(sep + 1));
}

// Every folder that the entries' paths pass through, as keys: a file may not take one of
// those names, or the other entries could not get their folder.
std::unordered_set<std::string> dossiersDes(const std::string& racine, const std::vector<distant>& liste) {
  std::unordered_set<std::string> dossiers;
  for (const distant& d : liste) {
    std::string_view rel = d.Rel;
    for (auto sep = rel.find(kSeparateur); sep != std::string_view::npos; sep = rel.find(kSeparateur, sep + 1))
      dossiers.insert(cleLocale(joindre(racine, rel.substr(0, sep))));
  }
  return dossiers;
}

// The local paths of one job: those it has given out, and those it holds in
// `cheminsEnCopie` while it writes them.
class Chemins {
 public:
  Chemins(Contexte& ctx, std::unordered_set<std::string> dossiers) : ctx_(ctx), numeros_(std::move(dossiers)) {}
  ~Chemins() { toutRendre(); }
  Chemins(const Chemins&) = delete;
  Chemins& operator=(const Chemins&) = delete;

  // The first form of `voulu` that no earlier entry of the job took and no other running
  // job holds; held for this job until `rendre` or `toutRendre`.
  std::string prendre(const std::string& voulu) {
    std::string tenu;
    std::string chemin = numeros_.prendre(voulu, [&](const std::string& k) {
      if (!ctx_.etat.sous([&](ChampsEtat& e) { return e.cheminsEnCopie.insert(k).second; })) return false;
      tenu = k;
      return true;
    });
    tenus_.insert(std::move(tenu));
    return chemin;
  }

  // Another job may write this path again (the job keeps it out of its own later entries).
  void rendre(const std::string& chemin) {
    const std::string k = cleLocale(chemin);
    ctx_.etat.sous([&](ChampsEtat& e) { e.cheminsEnCopie.erase(k); });
    tenus_.erase(k);
  }

  void toutRendre() {
    if (tenus_.empty()) return;
    ctx_.etat.sous([&](ChampsEtat& e) {
      for (const auto& k : tenus_) e.cheminsEnCopie.erase(k);
    });
    tenus_.clear();
  }

 private:
  Contexte& ctx_;
  Numerotation numeros_;
  std::set<std::string> tenus_;
};

// What the workers of one job share.
struct Travaux {
  Contexte& ctx;
  tache& t;
  std::int64_t tailleMorceau;
  FileBornee<travail> file{kPlaceFile};
  Rythme rythme;
  std::atomic<bool> arret{false};
  std::once_flag unique;
  std::optional<Erreur> erreurJob;  // written once through `unique`, read after the workers end

  void arreter(const Erreur& e) {
    std::call_once(unique, [&] {
      erreurJob = e;
      arret.store(true);
    });
  }
};

// What the end of the intervention may delete: only files this run wrote.
void noterEcrit(Contexte& ctx, std::string chemin) {
  ctx.etat.sous([&](ChampsEtat& e) { e.fichiersEcrits.insert(std::move(chemin)); });
}

// One more file finished, its error shown when none is yet.
void compterFichier(Contexte& ctx, tache& t, const fichierLocal& f) {
  majTache(ctx, t, [&](tache& x) {
    ++x.FilesDone;
    if (f.echec && x.Error.empty()) x.Error = f.echec->texte();
  });
}

void finirFichier(Contexte& ctx, tache& t, fichierLocal& f) {
  if (f.h && !f.echec) {
    // On disk before the rename, so that a power cut never leaves a file of zeros under the
    // final name, which the same-size check would then take as complete forever.
    if (auto s = f.h->synchroniser(); !s) f.echec = s.error();
  }
  f.h.reset();
  if (!f.echec) {
    // The move replaces a file already there in one step: one removed first would be lost if
    // the move then failed (Windows lets another program hold it with deletion shared).
    if (ctx.plateforme.renommer(f.chemin + std::string(kSuffixeTemporaire), f.chemin))
      noterEcrit(ctx, f.chemin);
    else
      f.echec = Erreur(nomLocal(f.chemin) + " : fichier ouvert ailleurs, fermez-le puis relancez");
  }
  compterFichier(ctx, t, f);
}

// Reads one chunk and writes it at its offset; the error of either step.
Statut copierMorceau(Travaux& tr, fichierLocal& f, std::int64_t offset) {
  const std::int64_t longueur = std::min(tr.tailleMorceau, f.Size - offset);
  auto octets = lirePlage(tr.ctx, tr.rythme, f, offset, longueur);
  if (!octets) return std::unexpected(octets.error());
  if (auto s = f.h->ecrireA(offset, std::span<const char>(*octets)); !s) return s;
  const auto lu = static_cast<std::int64_t>(octets->size());
  majTache(tr.ctx, tr.t, [lu](tache& x) { x.Done += lu; });
  // The remote data ended before the listed size: the rest of the full-size file would stay
  // zeros under the final name.
  if (lu < longueur) return echoue(nomLocal(f.chemin) + " : fichier plus court que prévu, relancez la copie");
  return {};
}

void traiter(Travaux& tr, const travail& w) {
  fichierLocal& f = *w.f;
  if (f.inconnu) {
    // The session end of a whole-file read is this file's error only.
    if (auto s = sansManqueMemoire([&] { return lireEntier(tr.ctx, tr.t, tr.rythme, f, *f.h); }); !s)
      f.echec = s.error();
    finirFichier(tr.ctx, tr.t, f);
    return;
  }
  Statut r = sansManqueMemoire([&] { return copierMorceau(tr, f, w.offset); });
  if (!r && r.error().est(errSessionTerminee())) tr.arreter(r.error());
  bool dernier = false;
  {
    std::lock_guard v(f.mu);
    if (!r && !f.echec) f.echec = r.error();
    dernier = --f.reste == 0;
  }
  if (dernier) finirFichier(tr.ctx, tr.t, f);
}

void ouvrier(Travaux& tr) {
  while (auto w = tr.file.prendre())
    if (!tr.arret.load()) traiter(tr, *w);
}

// Creates the file's folder and its full-size temporary file and queues its items; the error
// of the preparation.
Statut preparer(Travaux& tr, fichierLocal& f) {
  Plateforme& p = tr.ctx.plateforme;
  if (auto s = p.creerDossiers(parent(f.chemin), tr.ctx.valeurs.dossierLocal); !s) return s;
  const std::string temporaire = f.chemin + std::string(kSuffixeTemporaire);
  auto h = p.creerFichier(temporaire);
  if (!h) return std::unexpected(h.error());
  noterEcrit(tr.ctx, temporaire);
  f.h = std::move(*h);
  if (f.inconnu) {
    f.reste = 1;
    tr.file.deposer({&f, 0});
    return {};
  }
  (void)f.h->fixerTaille(f.Size);  // positioned writes extend the file if this fails
  f.reste = (f.Size + tr.tailleMorceau - 1) / tr.tailleMorceau;
  for (std::int64_t offset = 0; offset < f.Size; offset += tr.tailleMorceau) tr.file.deposer({&f, offset});
  return {};
}

}  // namespace

Statut lireEntier(Contexte& ctx, tache& t, Rythme& rythme, const distant& f, Fichier& h) {
  std::int64_t position = 0;
  for (;;) {
    auto m = lireMorceau(ctx, rythme, f, position, kLongueurEntier);
    if (!m) return std::unexpected(m.error());
    if (auto s = h.ecrireA(position, std::span<const char>(m->octets)); !s) return s;
    const auto longueur = static_cast<std::int64_t>(m->octets.size());
    majTache(ctx, t, [longueur](tache& x) {
      x.Done += longueur;
      x.Size += longueur;
    });
    position += longueur;
    if (longueur == 0 || m->total <= position) return {};
  }
}

void copierFichiers(Contexte& ctx, tache& t, const std::vector<distant>& liste, GenreTache genre) {
  const std::string& racine = ctx.valeurs.dossierLocal;
  // A download folder that is a link, or that another user made first (in the shared temporary
  // folder, where it lands without a desktop), is neither read nor written.
  if (auto s = ctx.plateforme.creerDossiers(racine, racine); !s) {
    echecTache(ctx, t, s.error());
    return;
  }
  Chemins chemins(ctx, dossiersDes(racine, liste));

  // The scan: files already present are counted and skipped, refused entries are finished at
  // once with their error, the others are copied in order.
  std::deque<fichierLocal> copies;  // a deque keeps the addresses the work items hold
  std::int64_t total = 0, present = 0, fichiersFinis = 0;
  std::optional<Erreur> refus;
  for (const distant& d : liste) {
    std::optional<Erreur> e;
    if (d.Rel.empty())
      e = Erreur("chemin refusé");
    else if (d.Size < 0 || d.Size > kTailleMax)
      e = Erreur(nomLocal(d.Rel) + " : taille invalide (" + std::to_string(d.Size) + ")");
    if (e) {
      ++fichiersFinis;
      if (!refus) refus = std::move(e);
      continue;
    }
    total += d.Size;
    const std::string chemin = chemins.prendre(joindre(racine, d.Rel));
    if (d.Size > 0 && ctx.plateforme.tailleFichier(chemin) == d.Size) {
      chemins.rendre(chemin);
      present += d.Size;
      ++fichiersFinis;
      continue;
    }
    fichierLocal& f = copies.emplace_back();
    static_cast<distant&>(f) = d;
    f.chemin = chemin;
    f.inconnu = d.Size == 0;
  }

  const Instant debut = ctx.plateforme.maintenant();
  majTache(ctx, t, [&](tache& x) {
    x.Status = "encours";
    x.Size = total;
    x.Done = present;
    x.Files = static_cast<std::int64_t>(liste.size());
    x.FilesDone = fichiersFinis;
    x.debut = debut;
    if (refus && x.Error.empty()) x.Error = refus->texte();
    // A single file's task names the file it writes, under the second name it may have taken.
    if (genre == GenreTache::fichier && copies.size() == 1) x.Path = copies.front().chemin;
  });

  Travaux tr{ctx, t, direct(ctx) ? kMorceauDirect : kMorceauRelais};
  std::vector<std::thread> ouvriers;
  // Whatever stops the preparation (a failure, a thread that cannot be started, memory
  // running out), the workers that run are let drain the queue and joined before anything
  // they use goes away.
  std::optional<Erreur> panne;
  try {
    ouvriers.reserve(kOuvriers);
    for (int i = 0; i < kOuvriers; ++i) ouvriers.emplace_back([&tr] { ouvrier(tr); });
    // The preparation does not look at the stop signal: after a stop every remaining file
    // still gets its folder and its temporary file, and the workers drop its items. A file
    // whose folder or temporary file cannot be made is finished with that error, alone.
    for (fichierLocal& f : copies) {
      if (auto s = preparer(tr, f); !s) {
        f.echec = s.error();
        compterFichier(ctx, t, f);
      }
    }
  } catch (const std::exception&) {
    panne = Erreur(kRessources);
  }
  if (panne) echecTache(ctx, t, *panne);
  tr.file.fermer();
  for (auto& o : ouvriers) o.join();
  // Files whose items were dropped by a stop are never finished: close them here.
  for (fichierLocal& f : copies) f.h.reset();
  chemins.toutRendre();

  if (tr.erreurJob) {
    echecTache(ctx, t, *tr.erreurJob);
    return;
  }
  std::string lettre;
  if (genre == GenreTache::dossier) lettre = monterLecteur(ctx, t.Path).value_or("");
  majTache(ctx, t, [&](tache& x) {
    x.Lecteur = lettre;
    x.Status = !x.Error.empty() && x.FilesDone < x.Files ? "erreur" : "fini";
  });
  if (genre == GenreTache::dossier) (void)ctx.plateforme.ouvrir(lettre.empty() ? t.Path : lettre + "\\");
}

}  // namespace ardev
