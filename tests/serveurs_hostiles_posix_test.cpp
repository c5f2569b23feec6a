// Hostile servers over real loopback HTTP (the demo server's faults) against the approval
// loop, the listings and the chunk readers, with the real libcurl client: what each call gives
// back, and how many requests it made before it stopped. Endless trickles meet a client whose
// overall time-out is short, so that they end within the test; everything else the product's
// client (90 s), so that a slow machine cannot change the outcome: those replies end on their
// own, and only a hang comes near that bound. The fake platform's clock takes the pauses
// between attempts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "demo/serveur_demo.h"
#include "drive/liste.h"
#include "drive/morceaux.h"
#include "session/boucle.h"
#include "tests/banc_demo.h"
#include "tests/faux_drive.h"

namespace ardev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using demo::Panne;
using demo::Route;
using test::motif;

constexpr std::int64_t kOutil = 3 * 1000 * 1000 + 7;  // bytes of "outil.bin"
constexpr std::int64_t kGros = 100 * 1000 * 1000;     // bytes of padding
constexpr std::int64_t kGio = 1LL << 30;

// Which client a call goes through: the one whose time-out ends trickles, or the product's.
// A hostile reply may take the demo server seconds before its head (a page of 100 MB copied,
// a gzip stream of 1 GiB written) under a sanitizer on a loaded machine, which a short bound
// would turn into "no reply".
enum class Delai { court, long_ };

class ServeursHostilesDemo : public test::BancDemo {
 protected:
  void SetUp() override {
    BancDemo::SetUp();
    std::ofstream(racine_ / "outil.bin", std::ios::binary) << motif(0, kOutil);
    std::ofstream(racine_ / "Budget.gsheet", std::ios::binary) << "Budget 2026\n";
    demo::Reglages r;
    r.approbation = demo::Approbation::automatique;
    demarrerServeur(r);
  }
  // The bench's context on the client of that time-out.
  Contexte contexte(Delai d) {
    return Contexte{plateforme_, d == Delai::court ? *court_ : *long_, etat_, ctx_->valeurs};
  }

  std::size_t compter(std::string_view route) const {
    std::size_t n = 0;
    for (const auto& q : serveur_->journal()) n += q.route == route ? 1 : 0;
    return n;
  }

  std::unique_ptr<ClientHTTP> court_ = creerClientHTTP(300ms);
  std::unique_ptr<ClientHTTP> long_ = creerClientHTTP();
};

// The approval loop against a server whose replies are endless, huge, inflating, not JSON or of
// the wrong types: one pass ends, the error is in the state for the page, the session stays
// closed.
TEST_F(ServeursHostilesDemo, BoucleDApprobation) {
  const struct {
    const char* nom;
    Route route;
    Panne panne;
    Delai delai;
    std::string erreur;
  } cas[] = {
      {"trickled creation", Route::tbCreate, Panne::goutteSansFin(5ms), Delai::court,
       "réponse illisible : JSON invalide"},
      {"creation with 100 MB after it", Route::tbCreate, Panne::rembourrage(kGros), Delai::long_,
       "réponse illisible : JSON invalide"},
      {"creation inflating to 1 GiB", Route::tbCreate, Panne::rembourrage(kGio, Panne::Compression::gzip), Delai::long_,
       "réponse illisible : JSON invalide"},
      {"creation not JSON", Route::tbCreate, Panne::erreur(200, "<html>"), Delai::long_,
       "réponse illisible : JSON invalide"},
      {"poll of the wrong type", Route::tbPoll, Panne::erreur(200, R"({"etat":5})"), Delai::long_,
       "réponse illisible : type inattendu pour \"etat\""},
      {"trickled poll", Route::tbPoll, Panne::goutteSansFin(5ms), Delai::court, "réponse illisible : JSON invalide"},
      {"error page of 100 MB", Route::tbPoll, Panne::erreur(503, std::string(kGros, 'x'), "text/html"), Delai::long_,
       "erreur serveur (503)"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    serveur_->viderPannes();
    serveur_->ajouterPannes(c.route, {c.panne});
    etat_.sous([](ChampsEtat& e) {
      e.demande = nullptr;
      e.erreur.clear();
    });
    Contexte ctx = contexte(c.delai);
    passeDemande(ctx);
    etat_.sous([&](ChampsEtat& e) {
      EXPECT_EQ(e.erreur, c.erreur);
      EXPECT_TRUE(e.jetonSession.empty());
    });
  }
}

enum class Appel { liste, plage };

// Listings and chunk reads against a hostile Drive, a hostile relay, or both.
TEST_F(ServeursHostilesDemo, ListesEtMorceaux) {
  using Pannes = std::vector<std::pair<Route, Panne>>;
  const distant outil{serveur_->idDe("outil.bin"), "outil.bin", kOutil, "application/octet-stream"};
  const distant feuille{serveur_->idDe("Budget.gsheet"), "Budget.xlsx", 0, "application/vnd.google-apps.spreadsheet"};
  const Panne sansGoogle = Panne::erreur(200, R"({"accessToken":""})").toujours();
  const struct {
    const char* nom;
    Pannes pannes;
    Appel appel;
    distant f;
    Delai delai;
    std::optional<std::string> erreur;                          // none: success
    std::vector<std::pair<std::string, std::size_t>> requetes;  // route, how many
  } cas[] = {
      {"endless pages, the same token",
       {{Route::driveList, Panne::pagesSansFin(Panne::Jeton::meme).toujours()}},
       Appel::liste,
       {},
       Delai::long_,
       std::nullopt,
       {{"drive-list", 2}, {"tb-list", 1}}},
      {"endless empty pages, new tokens",
       {{Route::driveList, Panne::pagesSansFin(Panne::Jeton::nouveau, Panne::Pages::vides).toujours()}},
       Appel::liste,
       {},
       Delai::long_,
       std::nullopt,
       {{"drive-list", 500}, {"tb-list", 1}}},
      {"a page inflating to 1 GiB",
       {{Route::driveList, Panne::rembourrage(kGio, Panne::Compression::gzip)}},
       Appel::liste,
       {},
       Delai::long_,
       std::nullopt,
       {{"drive-list", 1}, {"tb-list", 1}}},
      {"a trickled page",
       {{Route::driveList, Panne::goutteSansFin(5ms)}},
       Appel::liste,
       {},
       Delai::court,
       std::nullopt,
       {{"drive-list", 1}, {"tb-list", 1}}},
      {"a Google token inflating to 1 GiB",
       {{Route::tbToken, Panne::rembourrage(kGio, Panne::Compression::gzip)}},
       Appel::liste,
       {},
       Delai::long_,
       std::nullopt,
       {{"drive-list", 0}, {"tb-list", 1}}},
      {"both trickled",
       {{Route::driveList, Panne::goutteSansFin(5ms).toujours()},
        {Route::tbList, Panne::goutteSansFin(5ms).toujours()}},
       Appel::liste,
       {},
       Delai::court,
       "réponse illisible : JSON invalide",
       {{"drive-list", 1}, {"tb-list", 1}}},
      {"endless pages, then a relay listing of 100 MB",
       {{Route::driveList, Panne::pagesSansFin(Panne::Jeton::meme).toujours()},
        {Route::tbList, Panne::rembourrage(kGros)}},
       Appel::liste,
       {},
       Delai::long_,
       "réponse illisible : JSON invalide",
       {{"drive-list", 2}, {"tb-list", 1}}},
      {"a trickled range",
       {{Route::driveMedia, Panne::goutteSansFin(5ms)}},
       Appel::plage,
       outil,
       Delai::court,
       std::nullopt,
       {{"drive-media", 2}}},
      {"a range with 100 MB after it",
       {{Route::driveMedia, Panne::rembourrage(kGros)}},
       Appel::plage,
       outil,
       Delai::long_,
       std::nullopt,
       {{"drive-media", 2}}},
      {"every range trickled",
       {{Route::driveMedia, Panne::goutteSansFin(5ms).toujours()}},
       Appel::plage,
       outil,
       Delai::court,
       "connexion coupée",
       {{"drive-media", 4}}},
      {"an export inflating to 1 GiB",
       {{Route::driveExport, Panne::rembourrage(kGio, Panne::Compression::gzip).toujours()}},
       Appel::plage,
       feuille,
       Delai::long_,
       "export impossible (200)",
       {{"drive-export", 4}}},
      {"relay pieces of 100 MB more",
       {{Route::tbToken, sansGoogle}, {Route::tbChunk, Panne::rembourrage(kGros).toujours()}},
       Appel::plage,
       outil,
       Delai::long_,
       std::nullopt,
       {{"tb-chunk", 1}}},
      {"every relay piece trickled",
       {{Route::tbToken, sansGoogle}, {Route::tbChunk, Panne::goutteSansFin(5ms).toujours()}},
       Appel::plage,
       outil,
       Delai::court,
       "connexion coupée",
       {{"tb-chunk", 4}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    serveur_->viderPannes();
    etat_.sous([](ChampsEtat& e) { e.accesCourant.reset(); });
    ouvrirSession();
    for (const auto& [route, panne] : c.pannes) serveur_->ajouterPannes(route, {panne});
    Contexte ctx = contexte(c.delai);
    Rythme rythme;
    Statut s;
    if (c.appel == Appel::liste) {
      json::Brut brut;
      s = listerUn(ctx, "", brut);
      if (s) {
        EXPECT_TRUE(brut.texte.starts_with(R"({"folder":{"id":")")) << brut.texte.substr(0, 100);
      }
    } else {
      const std::int64_t longueur = c.f.Size > 0 ? 1000 : 8 << 20;
      auto r = lirePlage(ctx, rythme, c.f, c.f.Size > 0 ? 5000 : 0, longueur);
      if (r && c.f.Size > 0) {
        EXPECT_TRUE(*r == motif(5000, 1000)) << "the file's bytes, and only them";
      }
      if (r)
        s = {};
      else
        s = std::unexpected(r.error());
    }
    if (c.erreur) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().texte(), *c.erreur);
    } else {
      EXPECT_TRUE(s) << s.error().texte();
    }
    for (const auto& [route, n] : c.requetes) EXPECT_EQ(compter(route), n) << route;
  }
}

}  // namespace
}  // namespace ardev
