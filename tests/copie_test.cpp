// The copy of a file of unknown size (`lireEntier`): pieces asked of the readers until the
// source's total, each written at its position and counted in the task.

#include "copy/copie.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "session/appel.h"
#include "tests/faux_drive.h"
#include "tests/faux_relais.h"

namespace ardev {
namespace {

using test::BancGoogle;
using test::BancRelais;
using test::kMio;
using test::kTypeFeuille;
using test::motif;
using test::reponse;
using test::reponse206;

TEST(LireEntier, DocumentGoogleExporteEnUnSeulMorceau) {
  BancGoogle b;
  const std::string document = "PK\x03\x04 classeur exporté";
  b.http.script = [&](const RequeteHTTP&) { return reponse(200, document); };
  auto h = b.plateforme.creerFichier("/d/Budget.xlsx.xlsx.partiel");
  ASSERT_TRUE(h);
  tache t;
  ASSERT_TRUE(lireEntier(b.ctx, t, b.rythme, distant{"d2", "Budget.xlsx.xlsx", 0, kTypeFeuille}, **h));
  EXPECT_EQ(b.plateforme.contenu("/d/Budget.xlsx.xlsx.partiel"), document);
  EXPECT_EQ(t.Done, static_cast<std::int64_t>(document.size()));
  EXPECT_EQ(t.Size, static_cast<std::int64_t>(document.size()));
  const auto rs = b.http.requetes();
  ASSERT_EQ(rs.size(), 1u) << "the total is the exported length: one piece";
  EXPECT_EQ(rs[0].url,
            "https://google.test/drive/v3/files/d2/export?mimeType="
            "application%2Fvnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(rs[0].entetes, (EntetesHTTP{{"Authorization", "Bearer g1"}, {"User-Agent", "ardev.exe/1.5 (gzip)"}}));
}

TEST(LireEntier, FichierListeSansTailleLuDirectementEnUnMorceau) {
  // Google refuses any range of an empty file (416): a file listed without size is asked whole.
  for (const std::int64_t taille : {5000, 0}) {
    SCOPED_TRACE(taille);
    BancGoogle b;
    b.http.script = [&](const RequeteHTTP& r) {
      return test::entete(r, "Range") ? reponse(416) : reponse(200, motif(0, taille));
    };
    auto h = b.plateforme.creerFichier("/d/x.partiel");
    ASSERT_TRUE(h);
    tache t;
    ASSERT_TRUE(lireEntier(b.ctx, t, b.rythme, distant{"x", "x", 0, "application/octet-stream"}, **h));
    EXPECT_EQ(b.plateforme.contenu("/d/x.partiel"), motif(0, taille));
    EXPECT_EQ(t.Size, taille);
    const auto rs = b.versGoogle();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_FALSE(test::entete(rs[0], "Range"));
  }
}

TEST(LireEntier, FichierSansTailleDePlusDeHuitMioLuJusquAuTotalDeGoogle) {
  const std::int64_t taille = 20 * kMio + 7;
  const std::string fichier = motif(0, taille);
  for (const bool avecPlage : {true, false}) {
    SCOPED_TRACE(avecPlage ? "206 with Content-Range" : "200 with the whole file");
    BancGoogle b;
    b.http.script = [&](const RequeteHTTP& r) {
      // The first piece is asked without a range: Google sends the file from its start.
      const auto plage = test::entete(r, "Range");
      if (!avecPlage || !plage) return reponse(200, fichier);
      const std::int64_t premier = std::stoll(plage->substr(6));
      return reponse206(r, fichier.substr(static_cast<std::size_t>(premier), 8 * kMio), taille);
    };
    auto h = b.plateforme.creerFichier("/d/x.partiel");
    ASSERT_TRUE(h);
    tache t;
    ASSERT_TRUE(lireEntier(b.ctx, t, b.rythme, distant{"x", "x", 0, "application/octet-stream"}, **h));
    EXPECT_TRUE(b.plateforme.contenu("/d/x.partiel") == fichier) << "cut at the first piece";
    EXPECT_EQ(t.Size, taille);
    EXPECT_EQ(b.versGoogle().size(), 3u);
  }
}

TEST(LireEntier, VingtMioParMorceauxDeTroisMioDuRelais) {
  const std::int64_t taille = 20 * kMio;
  BancRelais b(taille, 3 * kMio);
  tache t;
  std::vector<std::int64_t> faitsAvant;  // Done and Size as each piece is asked
  b.http.script = [&](const RequeteHTTP& r) {
    if (test::estAction(r, "tb-chunk")) {
      b.etat.sous([&](ChampsEtat&) {
        EXPECT_EQ(t.Done, t.Size);
        faitsAvant.push_back(t.Done);
      });
    }
    return b.relais.repondre(r);
  };
  auto h = b.plateforme.creerFichier("/d/gros.iso.partiel");
  ASSERT_TRUE(h);
  ASSERT_TRUE(lireEntier(b.ctx, t, b.rythme, distant{"gros", "gros.iso", 0, "application/octet-stream"}, **h));

  const std::vector<std::int64_t> attendus{0, 3 * kMio, 6 * kMio, 9 * kMio, 12 * kMio, 15 * kMio, 18 * kMio};
  EXPECT_EQ(b.offsetsDemandes(), attendus);
  EXPECT_EQ(faitsAvant, attendus);
  EXPECT_EQ(t.Done, taille);
  EXPECT_EQ(t.Size, taille);
  EXPECT_TRUE(b.plateforme.contenu("/d/gros.iso.partiel") == motif(0, taille));
}

TEST(LireEntier, SansTailleAnnonceeUnSeulMorceau) {
  BancRelais b(10 * kMio, 3 * kMio);
  b.relais.taille.reset();
  auto h = b.plateforme.creerFichier("/d/f.partiel");
  tache t;
  ASSERT_TRUE(lireEntier(b.ctx, t, b.rythme, distant{"f", "f", 0, ""}, **h));
  EXPECT_EQ(b.offsetsDemandes(), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(t.Size, 3 * kMio);
}

// A relay that sends the whole rest of the file from the offset asked, without its size: each
// piece is stopped at the 8 MiB asked, and the file is still read to its end.
TEST(LireEntier, PiecesDuRelaisPlusLonguesQueDemandeSansTailleAnnoncee) {
  const std::int64_t taille = 20 * kMio;
  BancRelais b(taille, taille);
  b.relais.taille.reset();
  auto h = b.plateforme.creerFichier("/d/image.iso.partiel");
  tache t;
  ASSERT_TRUE(lireEntier(b.ctx, t, b.rythme, distant{"f", "image.iso", 0, ""}, **h));
  EXPECT_EQ(b.offsetsDemandes(), (std::vector<std::int64_t>{0, 8 * kMio, 16 * kMio}));
  EXPECT_EQ(t.Size, taille);
  EXPECT_TRUE(b.plateforme.contenu("/d/image.iso.partiel") == motif(0, taille));
}

// The session-ended error of a piece is the whole read's, as it came; nothing is written.
// Also when the refusal comes with a body past the ceiling of an error reply.
TEST(LireEntier, Refus401DuRelaisTermineLaSession) {
  for (const std::string& corps :
       {std::string(R"({"error":"session inconnue ou expirée"})"), std::string(2 << 20, ' ')}) {
    SCOPED_TRACE("body of " + std::to_string(corps.size()));
    BancRelais b(1000);
    b.relais.avant = {reponse(401, corps)};
    auto h = b.plateforme.creerFichier("/f.partiel");
    ASSERT_TRUE(h);
    tache t;
    const Statut s = lireEntier(b.ctx, t, b.rythme, distant{"f", "", 1000, "text/plain"}, **h);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().est(errSessionTerminee()));
    EXPECT_EQ(s.error().texte(), errSessionTerminee().texte()) << "never wrapped";
    EXPECT_TRUE(b.plateforme.sommeils().empty());
    EXPECT_EQ(b.offsetsDemandes().size(), 1u);
    EXPECT_EQ(t.Done, 0);
    EXPECT_EQ(b.plateforme.contenu("/f.partiel"), "");
    b.etat.sous([](ChampsEtat& e) {
      EXPECT_EQ(e.jetonSession, "");
      EXPECT_EQ(e.expiresAt, 0);
    });
  }
}

class FichierRefuse : public Fichier {
 public:
  Statut ecrireA(std::int64_t, std::span<const char>) override { return echoue("disque plein"); }
  Statut fixerTaille(std::int64_t) override { return {}; }
  Statut synchroniser() override { return {}; }
};

TEST(LireEntier, EchecDEcritureArreteLaCopie) {
  BancRelais b(10 * kMio, 3 * kMio);
  FichierRefuse h;
  tache t;
  auto s = lireEntier(b.ctx, t, b.rythme, distant{"f", "f", 0, ""}, h);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().texte(), "disque plein");
  EXPECT_EQ(t.Done, 0);
  EXPECT_EQ(b.offsetsDemandes().size(), 1u);
}

}  // namespace
}  // namespace ardev
