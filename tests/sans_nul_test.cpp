// The guard in front of the platform: every text holding a NUL stops there, every other call
// reaches the platform behind it unchanged.

#include "plateforme/sans_nul.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "plateforme/chemins.h"
#include "tests/faux.h"

namespace ardev {
namespace {

using ::testing::ElementsAre;

// The count-and-character constructor keeps the NUL. Built from the literal "\0", the string would
// be empty, since a C string ends at its first NUL, and "x" + kNul would be plain "x".
const std::string kNul(1, '\0');

// What a refused call answered, as a text to compare.
std::string issue(const Statut& s) { return s ? "ok" : s.error().texte(); }

// Each row puts the text under test in one place of one call, mostly with clean texts around it,
// so that a refusal can only come from that place. The loop runs the row with a NUL at the end, at
// the start and in the middle, checking that the fake's journal has not moved, then with a plain
// "x", which must add the row's line.
TEST(SansNul, ChaqueTexteAvecUnNulResteDevantLaPlateforme) {
  struct Cas {
    const char* nom;
    // Calls the guard with `t` in the text under test; returns what the call answered.
    std::function<std::string(Plateforme&, const std::string& t)> appel;
    // Compared only for "x" followed by a NUL. Calls that return nothing give an empty text here,
    // so for them the journal alone shows the refusal.
    std::string refus;  // the answer when `t` holds a NUL
    std::string ligne;  // the fake's journal line for t = "x" (empty: the fake notes nothing)
  };
  // The refusal quotes the path with its NUL still in it. std::string compares by length, so a
  // message cut at the NUL would not match.
  const std::string fichier = "ouverture de x" + kNul + " : caractère nul refusé";
  const Cas cas[] = {
      {"estDossier", [](Plateforme& p, const std::string& t) { return std::to_string(p.estDossier(t)); }, "0", ""},
      {"estFichier", [](Plateforme& p, const std::string& t) { return std::to_string(p.estFichier(t)); }, "0", ""},
      {"tailleFichier", [](Plateforme& p, const std::string& t) { return p.tailleFichier(t) ? "taille" : "rien"; },
       "rien", ""},
      {"variable", [](Plateforme& p, const std::string& t) { return p.variable(t).value_or("rien"); }, "rien", ""},
      {"creerDossiers folder", [](Plateforme& p, const std::string& t) { return issue(p.creerDossiers(t, t)); },
       "création du dossier x" + kNul + " : caractère nul refusé", "creerDossiers x"},
      {"creerDossiers root", [](Plateforme& p, const std::string& t) { return issue(p.creerDossiers("x", t)); },
       "création du dossier x : caractère nul refusé", "creerDossiers x"},
      {"cheminReel",
       [](Plateforme& p, const std::string& t) {
         // The expected refusal is the bare reason, without the action and path that
         // creerFichier's refusal carries.
         const auto r = p.cheminReel(t);
         return r ? *r : r.error().texte();
       },
       "caractère nul refusé", ""},
      {"creerFichier",
       [](Plateforme& p, const std::string& t) {
         const auto f = p.creerFichier(t);
         return f ? std::string("ok") : f.error().texte();
       },
       fichier, "creerFichier x"},
      {"supprimerFichier", [](Plateforme& p, const std::string& t) { return issue(p.supprimerFichier(t)); },
       "suppression de x" + kNul + " : caractère nul refusé", "supprimerFichier x"},
      {"renommer from", [](Plateforme& p, const std::string& t) { return issue(p.renommer(t, "y")); },
       "renommage de x" + kNul + " en y : caractère nul refusé", "renommer x y"},
      {"renommer to", [](Plateforme& p, const std::string& t) { return issue(p.renommer("y", t)); },
       "renommage de y en x" + kNul + " : caractère nul refusé", "renommer y x"},
      {"supprimerTout",
       [](Plateforme& p, const std::string& t) {
         // Nothing comes back to compare: a refusal is silent, and only the unchanged journal
         // proves that nothing was deleted.
         p.supprimerTout(t);
         return std::string();
       },
       "", "supprimerTout x"},
      {"supprimerDans folder", [](Plateforme& p, const std::string& t) { return issue(p.supprimerDans(t, "y")); },
       "suppression de x" + kNul + kSeparateur + "y : caractère nul refusé", "supprimerDans x y"},
      {"supprimerDans path below", [](Plateforme& p, const std::string& t) { return issue(p.supprimerDans("/d", t)); },
       "suppression de /d" + std::string(1, kSeparateur) + "x" + kNul + " : caractère nul refusé",
       "supprimerDans /d x"},
      {"supprimerDans the folder itself",
       [](Plateforme& p, const std::string& t) { return issue(p.supprimerDans(t, "")); },
       "suppression de x" + kNul + " : caractère nul refusé", "supprimerDans x "},
      {"demarrer program", [](Plateforme& p, const std::string& t) { return issue(p.demarrer(t, {"a"})); },
       "caractère nul refusé", "demarrer x a"},
      {"demarrer argument",
       [](Plateforme& p, const std::string& t) {
         // The first argument is clean, so a guard that looked only at the program or at the first
         // argument would fail here.
         return issue(p.demarrer("prog", {"a", t}));
       },
       "caractère nul refusé", "demarrer prog a x"},
      {"executer program",
       [](Plateforme& p, const std::string& t) {
         // With no arguments, the program's name is the only text that can be refused.
         const auto r = p.executer(t, {});
         return r ? std::string("ok") : r.error().texte();
       },
       "caractère nul refusé", "executer x"},
      {"executer argument",
       [](Plateforme& p, const std::string& t) {
         // Here the NUL is in the first argument and a clean one follows, the reverse of the
         // demarrer row.
         const auto r = p.executer("subst", {t, "/D"});
         return r ? std::string("ok") : r.error().texte();
       },
       "caractère nul refusé", "executer subst x /D"},
      {"ouvrir", [](Plateforme& p, const std::string& t) { return issue(p.ouvrir(t)); }, "caractère nul refusé",
       "ouvrir x"},
      {"enAdmin",
       [](Plateforme& p, const std::string& t) {
         return std::to_string(p.enAdmin({"--monter", t}, std::chrono::seconds(1)));
       },
       "0", "enAdmin --monter x"},
      {"definir letter", [](Plateforme& p, const std::string& t) { return issue(p.definir(t, "/c")); },
       "caractère nul refusé", "definir x /c"},
      {"definir target", [](Plateforme& p, const std::string& t) { return issue(p.definir("S:", t)); },
       "caractère nul refusé", "definir S: x"},
      {"retirer letter",
       [](Plateforme& p, const std::string& t) {
         p.retirer(t, "/c");
         return std::string();
       },
       "", "retirer x /c"},
      {"retirer target",
       [](Plateforme& p, const std::string& t) {
         p.retirer("S:", t);
         return std::string();
       },
       "", "retirer S: x"},
      {"signalerExplorateur",
       [](Plateforme& p, const std::string& t) {
         p.signalerExplorateur(t, true);
         return std::string();
       },
       "", "ajout x"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // The fake holds the very texts with their NUL, so that a query let through would find them.
    test::FaussePlateforme fausse;
    // Were the name let through, variable would answer "valeur" instead of the expected "rien".
    fausse.env = {{"x" + kNul, "valeur"}};
    fausse.dossiers = {"x" + kNul};
    // Made on the fake directly, as the guard would refuse the name. This adds a line to the
    // journal.
    ASSERT_TRUE(fausse.creerFichier("x" + kNul).has_value());
    fausse.liens = {{"x" + kNul, "/ailleurs"}};
    // Taken after the setup, so that the line left by creerFichier counts as already there.
    const auto avant = fausse.journal();
    PlateformeSansNul garde(fausse);
    EXPECT_EQ(c.appel(garde, "x" + kNul), c.refus);
    // A leading NUL makes the text empty when read as a C string. The answers of this call and the
    // next are dropped, because refusals that quote the text would differ from the row's.
    c.appel(garde, kNul + "x");
    c.appel(garde, "x" + kNul + "y");
    // One comparison covers the three refused calls, since the journal would keep a line from
    // whichever got through.
    EXPECT_EQ(fausse.journal(), avant) << "reached the platform";

    // The same call without a NUL goes through as it is.
    c.appel(garde, "x");
    auto ajoute = fausse.journal();
    // Drops the lines of the setup, leaving those the clean call added. With one line in avant,
    // the first is erased and the rest compared.
    ajoute.erase(ajoute.begin(), ajoute.begin() + static_cast<std::ptrdiff_t>(avant.size()));
    if (c.ligne.empty()) {
      EXPECT_TRUE(ajoute.empty());
    } else {
      // Exactly one line, so a call passed on twice or with altered texts fails too.
      EXPECT_THAT(ajoute, ElementsAre(c.ligne));
    }
  }
}

// Values are planted in the fake and read back through the guard, so an answer lost or changed on
// the way shows.
TEST(SansNul, LesAppelsSansTexteEtLesTextesPropresPassentTelsQuels) {
  test::FaussePlateforme fausse;
  fausse.env = {{"ARDEV_API", "https://a.test"}};
  fausse.dossiers = {"/profil/Desktop"};
  fausse.masqueLecteurs = 1u << 18;
  PlateformeSansNul garde(fausse);
  EXPECT_EQ(garde.variable("ARDEV_API"), "https://a.test");
  EXPECT_EQ(garde.dossierProfil(), "/profil");
  EXPECT_EQ(garde.dossierTemp(), "/tmp-faux");
  EXPECT_EQ(garde.nomOrdinateur(), "PC-TEST");
  EXPECT_EQ(garde.cheminExecutable(), "/bin/ardev");
  EXPECT_TRUE(garde.estDossier("/profil/Desktop"));
  EXPECT_EQ(garde.lecteursLogiques(), 1u << 18);
  // The error's text differs from the guard's own "caractère nul refusé", which proves that it
  // comes from behind the guard.
  fausse.surOuvrir = [](const std::string&) -> Statut { return echoue("introuvable"); };
  EXPECT_EQ(issue(garde.ouvrir("/absent")), "introuvable") << "the platform's own error";

  const Instant avant = garde.maintenant();
  garde.dormir(std::chrono::seconds(2));
  // Exact equality holds because the fake's clock moves by just the time slept; a real clock would
  // overshoot.
  EXPECT_EQ(ecoule(avant, garde.maintenant()), std::chrono::seconds(2));
  garde.terminer(0);
  // The whole journal, in order: of the queries above only lecteursLogiques is noted, and the two
  // seconds appear as 2000 milliseconds.
  EXPECT_THAT(fausse.journal(), ElementsAre("lecteursLogiques", "ouvrir /absent", "dormir 2000", "terminer 0"));
}

// Unlike the other texts, an alert is not refused: its NUL is replaced by U+FFFD, the bytes EF BF
// BD in UTF-8, so the part after it is still shown.
TEST(SansNul, UnMessageAvecUnNulEstMontreEnEntier) {
  test::FaussePlateforme fausse;
  PlateformeSansNul garde(fausse);
  garde.alerte("Impossible de démarrer : a" + kNul + "b");
  garde.alerte("sans nul");
  // The literal is split before "b" because a hex escape takes every hex digit that follows:
  // "\xBDb" would be read as one escape.
  EXPECT_THAT(fausse.journal(), ElementsAre("alerte Impossible de démarrer : a\xEF\xBF\xBD"
                                            "b",
                                            "alerte sans nul"));
}

}  // namespace
}  // namespace ardev
