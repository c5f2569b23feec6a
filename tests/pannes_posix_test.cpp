// The copy job under faults: the demo server's scripted faults on the relay and on Google, a
// file that changes between its chunks and a full disk, each played for one file and for a
// 200-file folder on 8 workers, by one test body over one table. Each run must end with every
// final file equal to its source, no final name for a failed file, the task's status and text
// as the user must read them, and the state lock free at every network call, disk call and
// pause of the program: another thread reads the tasks then, as "etat" does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "copy/copie.h"
#include "copy/dossier.h"
#include "copy/taches.h"
#include "plateforme/chemins.h"
#include "session/appel.h"
#include "tests/copie_demo.h"
#include "tests/faux_relais.h"

namespace ardev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using demo::Panne;
using demo::Route;
using test::kMio;
using test::motif;

// Reads every task under the state lock, on a thread of its own, each time the program is
// about to call the network or the disk or to pause. A caller that held the lock across that
// call would keep the read from being made while it waits: the wait is bounded, so that such a
// fault fails the test instead of hanging it.
class Sonde {
 public:
  explicit Sonde(etatGlobal& etat) : etat_(etat), fil_([this] { boucle(); }) {}
  ~Sonde() {
    {
      std::lock_guard v(mu_);
      fin_ = true;
    }
    cv_.notify_all();
    fil_.join();
  }
  Sonde(const Sonde&) = delete;
  Sonde& operator=(const Sonde&) = delete;

  void verifier(std::string_view appel) {
    std::unique_lock v(mu_);
    const std::uint64_t ticket = ++demandes_;
    cv_.notify_all();
    if (!cv_.wait_for(v, kBorne, [&] { return faites_ >= ticket; })) fautes_.emplace_back(appel);
  }

  // The calls made while the state could not be read.
  std::vector<std::string> fautes() const {
    std::lock_guard v(mu_);
    return fautes_;
  }
  std::uint64_t lectures() const {
    std::lock_guard v(mu_);
    return lectures_;
  }
  // The longest any read waited for the lock and copied the tasks.
  std::chrono::microseconds plusLongue() const {
    std::lock_guard v(mu_);
    return plusLongue_;
  }

 private:
  static constexpr auto kBorne = 10s;

  void boucle() {
    std::unique_lock v(mu_);
    for (;;) {
      cv_.wait(v, [&] { return fin_ || demandes_ > faites_; });
      if (fin_) return;
      const std::uint64_t servies = demandes_;
      v.unlock();
      const auto debut = std::chrono::steady_clock::now();
      const std::vector<tache> taches = etat_.sous([](ChampsEtat& e) {
        std::vector<tache> copies;
        for (const auto& t : e.telechs) copies.push_back(*t);
        return copies;
      });
      const auto duree =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - debut);
      v.lock();
      faites_ = servies;
      ++lectures_;
      plusLongue_ = std::max(plusLongue_, duree);
      cv_.notify_all();
    }
  }

  etatGlobal& etat_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t demandes_ = 0, faites_ = 0, lectures_ = 0;
  std::chrono::microseconds plusLongue_{0};
  std::vector<std::string> fautes_;
  bool fin_ = false;
  std::thread fil_;
};

// A temporary file of the copy, behind the probe; its writes fail as on a full disk when
// `plein`, with the text the POSIX platform gives.
class FichierSonde : public Fichier {
 public:
  FichierSonde(std::unique_ptr<Fichier> f, std::string chemin, Sonde& sonde, bool plein)
      : f_(std::move(f)), chemin_(std::move(chemin)), sonde_(sonde), plein_(plein) {}
  Statut ecrireA(std::int64_t position, std::span<const char> octets) override {
    sonde_.verifier("ecrireA");
    if (plein_) return echoue(erreurFichier("écriture dans", chemin_, std::strerror(ENOSPC)));
    return f_->ecrireA(position, octets);
  }
  Statut fixerTaille(std::int64_t taille) override {
    sonde_.verifier("fixerTaille");
    return f_->fixerTaille(taille);
  }
  Statut synchroniser() override {
    sonde_.verifier("synchroniser");
    return f_->synchroniser();
  }

 private:
  std::unique_ptr<Fichier> f_;
  std::string chemin_;
  Sonde& sonde_;
  bool plein_;
};

// The tests' platform on real files with every call of the copy behind the probe; the files
// that `plein` names sit on a full disk.
class PlateformeSondee : public test::FaussePlateformeDisque {
 public:
  explicit PlateformeSondee(Sonde& sonde) : sonde_(sonde) {}
  std::function<bool(const std::string&)> plein;  // set before the copy starts

  std::optional<std::int64_t> tailleFichier(const std::string& c) override {
    sonde_.verifier("tailleFichier");
    return FaussePlateformeDisque::tailleFichier(c);
  }
  Statut creerDossiers(const std::string& c, const std::string& racine) override {
    sonde_.verifier("creerDossiers");
    return FaussePlateformeDisque::creerDossiers(c, racine);
  }
  Resultat<std::unique_ptr<Fichier>> creerFichier(const std::string& c) override {
    sonde_.verifier("creerFichier");
    auto f = FaussePlateformeDisque::creerFichier(c);
    if (!f) return f;
    return std::unique_ptr<Fichier>(std::make_unique<FichierSonde>(std::move(*f), c, sonde_, plein && plein(c)));
  }
  Statut supprimerFichier(const std::string& c) override {
    sonde_.verifier("supprimerFichier");
    return FaussePlateformeDisque::supprimerFichier(c);
  }
  Statut renommer(const std::string& de, const std::string& vers) override {
    sonde_.verifier("renommer");
    return FaussePlateformeDisque::renommer(de, vers);
  }
  Statut ouvrir(const std::string& c) override {
    sonde_.verifier("ouvrir");
    return FaussePlateformeDisque::ouvrir(c);
  }
  Statut definir(const std::string& l, const std::string& c) override {
    sonde_.verifier("definir");
    return FaussePlateformeDisque::definir(l, c);
  }
  void dormir(Duree d) override {
    sonde_.verifier("dormir");
    FaussePlateformeDisque::dormir(d);
  }

 private:
  Sonde& sonde_;
};

// The platform's HTTP client behind the probe. The victim's requests (those naming its id) go
// through a client of their own time-out and, with `apresPremiere`, wait until the first of
// them has returned and `apresPremiere` has run.
class ClientSonde : public ClientHTTP {
 public:
  ClientSonde(Sonde& sonde, std::string victime, std::chrono::milliseconds delaiVictime)
      : sonde_(sonde), victime_(std::move(victime)), pourVictime_(creerClientHTTP(delaiVictime)) {}
  std::function<void()> apresPremiere;  // set before the copy starts

  std::expected<ReponseHTTP, ErreurHTTP> envoyer(const RequeteHTTP& r) override {
    sonde_.verifier("http");
    if (r.url.find(victime_) == std::string::npos) return normal_->envoyer(r);
    if (!apresPremiere) return pourVictime_->envoyer(r);
    {
      std::unique_lock v(mu_);
      if (premiereVue_) {
        cv_.wait(v, [&] { return apresFait_; });
        v.unlock();
        return pourVictime_->envoyer(r);
      }
      premiereVue_ = true;
    }
    auto reponse = pourVictime_->envoyer(r);
    apresPremiere();
    {
      std::lock_guard v(mu_);
      apresFait_ = true;
    }
    cv_.notify_all();
    return reponse;
  }

 private:
  Sonde& sonde_;
  std::string victime_;
  std::unique_ptr<ClientHTTP> normal_ = creerClientHTTP(std::chrono::seconds(5));
  std::unique_ptr<ClientHTTP> pourVictime_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool premiereVue_ = false, apresFait_ = false;
};

// The file that the faults hit: 10 MiB and a few bytes, so four chunks through the relay
// (0, 3, 6 and 9 MiB) and two with Google (0 and 8 MiB).
constexpr std::string_view kVictime = "Dossier/victime.bin";
constexpr std::int64_t kTailleVictime = 10 * kMio + 123;
// The folder's other files: an empty one and 198 small ones in five sub-folders.
constexpr int kPetits = 198;

enum class Mode { fichier, dossier };
enum class Special { aucun, changement, disquePlein };

struct Scenario {
  const char* nom;
  bool direct = false;  // Google access granted; otherwise every read goes through the relay
  Route route = Route::tbChunk;
  // Queued before the copy; a fault that names no request is for the victim's.
  std::vector<Panne> pannes;
  bool victimeCopiee = true;  // the victim ends under its final name
  std::string erreur;         // the task's error text; "%p" stands for the victim's temporary file
  std::string statut = "fini";
  std::vector<Duree> pauses;                    // the pauses between attempts in whole seconds, in increasing order
  bool pausesConnues = true;                    // false: `pauses` is not checked
  std::chrono::milliseconds delaiVictime = 5s;  // the overall time-out of the victim's exchanges
  Special special = Special::aucun;
  std::size_t restantes = 0;  // faults left in the queue at the end
};

std::string erreurGoogle(int code, const char* raison, const char* message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message +
         R"(","errors":[{"domain":"global","reason":")" + raison + R"(","message":")" + message + R"("}]}})";
}

std::vector<Scenario> scenarios() {
  const auto fois = [](int n, const Panne& p) { return std::vector<Panne>(static_cast<std::size_t>(n), p); };
  const std::string modifie = "fichier modifié pendant la copie, relancez la copie";
  const Panne bloque = Panne::attente(3s);
  const Panne google416 =
      Panne::erreur(416, erreurGoogle(416, "requestedRangeNotSatisfiable", "Request range not satisfiable"),
                    "application/json", {{"Content-Range", "bytes */" + std::to_string(kTailleVictime)}});
  return {
      // Through the relay.
      {.nom = "RelaisConnexionReinitialisee", .pannes = {Panne::reinitialisation()}, .pauses = {2s}},
      {.nom = "RelaisCorpsPlusCourtQueAnnonce", .pannes = {Panne::coupure()}, .pauses = {2s}},
      // The bytes past the announced length wait on the connection, where the client may read
      // them as the start of its next reply on it, from whatever file: that exchange fails and
      // is tried again, so the pauses depend on the client's reuse of connections.
      {.nom = "RelaisCorpsPlusLongQueAnnonce", .pannes = {Panne::excedent()}, .pausesConnues = false},
      {.nom = "Relais5xxTroisFoisPuisSucces",
       .pannes = {Panne::erreur(500).visant("&offset=3145728"), Panne::erreur(502).visant("&offset=3145728"),
                  Panne::erreur(503).visant("&offset=3145728")},
       .pauses = {2s, 4s, 6s}},
      {.nom = "RelaisCinq503DeSuite",
       .pannes = fois(5, Panne::erreur(503, R"({"error":"serveur surchargé"})").visant("&offset=6291456")),
       .victimeCopiee = false,
       .erreur = "serveur surchargé (503)",
       .pauses = {2s, 4s, 6s},
       .restantes = 1},
      // A busy relay says when to come back: the job waits that long, then tries again.
      {.nom = "Relais429AvecRetryAfter",
       .pannes = {Panne::erreur(429, R"({"error":"trop de requêtes"})", "application/json", {{"Retry-After", "1"}})},
       .pauses = {1s}},
      {.nom = "Relais429SansRetryAfter",
       .pannes = {Panne::erreur(429, R"({"error":"trop de requêtes"})")},
       .victimeCopiee = false,
       .erreur = "trop de requêtes (429)"},
      {.nom = "Relais401EnCoursDeFichier",
       .pannes = {Panne::erreur(401, R"({"error":"session inconnue ou expirée"})").visant("&offset=3145728")},
       .victimeCopiee = false,
       .erreur = errSessionTerminee().texte(),
       .statut = "erreur"},
      {.nom = "RelaisServeurFige", .pannes = {bloque}, .pauses = {2s}, .delaiVictime = 1s},
      {.nom = "RelaisServeurFigeAChaqueEssai",
       .pannes = fois(4, bloque.visant("&offset=9437184")),
       .victimeCopiee = false,
       .erreur = "connexion perdue",
       .pauses = {2s, 4s, 6s},
       .delaiVictime = 1s},
      {.nom = "RelaisGoutteAGoutte", .pannes = {Panne::goutte(256 << 10, 5ms)}},
      {.nom = "RelaisGoutteAGoutteAuDelaDuDelai",
       .pannes = {Panne::goutte(8 << 10, 20ms)},
       .pauses = {2s},
       .delaiVictime = 1s},
      {.nom = "RelaisFichierModifieEntreDeuxMorceaux",
       .victimeCopiee = false,
       .erreur = modifie,
       .pauses = {2s, 2s, 2s, 4s, 4s, 4s, 6s, 6s, 6s},
       .special = Special::changement},
      {.nom = "RelaisDisquePlein",
       .victimeCopiee = false,
       .erreur = "écriture dans %p : " + std::string(std::strerror(ENOSPC)),
       .special = Special::disquePlein},
      // Straight at Google.
      {.nom = "GoogleConnexionReinitialisee",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::reinitialisation()},
       .pauses = {2s}},
      {.nom = "GoogleCorpsPlusCourtQueAnnonce",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::coupure()},
       .pauses = {2s}},
      {.nom = "GoogleCorpsPlusLongQueAnnonce",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::excedent()},
       .pausesConnues = false},
      {.nom = "Google200AUnePlageQuiNeCommencePasAZero",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::sansPlage().visant("bytes=8388608-")}},
      {.nom = "Google206AuMauvaisDebut",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::plageDecalee()},
       .pauses = {2s}},
      {.nom = "Google206AuMauvaisTotal",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::totalFaux()},
       .pauses = {2s}},
      {.nom = "Google416",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = fois(4, google416.visant("bytes=8388608-")),
       .victimeCopiee = false,
       .erreur = "Google Drive : erreur 416",
       .pauses = {2s, 4s, 6s}},
      {.nom = "Google429AvecRetryAfter",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::erreur(429, erreurGoogle(429, "rateLimitExceeded", "Too Many Requests"), "application/json",
                                {{"Retry-After", "1"}})},
       .pauses = {1s}},
      {.nom = "Google403RateLimitExceeded",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::erreur(403, erreurGoogle(403, "rateLimitExceeded", "Rate Limit Exceeded"))},
       .pauses = {1s}},
      // A rate limit with Retry-After: the job pauses as long as Google asks.
      {.nom = "Google403UserRateLimitExceededAvecRetryAfter",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::erreur(403, erreurGoogle(403, "userRateLimitExceeded", "User Rate Limit Exceeded"),
                                "application/json", {{"Retry-After", "3"}})},
       .pauses = {3s}},
      {.nom = "Google403CannotDownloadFile",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::erreur(403, erreurGoogle(403, "cannotDownloadFile", "Download forbidden"))},
       .victimeCopiee = false,
       .erreur = "le propriétaire interdit le téléchargement de ce fichier"},
      {.nom = "Google404NotFound",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::erreur(404, erreurGoogle(404, "notFound", "File not found: victime"))},
       .victimeCopiee = false,
       .erreur = "fichier introuvable sur Google Drive (supprimé ou déplacé)"},
      {.nom = "Google401EnCoursDeFichier",
       .direct = true,
       .route = Route::driveMedia,
       .pannes = {Panne::erreur(401, erreurGoogle(401, "authError", "Invalid Credentials")).visant("bytes=8388608-")},
       .pauses = {2s}},
      {.nom = "GoogleFichierModifieEntreDeuxMorceaux",
       .direct = true,
       .route = Route::driveMedia,
       .victimeCopiee = false,
       .erreur = modifie,
       .pauses = {2s, 4s, 6s},
       .special = Special::changement},
  };
}

void PrintTo(const Scenario& sc, std::ostream* os) { *os << sc.nom; }
void PrintTo(Mode mode, std::ostream* os) { *os << (mode == Mode::fichier ? "one file" : "folder"); }

class Pannes : public test::CopieDemo, public ::testing::WithParamInterface<std::tuple<Scenario, Mode>> {
 protected:
  // The served folder: the victim, and for a folder copy the other files.
  void poserSources(Mode mode) {
    ecrire(std::string(kVictime), motif(0, kTailleVictime));
    if (mode == Mode::fichier) return;
    ecrire("Dossier/vide.txt", "");
    for (int i = 0; i < kPetits; ++i)
      ecrire("Dossier/S" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".bin", motif(i, 1 + (i * 7919) % 24000));
  }

  // The server, and a context on the probed platform and client with an approved session.
  void demarrerSonde(const Scenario& sc) {
    demo::Reglages r;
    r.accesDirect = sc.direct ? demo::AccesDirect::accorde : demo::AccesDirect::refuse;
    demarrerServeur(r);
    if (HasFatalFailure()) return;
    client_ = std::make_unique<ClientSonde>(sonde_, serveur_->idDe(kVictime), sc.delaiVictime);
    Valeurs v = ctx_->valeurs;
    v.dossierLocal = local_.string();
    ctx_ = std::make_unique<Contexte>(Contexte{sondee_, *client_, etat_, v});
    ouvrirSession();
  }

  Sonde sonde_{etat_};
  PlateformeSondee sondee_{sonde_};
  std::unique_ptr<ClientSonde> client_;
};

TEST_P(Pannes, FichiersJustesOuEchecFranc) {
  const auto& [sc, mode] = GetParam();
  poserSources(mode);
  demarrerSonde(sc);
  ASSERT_FALSE(HasFatalFailure());

  const std::string victime = serveur_->idDe(kVictime);
  const fs::path partiel = local_ / (std::string(kVictime) + ".partiel");
  for (Panne p : sc.pannes) {
    if (p.pour.empty()) p.pour = victime;
    serveur_->ajouterPannes(sc.route, {p});
  }
  if (sc.special == Special::changement)
    client_->apresPremiere = [&] { ecrire(std::string(kVictime), motif(1, kTailleVictime + 4096)); };
  if (sc.special == Special::disquePlein) sondee_.plein = [&](const std::string& c) { return c == partiel.string(); };

  std::shared_ptr<tache> t;
  if (mode == Mode::fichier) {
    t = lancer(GenreTache::fichier, {entree(std::string(kVictime), kTailleVictime)}, std::string(kVictime));
  } else {
    t = nouvelleTache(*ctx_, GenreTache::dossier, "Dossier", "Dossier").tache;
    copierDossier(*ctx_, *t, serveur_->idDe("Dossier"), "Dossier");
  }
  const tache x = copie(*t);
  const std::size_t fichiers = mode == Mode::fichier ? 1 : kPetits + 2;

  std::string erreur = sc.erreur;
  if (auto p = erreur.find("%p"); p != std::string::npos) erreur.replace(p, 2, partiel.string());
  EXPECT_EQ(x.Status, sc.statut);
  EXPECT_EQ(x.Error, erreur);
  EXPECT_EQ(x.Files, static_cast<std::int64_t>(fichiers));
  if (sc.statut == "fini") {
    EXPECT_EQ(x.FilesDone, x.Files);
    EXPECT_EQ(x.Lecteur, mode == Mode::dossier ? "S:" : "");
  } else {
    EXPECT_EQ(x.Lecteur, "");
  }

  // Under its final name a file is its source, byte for byte; a failed file has none.
  std::size_t finaux = 0, partiels = 0;
  for (const auto& [rel, octets] : fichiersLocaux()) {
    if (rel.ends_with(".partiel")) {
      ++partiels;
      EXPECT_TRUE(sc.statut == "erreur" || (!sc.victimeCopiee && rel == std::string(kVictime) + ".partiel"))
          << rel << " left behind";
      continue;
    }
    ++finaux;
    const auto source = lire(racine_ / rel);
    ASSERT_TRUE(source) << rel << " was never asked for";
    EXPECT_TRUE(octets == *source) << rel << " differs from its source";
  }
  EXPECT_EQ(fs::exists(local_ / kVictime), sc.victimeCopiee);
  if (!sc.victimeCopiee) {
    EXPECT_TRUE(fs::is_regular_file(partiel)) << "the failed file keeps its temporary file";
  }
  if (sc.statut == "fini") {
    EXPECT_EQ(finaux, fichiers - (sc.victimeCopiee ? 0 : 1)) << "every other file is copied";
  }

  if (sc.pausesConnues) {
    // Whole seconds: the random part of a rate limit's pause is under one.
    std::vector<Duree> pauses = test::sansHasard(sondee_.sommeils());
    std::sort(pauses.begin(), pauses.end());
    EXPECT_EQ(pauses, sc.pauses);
  }
  EXPECT_EQ(serveur_->pannesEnAttente(sc.route), sc.restantes) << "the faults reached the requests they were for";
  EXPECT_EQ(sonde_.fautes(), std::vector<std::string>{}) << "the state lock was held across these calls";

  std::cout << "[figures] " << sc.nom << (mode == Mode::fichier ? " (one file)" : " (folder)") << ": " << finaux
            << " final files equal to their sources, " << partiels << " temporary files, " << sonde_.lectures()
            << " reads of the tasks under the state lock during the copy, the longest " << sonde_.plusLongue().count()
            << " us\n";
}

INSTANTIATE_TEST_SUITE_P(Matrice, Pannes,
                         ::testing::Combine(::testing::ValuesIn(scenarios()),
                                            ::testing::Values(Mode::fichier, Mode::dossier)),
                         [](const ::testing::TestParamInfo<Pannes::ParamType>& info) {
                           return std::string(std::get<0>(info.param).nom) +
                                  (std::get<1>(info.param) == Mode::fichier ? "_UnFichier" : "_Dossier200");
                         });

}  // namespace
}  // namespace ardev
