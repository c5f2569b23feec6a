#include "copy/dossier.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "copy/copie.h"
#include "copy/noms.h"
#include "copy/taches.h"
#include "drive/liste.h"
#include "plateforme/chemins.h"

namespace ardev {

namespace {

struct dossierAFaire {
  std::string id;
  std::string rel;
};

// What the listers of one inventory share, guarded by `mu`. A folder counts from the moment
// it is found until its items are handled, so `enCours` reaches 0 only when the whole tree is
// done. The listers are a fixed band of kListagesSimultanes threads, so a wide tree never
// costs a thread per folder while it waits for its turn.
struct Inventaire {
  Contexte& ctx;
  std::mutex mu;
  std::condition_variable change;
  std::deque<dossierAFaire> aLister;
  std::set<std::string> vus;  // the ids of every folder met, so that a tree that holds itself ends
  int enCours = 0;
  inventaire resultat;

  void noterErreur(Erreur e) {
    if (!resultat.erreur) resultat.erreur = std::move(e);
  }

  // Under `mu`: the items of one listing.
  void recevoir(const dossierAFaire& d, const contenu& c) {
    for (const element& it : c.Items) {
      const std::string nom = nomPropre(it.Name);
      std::string rel = d.rel.empty() ? nom : d.rel + kSeparateur + nom;
      if (it.Folder) {
        // Drive gives a folder one place; a server that lists one again would make the tree
        // endless.
        if (!vus.insert(it.ID).second) {
          noterErreur(Erreur("dossier en double dans l'arborescence : " + rel));
          continue;
        }
        ++enCours;
        aLister.push_back({it.ID, std::move(rel)});
      } else {
        resultat.fichiers.push_back(distant{it.ID, std::move(rel), it.Size, it.Mime});
      }
    }
  }

  void lister() {
    std::unique_lock v(mu);
    for (;;) {
      change.wait(v, [&] { return !aLister.empty() || enCours == 0; });
      if (aLister.empty()) return;
      const dossierAFaire d = std::move(aLister.front());
      aLister.pop_front();
      v.unlock();
      contenu c;
      Statut s = sansManqueMemoire([&] { return listerUn(ctx, d.id, c); });
      v.lock();
      if (s) s = sansManqueMemoire([&] {
          recevoir(d, c);
          return Statut{};
        });
      if (!s) noterErreur(s.error());
      --enCours;
      change.notify_all();
    }
  }
};

}  // namespace

inventaire listerTout(Contexte& ctx, const std::string& dossier, const std::string& rel) {
  Inventaire inv{ctx};
  inv.aLister.push_back({dossier, rel});
  inv.vus.insert(dossier);
  inv.enCours = 1;
  std::vector<std::thread> listeurs;
  try {
    for (int i = 0; i < kListagesSimultanes; ++i) listeurs.emplace_back([&inv] { inv.lister(); });
  } catch (const std::system_error&) {
    // The listers that started list the whole tree; with none, nothing can be.
    if (listeurs.empty()) return inventaire{{}, Erreur(kRessources)};
  }
  for (auto& l : listeurs) l.join();
  return std::move(inv.resultat);
}

void copierDossier(Contexte& ctx, tache& t, const std::string& dossier, const std::string& rel) {
  inventaire inv = listerTout(ctx, dossier, rel);
  if (inv.erreur) {
    echecTache(ctx, t, *inv.erreur);
    return;
  }
  // Made even when the tree holds no file, so that it can be mapped; a folder that cannot be
  // had (a link planted in its place among them) is neither filled nor mapped.
  if (auto s = ctx.plateforme.creerDossiers(t.Path, ctx.valeurs.dossierLocal); !s) {
    echecTache(ctx, t, s.error());
    return;
  }
  copierFichiers(ctx, t, inv.fichiers, GenreTache::dossier);
}

}  // namespace ardev
