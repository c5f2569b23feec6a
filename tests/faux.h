#pragma once
// Fakes at the platform seam for tests: a platform whose clock only moves when the program
// sleeps (or the test says so) and that records every call, and an HTTP client whose replies a
// test scripts. Both are thread-safe.

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commun/etat.h"
#include "plateforme/chemins.h"
#include "plateforme/http.h"
#include "plateforme/plateforme.h"
#include "plateforme/sans_nul.h"

namespace ardev::test {

class FaussePlateforme : public Plateforme {
 public:
  // Scripted values; tests set them before use.
  std::map<std::string, std::string> env;
  std::string profil = "/profil";
  std::string temp = "/tmp-faux";
  std::optional<std::string> ordinateur = "PC-TEST";
  std::optional<std::string> executable = "/bin/ardev";
  std::string systeme = "/systeme";
  std::vector<std::string> args;
  std::vector<std::string> dossiers;                    // folders that exist
  std::function<Statut(const std::string&)> surOuvrir;  // default: success
  std::function<Statut(const std::string&, const std::vector<std::string>&)> surDemarrer;
  std::function<Resultat<SortieProcessus>(const std::string&, const std::vector<std::string>&)> surExecuter;
  std::function<Statut(const std::string&, const std::string&)> surDefinir;
  // Asked before each creerFichier; an error makes that opening fail. Default: success.
  std::function<Statut(const std::string&)> surCreerFichier;
  // Links planted, each path with its target: creerDossiers refuses one at its root or below,
  // creerFichier one at its path, and cheminReel follows them.
  std::map<std::string, std::string> liens;
  // Asked before each renommer; an error makes it fail, nothing moved. Default: success.
  std::function<Statut(const std::string&, const std::string&)> surRenommer;
  std::uint32_t masqueLecteurs = 0;
  bool adminAccepte = false;

  // What happened, in order: "ouvrir C:\x", "dormir 2000", "terminer 0", ...
  std::vector<std::string> journal() const {
    std::lock_guard v(mu_);
    return journal_;
  }
  std::vector<Duree> sommeils() const {
    std::lock_guard v(mu_);
    return sommeils_;
  }
  // Moves the clock forward (both readings).
  void avancer(Duree d) {
    std::lock_guard v(mu_);
    maintenant_ = maintenant_.plus(d);
  }
  void fixerMurMs(std::int64_t ms) {
    std::lock_guard v(mu_);
    maintenant_.murMs = ms;
  }
  // Called at each sleep, after the clock has moved; a test may block or stop a loop here.
  std::function<void(Duree)> surDormir;

  std::optional<std::string> variable(std::string_view nom) override {
    std::lock_guard v(mu_);
    auto it = env.find(std::string(nom));
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  std::string dossierProfil() override { return profil; }
  std::string dossierTemp() override { return temp; }
  std::optional<std::string> nomOrdinateur() override { return ordinateur; }
  std::optional<std::string> cheminExecutable() override { return executable; }
  std::string dossierSysteme() override { return systeme; }
  std::vector<std::string> arguments() override { return args; }

  bool estDossier(const std::string& c) override {
    std::lock_guard v(mu_);
    for (const auto& d : dossiers)
      if (d == c) return true;
    return false;
  }
  bool estFichier(const std::string& c) override {
    std::lock_guard v(mu_);
    return fichiers_.contains(c);
  }
  std::optional<std::int64_t> tailleFichier(const std::string& c) override {
    std::lock_guard v(mu_);
    auto it = fichiers_.find(c);
    if (it == fichiers_.end()) return std::nullopt;
    return static_cast<std::int64_t>(it->second.size());
  }
  Statut creerDossiers(const std::string& c, const std::string& racine) override {
    noter("creerDossiers " + c);
    std::lock_guard v(mu_);
    for (const auto& [lien, cible] : liens)
      if (contenuDans(lien, racine) && contenuDans(c, lien)) return echoue(erreurLien("création du dossier", lien));
    dossiers.push_back(c);
    return {};
  }
  // Held exclusively while open, as the real ones: a second opening of a path still open fails.
  Resultat<std::unique_ptr<Fichier>> creerFichier(const std::string& c) override;
  // The path as given when no planted link leads it elsewhere; a link's target replaces the
  // link's own path, until none applies (an error after 40 links, a loop).
  Resultat<std::string> cheminReel(const std::string& c) override {
    std::lock_guard v(mu_);
    std::string reel = c;
    for (int n = 0; n < 40; ++n) {
      const auto it = std::ranges::find_if(liens, [&](const auto& l) { return contenuDans(reel, l.first); });
      if (it == liens.end()) return reel;
      reel = joindre(it->second, std::string_view(nettoyer(reel)).substr(nettoyer(it->first).size()));
    }
    return echoue(erreurFichier("résolution de", c, "too many links"));
  }
  Statut supprimerFichier(const std::string& c) override {
    noter("supprimerFichier " + c);
    std::lock_guard v(mu_);
    if (std::find(dossiers.begin(), dossiers.end(), c) != dossiers.end())
      return echoue(erreurFichier("suppression de", c, "is a folder"));
    if (fichiers_.erase(c) == 0) return echoue(erreurFichier("suppression de", c, "no such file"));
    return {};
  }
  Statut renommer(const std::string& de, const std::string& vers) override {
    noter("renommer " + de + " " + vers);
    if (surRenommer)
      if (auto s = surRenommer(de, vers); !s) return s;
    std::lock_guard v(mu_);
    auto it = fichiers_.find(de);
    if (it == fichiers_.end()) return echoue(erreurFichier("renommage de", de + " en " + vers, "no such file"));
    if (std::find(dossiers.begin(), dossiers.end(), vers) != dossiers.end())
      return echoue(erreurFichier("renommage de", de + " en " + vers, "is a folder"));
    fichiers_[vers] = it->second;
    fichiers_.erase(de);
    return {};
  }
  void supprimerTout(const std::string& c) override { noter("supprimerTout " + c); }
  // A file, or a folder of `dossiers` with no file and no folder below it. The fake has no links.
  Statut supprimerDans(const std::string& racine, const std::string& rel) override {
    noter("supprimerDans " + racine + " " + rel);
    const std::string c = rel.empty() ? racine : racine + kSeparateur + rel;
    std::lock_guard v(mu_);
    if (fichiers_.erase(c) > 0) return {};
    if (std::find(dossiers.begin(), dossiers.end(), c) == dossiers.end())
      return echoue(erreurFichier("suppression de", c, "no such file"));
    const std::string dedans = c + kSeparateur;
    const auto sousC = [&](const std::string& x) { return x.starts_with(dedans); };
    if (std::ranges::any_of(dossiers, sousC) ||
        std::ranges::any_of(fichiers_, [&](const auto& f) { return sousC(f.first); }))
      return echoue(erreurFichier("suppression de", c, "folder not empty"));
    std::erase(dossiers, c);
    return {};
  }
  // The bytes written to a file created through `creerFichier`.
  std::optional<std::string> contenu(const std::string& c) const {
    std::lock_guard v(mu_);
    auto it = fichiers_.find(c);
    if (it == fichiers_.end()) return std::nullopt;
    return it->second;
  }

  Statut demarrer(const std::string& p, const std::vector<std::string>& a) override {
    std::string ligne = "demarrer " + p;
    for (const auto& x : a) ligne += " " + x;
    noter(ligne);
    return surDemarrer ? surDemarrer(p, a) : Statut{};
  }
  Resultat<SortieProcessus> executer(const std::string& p, const std::vector<std::string>& a) override {
    std::string ligne = "executer " + p;
    for (const auto& x : a) ligne += " " + x;
    noter(ligne);
    return surExecuter ? surExecuter(p, a) : Resultat<SortieProcessus>(SortieProcessus{});
  }
  Statut ouvrir(const std::string& c) override {
    noter("ouvrir " + c);
    return surOuvrir ? surOuvrir(c) : Statut{};
  }
  // Asked at each elevated start, after it is noted; may block as a prompt waits. Default: adminAccepte.
  std::function<bool(const std::vector<std::string>&, Duree)> surEnAdmin;
  bool enAdmin(const std::vector<std::string>& a, Duree attente) override {
    std::string ligne = "enAdmin";
    for (const auto& x : a) ligne += " " + x;
    noter(ligne);
    return surEnAdmin ? surEnAdmin(a, attente) : adminAccepte;
  }
  void alerte(const std::string& m) override { noter("alerte " + m); }

  std::uint32_t lecteursLogiques() override {
    noter("lecteursLogiques");
    return masqueLecteurs;
  }
  Statut definir(const std::string& l, const std::string& c) override {
    noter("definir " + l + " " + c);
    return surDefinir ? surDefinir(l, c) : Statut{};
  }
  void retirer(const std::string& l, const std::string& c) override { noter("retirer " + l + " " + c); }
  void signalerExplorateur(const std::string& l, bool ajoute) override {
    noter(std::string(ajoute ? "ajout " : "retrait ") + l);
  }

  void aleas(std::span<unsigned char> octets) override {
    std::lock_guard v(mu_);
    for (auto& o : octets) o = static_cast<unsigned char>(compteurAleas_++);
  }
  Instant maintenant() override {
    std::lock_guard v(mu_);
    return maintenant_;
  }
  void dormir(Duree d) override {
    {
      std::lock_guard v(mu_);
      sommeils_.push_back(d);
      journal_.push_back("dormir " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
      maintenant_ = maintenant_.plus(d);
    }
    if (surDormir) surDormir(d);
  }
  void terminer(int statut) override { noter("terminer " + std::to_string(statut)); }

  void noter(std::string ligne) {
    std::lock_guard v(mu_);
    journal_.push_back(std::move(ligne));
  }

 private:
  friend class FauxFichier;
  mutable std::mutex mu_;
  std::vector<std::string> journal_;
  std::vector<Duree> sommeils_;
  std::map<std::string, std::string> fichiers_;
  std::set<std::string> ouverts_;  // paths of the FauxFichier alive
  // Starts away from zero so that "now" is never the zero point; the wall clock is 2026-12-31.
  Instant maintenant_{std::chrono::hours(1000), 1798675200000};
  unsigned compteurAleas_ = 0;
};

class FauxFichier : public Fichier {
 public:
  FauxFichier(FaussePlateforme& p, std::string chemin) : p_(p), chemin_(std::move(chemin)) {}
  ~FauxFichier() override {
    std::lock_guard v(p_.mu_);
    p_.ouverts_.erase(chemin_);
  }
  Statut ecrireA(std::int64_t position, std::span<const char> octets) override {
    std::lock_guard v(p_.mu_);
    std::string& c = p_.fichiers_[chemin_];
    const auto fin = static_cast<std::size_t>(position) + octets.size();
    if (c.size() < fin) c.resize(fin);
    std::copy(octets.begin(), octets.end(), c.begin() + position);
    return {};
  }
  Statut fixerTaille(std::int64_t taille) override {
    std::lock_guard v(p_.mu_);
    p_.fichiers_[chemin_].resize(static_cast<std::size_t>(taille));
    return {};
  }
  Statut synchroniser() override {
    p_.noter("synchroniser " + chemin_);
    return {};
  }

 private:
  FaussePlateforme& p_;
  std::string chemin_;
};

inline Resultat<std::unique_ptr<Fichier>> FaussePlateforme::creerFichier(const std::string& c) {
  noter("creerFichier " + c);
  if (surCreerFichier)
    if (auto s = surCreerFichier(c); !s) return std::unexpected(s.error());
  {
    std::lock_guard v(mu_);
    if (liens.contains(c)) return echoue(erreurLien("ouverture de", c));
    if (!ouverts_.insert(c).second) return echoue(erreurFichier("ouverture de", c, "already open"));
    fichiers_[c].clear();
  }
  return std::unique_ptr<Fichier>(std::make_unique<FauxFichier>(*this, c));
}

// An HTTP client whose replies a test scripts, recording every request; a body past the
// request's ceiling comes back cut to it, as from the real clients.
class FauxHTTP : public ClientHTTP {
 public:
  using Script = std::function<std::expected<ReponseHTTP, ErreurHTTP>(const RequeteHTTP&)>;
  Script script;  // default: 404 with an empty body

  std::expected<ReponseHTTP, ErreurHTTP> envoyer(const RequeteHTTP& r) override {
    {
      std::lock_guard v(mu_);
      requetes_.push_back(r);
    }
    auto reponse = script ? script(r) : ReponseHTTP{404, {}, "", true};
    // The request's ceiling, as the real clients keep to it while they read.
    if (reponse) {
      const std::uint64_t plafond = r.plafond ? r.plafond(reponse->statut) : kCorpsMaxDefaut;
      if (reponse->corps.size() > plafond) {
        reponse->corps.resize(static_cast<std::size_t>(plafond));
        reponse->corpsComplet = false;
        reponse->corpsTropLong = true;
      }
    }
    return reponse;
  }
  std::vector<RequeteHTTP> requetes() const {
    std::lock_guard v(mu_);
    return requetes_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<RequeteHTTP> requetes_;
};

// The origin of the page that a test's front serves (the port is made up).
inline constexpr const char* kOriginePage = "http://127.0.0.1:54321";

// A ready context on the two fakes, for tests of any part. The program reaches the fake
// platform through the same guard as the system's, so a text holding a NUL never gets to it.
struct Banc {
  FaussePlateforme plateforme;
  PlateformeSansNul garde{plateforme};
  FauxHTTP http;
  etatGlobal etat;
  Contexte ctx{garde, http, etat,
               Valeurs{"https://google.test/drive/v3/files", "https://serveur.test", "PC-TEST",
                       "/profil/Desktop/DEPANNAGE", "0123456789abcdef0123456789abcdef", kOriginePage}};
};

}  // namespace ardev::test
