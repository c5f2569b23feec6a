#pragma once
// A fixture for the copy job and the folder copy against the demo server's Drive and relay
// over real loopback HTTP, writing real files into a temporary download folder; the fake
// platform keeps time (pauses cost nothing), the shell and the drive letters.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "copy/copie.h"
#include "copy/noms.h"
#include "copy/taches.h"
#include "tests/banc_demo.h"
#include "tests/faux_disque.h"
#include "tests/faux_drive.h"

namespace ardev::test {

namespace fs = std::filesystem;

class CopieDemo : public BancDemo {
 protected:
  // The bytes of a file, read directly; none when it cannot be opened.
  static std::optional<std::string> lire(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void SetUp() override {
    BancDemo::SetUp();
    local_ = fs::path(racine_.string() + "-local") / "DEPANNAGE";
  }
  void TearDown() override {
    BancDemo::TearDown();
    fs::remove_all(local_.parent_path());
  }

  // The server on the served folder as it is now, a context on real files whose download
  // folder is `local_`, and an approved session. Without direct access unless `direct`.
  void demarrer(bool direct = false, std::int64_t morceauRelais = 3 * kMio) {
    demo::Reglages r;
    r.accesDirect = direct ? demo::AccesDirect::accorde : demo::AccesDirect::refuse;
    r.morceau = morceauRelais;
    demarrerServeur(r);
    if (HasFatalFailure()) return;
    Valeurs v = ctx_->valeurs;
    v.dossierLocal = local_.string();
    ctx_ = std::make_unique<Contexte>(Contexte{disque_, *http_, etat_, v});
    ouvrirSession();
  }

  void ecrire(const std::string& relatif, const std::string& contenu) {
    const fs::path p = racine_ / relatif;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
  }

  // The entry of a served file, its relative path cleaned as a page request would be.
  distant entree(const std::string& relatif, std::int64_t taille, std::string mime = "") {
    return distant{serveur_->idDe(relatif), cheminPropre(relatif), taille, std::move(mime)};
  }

  std::shared_ptr<tache> lancer(GenreTache genre, const std::vector<distant>& liste, const std::string& rel = "x") {
    auto t = nouvelleTache(*ctx_, genre, rel, rel).tache;
    copierFichiers(*ctx_, *t, liste, genre);
    return t;
  }

  tache copie(const tache& t) {
    return etat_.sous([&](ChampsEtat&) { return t; });
  }

  // The offsets asked of the relay, or the ranges asked of Google, sorted.
  std::vector<std::string> lectures(std::string_view route) const {
    std::vector<std::string> v;
    for (const auto& q : serveur_->journal()) {
      if (q.route != route) continue;
      if (route == "tb-chunk") v.push_back(q.cible.substr(q.cible.find("&offset=") + 8));
      for (const auto& [nom, valeur] : q.entetes)
        if (nom == "Range" || nom == "range") v.push_back(valeur);
    }
    std::sort(v.begin(), v.end());
    return v;
  }
  std::size_t lecturesDistantes() const {
    std::size_t n = 0;
    for (const auto& q : serveur_->journal())
      n += q.route == "tb-chunk" || q.route == "drive-media" || q.route == "drive-export";
    return n;
  }

  // Every file below the download folder, by relative path ("/"-separated).
  std::map<std::string, std::string> fichiersLocaux() const {
    std::map<std::string, std::string> m;
    if (!fs::exists(local_)) return m;
    for (const auto& e : fs::recursive_directory_iterator(local_))
      if (e.is_regular_file()) m[fs::relative(e.path(), local_).generic_string()] = *lire(e.path());
    return m;
  }

  fs::path local_;
  FaussePlateformeDisque disque_;
};

}  // namespace ardev::test
