#include "copy/dossier.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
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
  std::uint32_t index;  // its record in `inventaire::dossiers`
};

// "100 000": groups of three digits apart, as French writes numbers.
std::string enMilliers(std::size_t n) {
  std::string s = std::to_string(n);
  for (std::size_t i = s.size(); i > 3; i -= 3) s.insert(i - 3, 1, ' ');
  return s;
}

// "2 fichiers ignorés : téléchargement interdit par le propriétaire (1), formulaire Google sans
// export (1)", a reason alone without its count.
std::string texteIgnores(const std::vector<fichiersIgnores>& liste) {
  std::size_t total = 0;
  for (const fichiersIgnores& i : liste) total += i.nombre;
  std::string texte = enMilliers(total) + (total > 1 ? " fichiers ignorés : " : " fichier ignoré : ");
  for (std::size_t k = 0; k < liste.size(); ++k) {
    if (k > 0) texte += ", ";
    texte += liste[k].raison;
    if (liste.size() > 1) texte += " (" + enMilliers(liste[k].nombre) + ")";
  }
  return texte;
}

// The path of `nom` inside the folder `i`: up the links to the folder copied, then written out
// from the top down.
std::string cheminDans(const std::vector<dossierTrouve>& dossiers, std::uint32_t i, std::string_view nom) {
  std::vector<std::string_view> parties{nom};
  for (;; i = dossiers[i].parent) {
    const dossierTrouve& d = dossiers[i];
    if (d.niveau > 0 || !d.nom.empty()) parties.push_back(d.nom);
    if (d.niveau == 0) break;
  }
  std::string chemin;
  for (auto it = parties.rbegin(); it != parties.rend(); ++it) {
    if (!chemin.empty()) chemin += kSeparateur;
    chemin += *it;
  }
  return chemin;
}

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
  std::size_t elements = 0;  // entries received
  bool fini = false;         // a bound was passed: nothing more is listed or taken in
  inventaire resultat;

  void noterErreur(Erreur e) {
    if (!resultat.erreur) resultat.erreur = std::move(e);
  }

  // Under `mu`: the end of the inventory at a bound; the folders waiting are dropped.
  void arreter(Erreur e) {
    noterErreur(std::move(e));
    fini = true;
    enCours -= static_cast<int>(aLister.size());
    aLister.clear();
  }

  // Under `mu`: the items of one listing.
  void recevoir(const dossierAFaire& d, const contenu& c) {
    const int niveau = resultat.dossiers[d.index].niveau + 1;
    // The folder copied may be asked by an id of its own (empty for the shared folder) while a
    // shortcut below it names it by its real one.
    if (d.index == 0) vus.insert(c.Folder.ID);
    for (const element& it : c.Items) {
      if (++elements > kElementsInventaire)
        return arreter(
            Erreur("arborescence trop grande : plus de " + enMilliers(kElementsInventaire) + " fichiers et dossiers"));
      std::string nom = nomPropre(it.Name);
      if (!it.Folder && !it.Refus.empty()) {
        auto& liste = resultat.ignores;
        auto r =
            std::find_if(liste.begin(), liste.end(), [&](const fichiersIgnores& i) { return i.raison == it.Refus; });
        if (r == liste.end()) r = liste.insert(liste.end(), fichiersIgnores{it.Refus});
        ++r->nombre;
        continue;
      }
      if (!it.Folder) {
        resultat.fichiers.push_back(fichierTrouve{it.ID, std::move(nom), it.Size, it.Mime, d.index, it.Md5});
        continue;
      }
      // Drive gives a folder one place; a server that lists one again would make the tree
      // endless.
      if (!vus.insert(it.ID).second) {
        noterErreur(Erreur("dossier en double dans l'arborescence : " + cheminDans(resultat.dossiers, d.index, nom)));
        continue;
      }
      // A server may also make up a new folder at every listing; the bounds end that tree.
      if (niveau > kNiveauxInventaire)
        return arreter(Erreur("arborescence trop profonde : plus de " + std::to_string(kNiveauxInventaire) +
                              " niveaux de dossiers"));
      // `dossiers` holds the folder copied and those found so far: its size counts this one.
      if (resultat.dossiers.size() > kDossiersInventaire)
        return arreter(Erreur("arborescence trop grande : plus de " + enMilliers(kDossiersInventaire) + " dossiers"));
      resultat.dossiers.push_back(dossierTrouve{std::move(nom), d.index, niveau});
      ++enCours;
      aLister.push_back({it.ID, static_cast<std::uint32_t>(resultat.dossiers.size() - 1)});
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
      if (!fini) {
        if (s)
          s = sansManqueMemoire([&] {
            recevoir(d, c);
            return Statut{};
          });
        if (!s) noterErreur(s.error());
      }
      --enCours;
      change.notify_all();
    }
  }
};

}  // namespace

std::string inventaire::chemin(const fichierTrouve& f) const { return cheminDans(dossiers, f.dossier, f.nom); }

std::vector<distant> inventaire::aCopier() const {
  std::vector<distant> liste;
  liste.reserve(fichiers.size());
  for (const fichierTrouve& f : fichiers) liste.push_back(distant{f.ID, chemin(f), f.Size, f.Mime, f.Md5});
  return liste;
}

inventaire listerTout(Contexte& ctx, const std::string& dossier, const std::string& rel) {
  Inventaire inv{ctx};
  inv.resultat.dossiers.push_back(dossierTrouve{rel, 0, 0});
  inv.aLister.push_back({dossier, 0});
  inv.vus.insert(dossier);
  inv.enCours = 1;
  std::vector<std::thread> listeurs;
  try {
    for (int i = 0; i < kListagesSimultanes; ++i) listeurs.emplace_back([&inv] { inv.lister(); });
  } catch (const std::system_error&) {
    // The listers that started list the whole tree; with none, nothing can be.
    if (listeurs.empty()) return inventaire{{}, {}, {}, Erreur(kRessources)};
  }
  for (auto& l : listeurs) l.join();
  return std::move(inv.resultat);
}

void copierDossier(Contexte& ctx, tache& t, const std::string& dossier, const std::string& rel) {
  std::vector<distant> liste;
  {
    // The inventory goes once its files are written out for the copy.
    const inventaire inv = listerTout(ctx, dossier, rel);
    if (inv.erreur) {
      echecTache(ctx, t, *inv.erreur);
      return;
    }
    liste = inv.aCopier();
    if (!inv.ignores.empty()) {
      const std::string info = texteIgnores(inv.ignores);
      majTache(ctx, t, [&](tache& x) { x.Info = info; });
    }
  }
  // Made even when the tree holds no file, so that it can be mapped; a folder that cannot be
  // had (a link planted in its place among them) is neither filled nor mapped.
  if (auto s = ctx.plateforme.creerDossiers(t.Path, ctx.valeurs.dossierLocal); !s) {
    echecTache(ctx, t, s.error());
    return;
  }
  copierFichiers(ctx, t, liste, GenreTache::dossier);
}

}  // namespace ardev
