/*
 * Checks how a copy task is created, updated, failed and written as JSON. A task made by
 * nouvelleTache enters the list in the shared state and is handed back as the same object;
 * majTache then applies a change to it and works out its ratio and speed, and echecTache goes
 * through the same recomputation while setting the error. The bench supplies a clock that stands
 * still until a test advances it, and random bytes that count up from zero, so start times, speeds
 * and IDs can be compared exactly.
 */
#include "copy/taches.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "json/ecrivain.h"
#include "plateforme/aleatoire.h"
#include "plateforme/chemins.h"
#include "tests/faux.h"

namespace ardev {
namespace {

using namespace std::chrono_literals;

// A Windows-style relative path in this build's separator.
std::string local(std::string chemin) {
  // Where the separator is already the backslash, this changes nothing.
  for (char& c : chemin)
    if (c == '\\') c = kSeparateur;
  return chemin;
}

// Copies the list under the state lock, so that it can be examined after the release. Only the
// pointers are copied, which lets a test compare them with what nouvelleTache returned.
std::vector<std::shared_ptr<tache>> taches(test::Banc& b) {
  return b.etat.sous([](ChampsEtat& e) { return e.telechs; });
}

TEST(Aleatoire, DeuxChiffresMinusculesParOctetPoidsFortDabord) {
  struct Aleas : test::FaussePlateforme {
    void aleas(std::span<unsigned char> o) override {
      // 0x0F and 0x00 would expose a lost leading zero: four bytes must give eight digits. 0xA5
      // has two different halves, so swapping them would show as "5a".
      const std::array<unsigned char, 4> v = {0xA5, 0x0F, 0xF0, 0x00};
      for (std::size_t i = 0; i < o.size(); ++i) o[i] = v[i % v.size()];
    }
  } p;
  EXPECT_EQ(aleatoire(p, 4), "a50ff000");
  EXPECT_EQ(aleatoire(p, 0), "");
  test::Banc b;
  // The bench's bytes count 00, 01, 02 and so on; the task IDs expected further down are taken
  // four bytes at a time from this sequence.
  const std::string prefixe = aleatoire(b.plateforme, 16);
  EXPECT_EQ(prefixe, "000102030405060708090a0b0c0d0e0f");
}

struct CasTache {
  GenreTache genre;
  const char* rel;
  const char* nom;
  const char* nomAttendu;
  const char* cheminAttendu;  // Windows separators; empty: the download folder itself
};

TEST(NouvelleTache, NomCheminEtChamps) {
  // A folder path that cleans down to nothing ("", "..", "/./") means the download folder itself,
  // so the task is named DEPANNAGE whatever name was given; a file keeps its name even then.
  // Characters a Windows file name cannot hold become '_' in the path only: "rapport:final?.pdf"
  // stays the displayed name while the disk gets "rapport_final_.pdf". Leading ".." parts are
  // dropped, so "../../Windows/x" stays below the download folder.
  const CasTache cas[] = {
      {GenreTache::dossier, "", "Partage", "DEPANNAGE", ""},
      {GenreTache::dossier, "..", "remonte", "DEPANNAGE", ""},
      {GenreTache::dossier, "/./", "rien", "DEPANNAGE", ""},
      {GenreTache::dossier, "Clients/Dupont", "Dupont", "Dupont", "Clients\\Dupont"},
      {GenreTache::fichier, "Clients/rapport:final?.pdf", "rapport:final?.pdf", "rapport:final?.pdf",
       "Clients\\rapport_final_.pdf"},
      {GenreTache::fichier, "../../Windows/x", "x", "x", "Windows\\x"},
      {GenreTache::fichier, "", "seul.txt", "seul.txt", ""},
  };
  for (const auto& c : cas) {
    test::Banc b;
    // Moves the clock off its initial reading, so that debut can only match if it is taken during
    // the call.
    b.plateforme.avancer(3s);
    const Instant avant = b.plateforme.maintenant();
    const tacheCreee cree = nouvelleTache(b.ctx, c.genre, c.rel, c.nom);
    const std::string dossierLocal = b.ctx.valeurs.dossierLocal;
    const std::string attendu = *c.cheminAttendu ? dossierLocal + kSeparateur + local(c.cheminAttendu) : dossierLocal;
    SCOPED_TRACE(std::string("rel=\"") + c.rel + "\" nom=\"" + c.nom + "\"");
    ASSERT_NE(cree.tache, nullptr);
    const tache& t = *cree.tache;
    // The returned chemin is relative to the download folder, whereas Path holds the full
    // location.
    EXPECT_EQ(cree.chemin, local(c.cheminAttendu));
    EXPECT_EQ(t.Name, c.nomAttendu);
    EXPECT_EQ(t.Path, attendu);
    EXPECT_EQ(t.ID, "00010203");
    EXPECT_EQ(t.Dossier, c.genre == GenreTache::dossier);
    EXPECT_EQ(t.Status, "liste");
    EXPECT_EQ(t.debut.mono, avant.mono);
    EXPECT_EQ(t.debut.murMs, avant.murMs);
    EXPECT_EQ(t.Done + t.Size + t.Files + t.FilesDone, 0);
    EXPECT_EQ(t.Ratio, 0);
    EXPECT_EQ(t.Speed, 0);
    EXPECT_TRUE(t.Error.empty() && t.Lecteur.empty());
    const auto liste = taches(b);
    ASSERT_EQ(liste.size(), 1u);
    EXPECT_EQ(liste[0], cree.tache);
  }
}

// A repeated request is not merged with the first: each call adds its own task at the end of the
// list, with a new ID (bytes 04 to 07 for the second) but the same destination path.
TEST(NouvelleTache, MemeFichierDeuxFoisDeuxTachesDansLOrdre) {
  test::Banc b;
  const auto premiere = nouvelleTache(b.ctx, GenreTache::fichier, "a.txt", "a.txt").tache;
  const auto seconde = nouvelleTache(b.ctx, GenreTache::fichier, "a.txt", "a.txt").tache;
  const auto liste = taches(b);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0], premiere);
  EXPECT_EQ(liste[1], seconde);
  EXPECT_EQ(premiere->ID, "00010203");
  EXPECT_EQ(seconde->ID, "04050607");
  EXPECT_EQ(premiere->Path, seconde->Path);
}

TEST(MajTache, RatioSeulementQuandLaTailleEstConnue) {
  test::Banc b;
  auto t = nouvelleTache(b.ctx, GenreTache::fichier, "f", "f").tache;
  majTache(b.ctx, *t, [](tache& x) { x.Done = 500; });
  EXPECT_EQ(t->Ratio, 0) << "Size 0 leaves the ratio alone";
  majTache(b.ctx, *t, [](tache& x) { x.Size = 2000; });
  // 500 of 2000 bytes: changing Size alone is enough to refresh the ratio.
  EXPECT_EQ(t->Ratio, 0.25);
  majTache(b.ctx, *t, [](tache& x) { x.Done = 2000; });
  EXPECT_EQ(t->Ratio, 1.0);
  EXPECT_EQ(t->Speed, 0) << "still within the first second";
}

TEST(MajTache, VitesseApresStrictementUneSeconde) {
  test::Banc b;
  auto t = nouvelleTache(b.ctx, GenreTache::fichier, "f", "f").tache;
  majTache(b.ctx, *t, [](tache& x) { x.Done = 1'000'000'000; });
  b.plateforme.avancer(1s);
  majTache(b.ctx, *t, [](tache&) {});
  EXPECT_EQ(t->Speed, 0) << "exactly one second is not more than one second";
  b.plateforme.avancer(1ns);
  majTache(b.ctx, *t, [](tache&) {});
  EXPECT_EQ(t->Speed, 1e9 / 1.000000001) << "nanoseconds count";
  // 1 s + 1 ns + 999,999,999 ns is exactly 2 s since the start, hence 1e9 / 2 = 5e8 below.
  b.plateforme.avancer(999'999'999ns);
  // A change that only sets the status still recomputes the speed.
  majTache(b.ctx, *t, [](tache& x) { x.Status = "encours"; });
  EXPECT_EQ(t->Speed, 5e8);
}

TEST(MajTache, VitesseSurLHorlogeMonotone) {
  test::Banc b;
  auto t = nouvelleTache(b.ctx, GenreTache::fichier, "f", "f").tache;
  // The wall clock jumps back ten hours; the speed follows the monotonic reading alone.
  b.plateforme.fixerMurMs(b.plateforme.maintenant().murMs - 36'000'000);
  // 4096 bytes over 4 s give 1024 per second; measured on the wall clock, the elapsed time would
  // be negative.
  b.plateforme.avancer(4s);
  majTache(b.ctx, *t, [](tache& x) { x.Done = 4096; });
  EXPECT_EQ(t->Speed, 1024.0);
}

TEST(MajTache, DebutRemisAZeroParLeTravail) {
  test::Banc b;
  auto t = nouvelleTache(b.ctx, GenreTache::dossier, "d", "d").tache;
  b.plateforme.avancer(30s);  // the inventory takes its time
  const Instant debutCopie = b.plateforme.maintenant();
  // The ratio and speed are computed after the change has run, so they use the new debut. With the
  // old one, 30 s would have passed and the speed would be 100 / 30 instead of 0.
  majTache(b.ctx, *t, [&](tache& x) {
    x.Status = "encours";
    x.Size = x.Done = 100;
    x.debut = debutCopie;
  });
  EXPECT_EQ(t->Ratio, 1.0);
  EXPECT_EQ(t->Speed, 0) << "all present, ended within the first second of copying";
}

TEST(MajTache, HuitTravailleursEnMemeTemps) {
  test::Banc b;
  auto t = nouvelleTache(b.ctx, GenreTache::fichier, "f", "f").tache;
  // The exact total of the additions to come, 24,000. Set before the threads start, it keeps the
  // ratio within 0 and 1 throughout, and a single lost addition would leave Done short of it.
  majTache(b.ctx, *t, [](tache& x) { x.Size = 8 * 1000 * 3; });
  std::vector<std::thread> travailleurs;
  for (int w = 0; w < 8; ++w)
    travailleurs.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) majTache(b.ctx, *t, [](tache& x) { x.Done += 3; });
    });
  // The page's poll reads the same task meanwhile.
  for (int i = 0; i < 1000; ++i) {
    // Reads under the state lock, as the workers are writing the same field.
    const double ratio = b.etat.sous([&](ChampsEtat&) { return t->Ratio; });
    ASSERT_GE(ratio, 0.0);
    ASSERT_LE(ratio, 1.0);
  }
  // Once the workers have ended, the fields can be read without the lock.
  for (auto& w : travailleurs) w.join();
  EXPECT_EQ(t->Done, t->Size);
  EXPECT_EQ(t->Ratio, 1.0);
}

TEST(EchecTache, StatutErreurEtTexteRemplace) {
  test::Banc b;
  auto t = nouvelleTache(b.ctx, GenreTache::fichier, "f", "f").tache;
  majTache(b.ctx, *t, [](tache& x) {
    x.Error = "ancienne erreur";
    x.Done = 30;
  });
  // With the 30 bytes already done, 3 s make the speed of 10 expected after the failure.
  b.plateforme.avancer(3s);
  echecTache(b.ctx, *t, Erreur("disque plein"));
  EXPECT_EQ(t->Status, "erreur");
  EXPECT_EQ(t->Error, "disque plein");
  EXPECT_EQ(t->Speed, 10.0) << "a failure is a change like any other";
}

// Only error and lecteur are left out when empty; false and 0 are still written. The key order is
// part of the expected text: error comes between status and ratio, lecteur last.
TEST(EcrireTache, TreizeClesOuOnzeSansErreurNiLecteur) {
  tache t;
  t.ID = "0a1b2c3d";
  t.Name = "Devis <Dupont> & fils";
  t.Path = "C:\\Users\\x\\Desktop\\DEPANNAGE\\Devis";
  t.Dossier = true;
  t.Done = 1536;
  t.Size = 2048;
  t.Files = 3;
  t.FilesDone = 2;
  t.Status = "encours";
  t.Ratio = 0.75;
  // Expected as "1.5e-7", without the padded exponent that printf would give ("1.5e-07").
  t.Speed = 1.5e-7;
  json::Ecrivain sans;
  ecrireTache(sans, t);
  EXPECT_EQ(sans.resultat(),
            "{\"id\":\"0a1b2c3d\",\"name\":\"Devis \\u003cDupont\\u003e \\u0026 fils\","
            "\"path\":\"C:\\\\Users\\\\x\\\\Desktop\\\\DEPANNAGE\\\\Devis\",\"dossier\":true,"
            "\"done\":1536,\"size\":2048,\"files\":3,\"filesDone\":2,\"status\":\"encours\","
            "\"ratio\":0.75,\"speed\":1.5e-7}");

  t.Dossier = false;
  t.Status = "fini";
  t.Error = "fichier x : connexion perdue";
  t.Lecteur = "S:";
  // A whole number in a floating-point field is written without a decimal point, as "1".
  t.Ratio = 1;
  t.Speed = 0;
  json::Ecrivain avec;
  ecrireTache(avec, t);
  EXPECT_EQ(avec.resultat(),
            "{\"id\":\"0a1b2c3d\",\"name\":\"Devis \\u003cDupont\\u003e \\u0026 fils\","
            "\"path\":\"C:\\\\Users\\\\x\\\\Desktop\\\\DEPANNAGE\\\\Devis\",\"dossier\":false,"
            "\"done\":1536,\"size\":2048,\"files\":3,\"filesDone\":2,\"status\":\"fini\","
            "\"error\":\"fichier x : connexion perdue\",\"ratio\":1,\"speed\":0,\"lecteur\":\"S:\"}");
}

}  // namespace
}  // namespace ardev
