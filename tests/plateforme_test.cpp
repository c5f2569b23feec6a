// The real platform of this build (Win32 under Wine, or the POSIX stand-in): files and
// folders, random bytes, well-known folders. Everything happens in a folder of its own below
// the system's temporary folder.

#include "plateforme/plateforme.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "copy/noms.h"
#include "plateforme/chemins.h"
#include "tests/dossier_essai.h"
#include "tests/variable_temporaire.h"

namespace ardev {
namespace {

using test::hex;

// Runs each platform operation against the real file system and then checks the disk as well as
// the returned value, so that a call that reports a refusal but still acts is caught. The fixture
// supplies the platform `p`, the test's folder and the helpers that write and read files apart
// from the platform's own `Fichier`. An open file is held by its pointer: `reset()` closes it, and
// several tests depend on whether a step comes before or after that. The tests outside the fixture
// make their own platform and start this same program as a child process.
class PlateformeReelle : public test::DossierEssai {};

TEST_F(PlateformeReelle, EcrituresPositionneesDePlusieursActivitesDansUnFichier) {
  // Blocks of an odd size, so that no write lines up with a page; block k holds the letter of
  // its writer and its own number, and writer t writes every block k with k % 8 == t, in
  // reverse order, so that writes land all over the file at once.
  constexpr int kActivites = 8, kBlocs = 96, kTaille = 4099;
  const std::string c = chemin("gros.partiel");
  auto f = p->creerFichier(c);
  ASSERT_TRUE(f.has_value()) << f.error().texte();
  // The full size, 96 * 4099 = 393,504 bytes, is set before any thread starts, so every write
  // lands inside the file and none has to extend it. The braces make the product 64-bit.
  ASSERT_TRUE((*f)->fixerTaille(std::int64_t{kBlocs} * kTaille).has_value());
  // The number overwrites as many letters as it has digits, so the block keeps its 4099 bytes:
  // block 10 is "10" followed by 4097 times 'c', since 10 % 8 is 2.
  auto bloc = [](int k) {
    std::string b(kTaille, static_cast<char>('a' + k % kActivites));
    const std::string n = std::to_string(k);
    b.replace(0, n.size(), n);
    return b;
  };
  std::vector<std::thread> fils;
  // Failures are counted rather than asserted in the threads, where a fatal assertion would only
  // leave the lambda. The count is read once all threads are joined.
  std::atomic<int> echecs = 0;
  for (int t = 0; t < kActivites; ++t)
    fils.emplace_back([&, t] {
      // Writer 3 starts at 96 - 8 + 3 = 91 and goes down 83, 75 and so on to 3, which makes 12
      // blocks. The start keeps k % 8 == t because 96 - 8 is a multiple of 8.
      for (int k = kBlocs - kActivites + t; k >= 0; k -= kActivites) {
        const std::string b = bloc(k);
        if (!(*f)->ecrireA(std::int64_t{k} * kTaille, b).has_value()) ++echecs;
      }
    });
  for (auto& fil : fils) fil.join();
  EXPECT_EQ(echecs, 0);
  f->reset();

  std::string attendu;
  for (int k = 0; k < kBlocs; ++k) attendu += bloc(k);
  const std::string lu = lire(c);
  ASSERT_EQ(lu.size(), attendu.size());
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two texts of
  // some 390 KB.
  EXPECT_TRUE(lu == attendu) << "the blocks are mixed up";
  EXPECT_EQ(p->tailleFichier(c), std::int64_t{kBlocs} * kTaille);
}

TEST_F(PlateformeReelle, TailleFixeeRallongeDeZerosOuCoupe) {
  const std::string c = chemin("f.bin");
  ecrire(c, "ancien contenu qui disparaît");
  auto f = p->creerFichier(c);
  ASSERT_TRUE(f.has_value()) << f.error().texte();
  // Asked while the file is still open: the old content goes at creation, not at the first write
  // or at closing.
  EXPECT_EQ(p->tailleFichier(c), 0) << "created files start empty";
  // Written past the end of an empty file: bytes 0 and 1 become a gap that must read as zeros, and
  // the size becomes 5. The next call then extends it to 8.
  ASSERT_TRUE((*f)->ecrireA(2, std::string_view("abc")).has_value());
  ASSERT_TRUE((*f)->fixerTaille(8).has_value());
  ASSERT_TRUE((*f)->ecrireA(0, std::string_view("X")).has_value());
  f->reset();
  // The length is given because the literal holds NULs and would otherwise stop after "X". The
  // bytes are X, one zero from the gap, abc, then the three zeros added by the resize.
  EXPECT_EQ(lire(c), std::string("X\0abc\0\0\0", 8));

  auto g = p->creerFichier(c);
  ASSERT_TRUE(g.has_value());
  ASSERT_TRUE((*g)->ecrireA(0, std::string_view("0123456789")).has_value());
  ASSERT_TRUE((*g)->fixerTaille(4).has_value());
  g->reset();
  EXPECT_EQ(lire(c), "0123");

  EXPECT_FALSE(p->creerFichier(joindre(chemin("absent"), "f.bin")).has_value()) << "no parent folder";
}

TEST_F(PlateformeReelle, RenommerRemplaceLaDestination) {
  const std::string de = chemin("doc.pdf.partiel"), vers = chemin("doc.pdf");
  ecrire(de, "nouveau");
  // Longer than the new content, so that writing over the old file in place would leave a visible
  // tail.
  ecrire(vers, "ancienne version plus longue");
  ASSERT_TRUE(p->renommer(de, vers).has_value());
  EXPECT_FALSE(p->estFichier(de));
  EXPECT_EQ(lire(vers), "nouveau");

  // Still open for writing, as a copy that just wrote its last chunk.
  auto f = p->creerFichier(de);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE((*f)->ecrireA(0, std::string_view("ouvert")).has_value());
  // Renamed while `f` is still open; the result is kept and asserted only after the file is
  // closed.
  const auto r = p->renommer(de, vers);
  f->reset();
  ASSERT_TRUE(r.has_value()) << r.error().texte();
  EXPECT_EQ(lire(vers), "ouvert");

  const auto absent = p->renommer(chemin("absent"), vers);
  ASSERT_FALSE(absent.has_value());
  EXPECT_FALSE(absent.error().texte().empty());
  // A rename that fails for want of a source must leave the destination as it was, not clear it
  // away first.
  EXPECT_EQ(lire(vers), "ouvert");
}

// A file error names the operation and the path, then gives the system's message.
template <class R>
void attendreErreurFichier(const R& r, const std::string& debut) {
  // A fatal assertion here ends only this helper and the calling test goes on, so callers that
  // need the failure to stop them assert it themselves.
  ASSERT_FALSE(r.has_value()) << debut;
  const std::string& t = r.error().texte();
  EXPECT_TRUE(t.starts_with(debut + " : ")) << "[" << t << "]";
  // The 3 is the length of " : ", so at least one character must follow it.
  EXPECT_GT(t.size(), debut.size() + 3) << "no system message: [" << t << "]";
  EXPECT_FALSE(t.ends_with("\n") || t.ends_with("\r")) << "[" << t << "]";
}

TEST_F(PlateformeReelle, FichierOuvertTenuSeulJusquASaFermeture) {
  const std::string c = chemin("devis.pdf.partiel");
  ecrire(c, "ancien contenu");
  auto f = p->creerFichier(c);
  ASSERT_TRUE(f.has_value()) << f.error().texte();
  ASSERT_TRUE((*f)->ecrireA(0, std::string_view("premier")).has_value());

  const auto second = p->creerFichier(c);
  ASSERT_FALSE(second.has_value()) << "a second writer of a file still open";
  attendreErreurFichier(second, "ouverture de " + c);
  // Read while `f` is still open: the holder lets readers in, and the refusal must come before any
  // truncation.
  EXPECT_EQ(lire(c), "premier") << "the refused opening emptied the file";

  // The holder keeps writing; another file is no conflict.
  ASSERT_TRUE((*f)->ecrireA(7, std::string_view(" seul")).has_value());
  auto autre = p->creerFichier(chemin("autre.partiel"));
  ASSERT_TRUE(autre.has_value()) << autre.error().texte();
  ASSERT_TRUE((*f)->synchroniser().has_value());
  EXPECT_EQ(lire(c), "premier seul");

  f->reset();
  auto apres = p->creerFichier(c);
  ASSERT_TRUE(apres.has_value()) << "free again once closed: " << apres.error().texte();
  EXPECT_EQ(p->tailleFichier(c), 0) << "emptied by its new writer";
  // `apres` is still in scope and holds the file, so this opening meets the same refusal as the
  // first.
  EXPECT_FALSE(p->creerFichier(c).has_value()) << "held again";
}

TEST_F(PlateformeReelle, SynchroniserGardeCeQuiAEteEcrit) {
  const std::string c = chemin("f.bin");
  auto f = p->creerFichier(c);
  ASSERT_TRUE(f.has_value()) << f.error().texte();
  ASSERT_TRUE((*f)->fixerTaille(6).has_value());
  ASSERT_TRUE((*f)->ecrireA(3, std::string_view("fin")).has_value());
  const auto s = (*f)->synchroniser();
  ASSERT_TRUE(s.has_value()) << s.error().texte();
  // Fills bytes 0 to 2, next to "fin" at 3 to 5, so that the six bytes show writes made both
  // before and after the first synchronisation.
  ASSERT_TRUE((*f)->ecrireA(0, std::string_view("deb")).has_value());
  ASSERT_TRUE((*f)->synchroniser().has_value()) << "again, after more writes";
  f->reset();
  EXPECT_EQ(lire(c), "debfin");
}

TEST_F(PlateformeReelle, SupprimerUnFichierJamaisUnDossier) {
  const std::string f = chemin("devis.pdf");
  ecrire(f, "x");
  ASSERT_TRUE(p->supprimerFichier(f).has_value());
  EXPECT_FALSE(p->estFichier(f));
  // Removing a file that is already gone is an error here, whereas `supprimerTout` takes a missing
  // path quietly.
  attendreErreurFichier(p->supprimerFichier(f), "suppression de " + f);

  // An empty folder too, which a removal that took folders would take.
  const std::string vide = chemin("vide"), plein = chemin("plein");
  ASSERT_TRUE(p->creerDossiers(vide, dossier).has_value());
  ASSERT_TRUE(p->creerDossiers(plein, dossier).has_value());
  ecrire(joindre(plein, "dedans.txt"), "garde");
  for (const std::string& d : {vide, plein}) {
    attendreErreurFichier(p->supprimerFichier(d), "suppression de " + d);
    EXPECT_TRUE(p->estDossier(d)) << d;
  }
  EXPECT_EQ(lire(joindre(plein, "dedans.txt")), "garde");
}

TEST_F(PlateformeReelle, RenommerNePrendPasLaPlaceDUnDossier) {
  const std::string de = chemin("devis.pdf.partiel");
  ecrire(de, "nouveau");
  const std::string vide = chemin("vide"), plein = chemin("plein");
  ASSERT_TRUE(p->creerDossiers(vide, dossier).has_value());
  ASSERT_TRUE(p->creerDossiers(plein, dossier).has_value());
  ecrire(joindre(plein, "dedans.txt"), "garde");
  for (const std::string& d : {vide, plein}) {
    attendreErreurFichier(p->renommer(de, d), "renommage de " + de + " en " + d);
    EXPECT_TRUE(p->estDossier(d)) << d;
    EXPECT_EQ(lire(de), "nouveau") << d;
  }
  EXPECT_EQ(lire(joindre(plein, "dedans.txt")), "garde");
  // Some move operations given a folder as destination put the source inside it under its own
  // name; this checks that nothing of the kind happened.
  EXPECT_FALSE(p->estFichier(joindre(vide, "devis.pdf.partiel"))) << "moved into the folder";

  const std::string absent = chemin("absent"), x = chemin("x");
  attendreErreurFichier(p->renommer(absent, x), "renommage de " + absent + " en " + x);
}

TEST_F(PlateformeReelle, ErreursDeFichierNommentLOperationEtLeChemin) {
  const std::string absent = joindre(chemin("absent"), "f.bin");
  attendreErreurFichier(p->creerFichier(absent), "ouverture de " + absent);
  attendreErreurFichier(p->supprimerFichier(absent), "suppression de " + absent);

  // Below a file: the failing step may be the file's own path or the one asked for.
  const std::string f = chemin("f.txt");
  ecrire(f, "x");
  const auto dessous = p->creerDossiers(joindre(f, "x"), dossier);
  ASSERT_FALSE(dessous.has_value());
  // Only the start is compared: whether the message names `f` or the path below it, the text
  // begins with `f`.
  EXPECT_TRUE(dessous.error().texte().starts_with("création du dossier " + f)) << dessous.error().texte();
}

TEST_F(PlateformeReelle, DossiersCreesAvecLeursParentsEtSupprimesEnEntier) {
  const std::string profond = joindre(joindre(chemin("a"), "b c"), "d");
  ASSERT_TRUE(p->creerDossiers(profond, dossier).has_value());
  EXPECT_TRUE(p->creerDossiers(profond, dossier).has_value()) << "an existing folder is a success";
  EXPECT_TRUE(p->estDossier(profond));
  EXPECT_FALSE(p->estFichier(profond));
  ecrire(joindre(profond, "f.txt"), "12345");
  EXPECT_TRUE(p->estFichier(joindre(profond, "f.txt")));
  EXPECT_FALSE(p->estDossier(joindre(profond, "f.txt")));
  EXPECT_EQ(p->tailleFichier(joindre(profond, "f.txt")), 5);
  EXPECT_EQ(p->tailleFichier(profond), std::nullopt) << "a folder has no file size";
  EXPECT_EQ(p->tailleFichier(chemin("absent")), std::nullopt);
  EXPECT_FALSE(p->creerDossiers(joindre(joindre(profond, "f.txt"), "x"), dossier).has_value()) << "below a file";

  // A copied tree can go deeper than the old 260-character limit of Windows paths.
  std::string long_ = chemin("a");
  while (long_.size() < 300) long_ = joindre(long_, "dossier-au-nom-assez-long");
  // Each turn of the loop adds 26 characters, a separator and a 25-letter name, so the path stops
  // between 300 and 325. It grows from the folder "a", so the removal at the end of the test has
  // to take this long branch too.
  ASSERT_TRUE(p->creerDossiers(long_, dossier).has_value()) << long_.size();
  const std::string fichierLong = joindre(long_, "fichier.partiel");
  auto f = p->creerFichier(fichierLong);
  ASSERT_TRUE(f.has_value()) << f.error().texte();
  ASSERT_TRUE((*f)->ecrireA(0, std::string_view("profond")).has_value());
  f->reset();
  ASSERT_TRUE(p->renommer(fichierLong, joindre(long_, "fichier")).has_value());
  EXPECT_EQ(p->tailleFichier(joindre(long_, "fichier")), 7);
  // There too, the longest name of one element that copied names are kept within; one unit more
  // is refused.
  const std::string nomMax(kNomSysteme, 'n');
  // The returned file is a temporary, closed at the end of this statement, so it is no longer held
  // when the tree is removed.
  EXPECT_TRUE(p->creerFichier(joindre(long_, nomMax)).has_value());
  EXPECT_FALSE(p->creerFichier(joindre(long_, nomMax + "n")).has_value());

  // A read-only file (as copied from a disc) goes with the rest.
  std::filesystem::permissions(
      joindre(profond, "f.txt"),
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);

  p->supprimerTout(chemin("a"));
  EXPECT_FALSE(p->estDossier(chemin("a")));
  EXPECT_TRUE(p->estDossier(dossier));
  p->supprimerTout(chemin("absent"));  // nothing to remove is not a fault
}

// One file, or one folder left empty, below a folder: never a folder that holds something,
// never anything above it. The cases run in order on one tree.
TEST_F(PlateformeReelle, SupprimerDansUnFichierOuUnDossierVideSeulement) {
  const std::string s(1, kSeparateur);
  const std::string r = chemin("r");
  ASSERT_TRUE(p->creerDossiers(joindre(joindre(r, "a"), "vide"), dossier).has_value());
  ecrire(joindre(joindre(r, "a"), "f.txt"), "x");
  ecrire(joindre(r, "garde.txt"), "garde");
  ecrire(chemin("dessus.txt"), "dessus");
  // Read-only, as a file copied from a disc.
  std::filesystem::permissions(
      joindre(joindre(r, "a"), "f.txt"),
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
  // The order carries the meaning. "a" is refused while it holds f.txt and vide, and accepted once
  // the two cases before its second turn have removed them; likewise "" succeeds only after
  // garde.txt has gone. The climbing paths and those with an empty or "." element lead to files
  // that exist, so a platform that resolved them would remove something.
  const struct {
    const char* nom;
    std::string rel;
    bool supprime;
  } cas[] = {
      {"a folder that holds something", "a", false},
      {"an element that climbs", "a" + s + ".." + s + "garde.txt", false},
      {"an element that climbs above the folder", ".." + s + "dessus.txt", false},
      {"an empty element", "a" + s + s + "f.txt", false},
      {"a \".\" element", "." + s + "garde.txt", false},
      {"a path that is not there", "absent", false},
      {"the folder itself, still holding files", "", false},
      {"a read-only file", "a" + s + "f.txt", true},
      {"an empty folder", "a" + s + "vide", true},
      {"the folder now empty", "a", true},
      {"a file", "garde.txt", true},
      {"the folder itself, now empty", "", true},
  };
  for (const auto& c : cas) {
    const Statut st = p->supprimerDans(r, c.rel);
    EXPECT_EQ(st.has_value(), c.supprime) << c.nom;
    if (!st) {
      // An empty relative path means the folder itself, so the message must name `r` alone, with
      // no separator joined on.
      const std::string attendu = "suppression de " + (c.rel.empty() ? r : joindre(r, c.rel)) + " : ";
      EXPECT_TRUE(st.error().texte().starts_with(attendu)) << c.nom << ": " << st.error().texte();
    }
    // Checked after refusals only, since the last case removes `r` itself.
    if (!c.supprime) {
      EXPECT_TRUE(p->estDossier(r)) << c.nom;
    }
  }
  EXPECT_FALSE(p->estDossier(r));
  EXPECT_EQ(lire(chemin("dessus.txt")), "dessus");
}

TEST_F(PlateformeReelle, UnTexteAvecUnNulNAtteintJamaisLeSysteme) {
  // Each text cut at its NUL names something that exists: a call handed the cut text would
  // act on it.
  const std::string f = chemin("x"), d = chemin("d");
  ecrire(f, "garde");
  ASSERT_TRUE(p->creerDossiers(d, dossier).has_value());
  const std::string nul(1, '\0');
  // Cut at the NUL, `fNul` is the existing file "x" and `dNul` the existing folder "d".
  const std::string fNul = f + nul + ".txt", dNul = d + nul + "e";
  const std::string refus = " : caractère nul refusé";
  // Brings the result of `creerFichier` to the type the table holds: an opened file is dropped,
  // and so closed, and an error is copied across.
  auto statut = [](Resultat<std::unique_ptr<Fichier>> r) -> Statut {
    if (r) return {};
    return std::unexpected(r.error());
  };

  EXPECT_FALSE(p->estFichier(fNul));
  EXPECT_EQ(p->tailleFichier(fNul), std::nullopt);
  EXPECT_FALSE(p->estDossier(dNul));
  EXPECT_FALSE(p->estDossier(d + nul));

  // The calls run while the table is being built, one after the other; the loop below only looks
  // at their results.
  const struct {
    const char* nom;
    Statut r;
    std::string texte;
  } cas[] = {
      {"creerFichier", statut(p->creerFichier(fNul)), "ouverture de " + fNul + refus},
      {"creerDossiers", p->creerDossiers(joindre(dNul, "f"), dossier),
       "création du dossier " + joindre(dNul, "f") + refus},
      {"supprimerFichier", p->supprimerFichier(fNul), "suppression de " + fNul + refus},
      {"renommer to", p->renommer(f, chemin("y") + nul + "z"),
       "renommage de " + f + " en " + chemin("y") + nul + "z" + refus},
      {"renommer from", p->renommer(f + nul, chemin("y")), "renommage de " + f + nul + " en " + chemin("y") + refus},
      {"ouvrir", p->ouvrir(fNul), "caractère nul refusé"},
  };
  for (const auto& c : cas) {
    ASSERT_FALSE(c.r.has_value()) << c.nom;
    EXPECT_EQ(c.r.error().texte(), c.texte) << c.nom;
  }
  // No result is looked at for these two, so the checks that follow are what show they did
  // nothing. The second, cut at its NUL, would name the test's whole folder.
  p->supprimerTout(f + nul);
  p->supprimerTout(dossier + nul);

  EXPECT_EQ(lire(f), "garde") << "emptied, renamed or removed through its cut name";
  EXPECT_TRUE(p->estDossier(d));
  // Would exist if the path had been made element by element, with each element cut at its NUL.
  EXPECT_FALSE(p->estDossier(joindre(d, "f")));
  EXPECT_FALSE(p->estFichier(chemin("y")));
  // Cut at the NUL this is PATH, which a normal environment defines.
  EXPECT_FALSE(p->variable("PATH" + nul + "x").has_value());
}

TEST(Plateforme, UnArgumentAvecUnNulNeLancePasDeProcessus) {
  const auto p = creerPlateforme();
  const auto soi = p->cheminExecutable();
  ASSERT_TRUE(soi.has_value());
  // This test program, given a filter that runs no test: it would start and end at once.
  const std::string filtre = "--gtest_filter=Aucun.Essai";
  // The control case: the refusals below differ from this call only by the NUL, so they cannot
  // come from the program or its filter.
  ASSERT_TRUE(p->executer(*soi, {filtre}).has_value()) << "the same call without a NUL runs";
  // The length is needed, since the literal alone would give just "a".
  const std::string avecNul("a\0b", 3);
  const auto execute = p->executer(*soi, {filtre, avecNul});
  ASSERT_FALSE(execute.has_value()) << "ran with status " << execute->statut;
  EXPECT_EQ(execute.error().texte(), "caractère nul refusé");
  const auto demarre = p->demarrer(*soi, {filtre, avecNul});
  ASSERT_FALSE(demarre.has_value());
  EXPECT_EQ(demarre.error().texte(), "caractère nul refusé");
  EXPECT_FALSE(p->executer(*soi + avecNul, {filtre}).has_value()) << "a program's name holding a NUL";
}

TEST_F(PlateformeReelle, DossiersConnusEtAleas) {
  const std::string temp = p->dossierTemp();
  ASSERT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), kSeparateur) << temp;
  EXPECT_TRUE(p->estDossier(temp)) << temp;

  std::array<unsigned char, 32> a{}, b{};
  p->aleas(a);
  p->aleas(b);
  // Two honest draws of 32 bytes are equal with a chance of 1 in 2^256, so a failure here means
  // the bytes are not random.
  EXPECT_NE(a, b);
  EXPECT_NE(a, decltype(a){}) << "all zero";

  const Instant t0 = p->maintenant();
  p->dormir(std::chrono::milliseconds(2));
  const Instant t1 = p->maintenant();
  EXPECT_GE(ecoule(t0, t1), std::chrono::milliseconds(2));
  // A clock counting in seconds would give a value a thousand times too small and fail.
  EXPECT_GT(t0.murMs, 1'600'000'000'000) << "milliseconds since the Unix epoch";
}

TEST(Plateforme, ArgumentsDuProcessusSansLeProgramme) {
  // Run again as a child with arguments of its own, this test writes what it was given.
  const auto p = creerPlateforme();
  // The branch taken by the child, which inherits the variable. It must return before the code
  // below, or each child would start another. The brackets show where each argument ends, so an
  // empty one still appears as [].
  if (const auto sortie = p->variable("ARDEV_ESSAI_ARGUMENTS")) {
    std::ofstream f(*sortie, std::ios::binary);
    for (const auto& a : p->arguments()) f << "[" << a << "]";
    return;
  }
  std::array<unsigned char, 8> a;
  // A random name keeps runs that overlap from writing to the same file.
  p->aleas(a);
  const std::string sortie = joindre(p->dossierTemp(), "ardev-args-" + hex(a));
  // Set before the child starts, since a process receives its environment at creation.
  test::VariableTemporaire v("ARDEV_ESSAI_ARGUMENTS", sortie);
  const auto soi = p->cheminExecutable();
  ASSERT_TRUE(soi.has_value());
  // The filter makes the child run this test alone. The other arguments are ones that quoting can
  // spoil: spaces, an empty text, a final backslash, inner quotes and accents.
  const auto r = p->executer(*soi, {"--gtest_filter=Plateforme.ArgumentsDuProcessusSansLeProgramme", "--monter",
                                    "S:", "dossier avec espace", "", "fin\\", "dit \"oui\"", "été"});
  ASSERT_TRUE(r.has_value()) << r.error().texte();
  EXPECT_EQ(r->statut, 0) << r->sortie;
  std::ifstream f(sortie, std::ios::binary);
  const std::string lu{std::istreambuf_iterator<char>(f), {}};
  // Closed before the removal, because Windows may refuse to delete a file that is still open.
  f.close();
  // The filter is expected first, although GoogleTest takes its own flags out of argv: the
  // platform must report the arguments as the process received them, without the program's name.
  EXPECT_EQ(lu,
            "[--gtest_filter=Plateforme.ArgumentsDuProcessusSansLeProgramme][--monter][S:][dossier avec espace][]"
            "[fin\\][dit \"oui\"][été]");
  p->supprimerTout(sortie);
}

}  // namespace
}  // namespace ardev
