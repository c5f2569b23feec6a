// The copy job and the folder copy against the demo server (tests/copie_demo.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commun/texte.h"
#include "copy/copie.h"
#include "copy/dossier.h"
#include "copy/noms.h"
#include "copy/taches.h"
#include "plateforme/casse.h"
#include "plateforme/chemins.h"
#include "session/appel.h"
#include "tests/copie_demo.h"

namespace ardev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using demo::Panne;
using demo::Route;
using test::CopieDemo;
using test::kMio;
using test::motif;

TEST_F(CopieDemo, PlansDesMorceauxSelonLaTailleEtLAcces) {
  ecrire("dix.bin", motif(0, 10 * kMio));
  ecrire("trois.bin", motif(0, 3 * kMio));
  demarrer(/*direct=*/true);
  const struct {
    const char* fichier;
    std::int64_t taille;
    bool direct;
    const char* route;
    std::vector<std::string> lectures;
  } cas[] = {
      {"dix.bin", 10 * kMio, false, "tb-chunk", {"0", "3145728", "6291456", "9437184"}},
      {"dix.bin", 10 * kMio, true, "drive-media", {"bytes=0-8388607", "bytes=8388608-10485759"}},
      {"trois.bin", 3 * kMio, false, "tb-chunk", {"0"}},
      {"trois.bin", 3 * kMio, true, "drive-media", {"bytes=0-3145727"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.fichier) + (c.direct ? " direct" : " relay"));
    auto r = serveur_->reglages();
    r.accesDirect = c.direct ? demo::AccesDirect::accorde : demo::AccesDirect::refuse;
    serveur_->fixerReglages(r);
    etat_.sous([](ChampsEtat& e) { e.accesCourant.reset(); });
    fs::remove_all(local_);
    serveur_->viderJournal();

    auto t = lancer(GenreTache::fichier, {entree(c.fichier, c.taille)}, c.fichier);
    const tache x = copie(*t);
    EXPECT_EQ(x.Status, "fini");
    EXPECT_EQ(x.Error, "");
    EXPECT_EQ(x.Done, c.taille);
    EXPECT_EQ(x.Size, c.taille);
    EXPECT_EQ(x.FilesDone, 1);
    EXPECT_EQ(x.Ratio, 1.0);
    EXPECT_EQ(lectures(c.route), c.lectures);
    EXPECT_EQ(fichiersLocaux(), (std::map<std::string, std::string>{{c.fichier, motif(0, c.taille)}}));
  }
}

TEST_F(CopieDemo, FichiersDejaPresentsSansAucuneLectureDistante) {
  ecrire("A/un.bin", motif(0, 300000));
  ecrire("deux.txt", "deux");
  ecrire("autre.bin", motif(5, 1000));
  demarrer();
  // Same sizes, other bytes: only the size is compared, so nothing is read again.
  fs::create_directories(local_ / "A");
  std::ofstream(local_ / "A" / "un.bin", std::ios::binary) << std::string(300000, 'x');
  std::ofstream(local_ / "deux.txt", std::ios::binary) << "DEUX";

  auto t = lancer(GenreTache::dossier, {entree("A/un.bin", 300000), entree("deux.txt", 4)});
  tache x = copie(*t);
  EXPECT_EQ(x.Status, "fini");
  EXPECT_EQ(x.Files, 2);
  EXPECT_EQ(x.FilesDone, 2);
  EXPECT_EQ(x.Done, 300004);
  EXPECT_EQ(x.Size, 300004);
  EXPECT_EQ(x.Ratio, 1.0);
  EXPECT_EQ(x.Speed, 0.0) << "ended within its first second";
  EXPECT_EQ(lecturesDistantes(), 0u);
  EXPECT_EQ(*lire(local_ / "deux.txt"), "DEUX");

  // Present with another size: fetched again and replaced.
  std::ofstream(local_ / "autre.bin", std::ios::binary) << "vieux";
  t = lancer(GenreTache::fichier, {entree("autre.bin", 1000)});
  EXPECT_EQ(copie(*t).Status, "fini");
  EXPECT_EQ(*lire(local_ / "autre.bin"), motif(5, 1000));
}

// What the end of the intervention may delete: the files a job wrote, its temporary files
// included, never one it left alone.
TEST_F(CopieDemo, LesFichiersEcritsSontNotesEtEuxSeuls) {
  ecrire("present.txt", "meme taille");
  ecrire("remplace.txt", "nouveau");
  ecrire("neuf.txt", "neuf");
  ecrire("bloque.txt", "bloqué");
  demarrer();
  fs::create_directories(local_ / "bloque.txt");  // a folder at its final path: no final name
  std::ofstream(local_ / "present.txt", std::ios::binary) << "MEME TAILLE";
  std::ofstream(local_ / "remplace.txt", std::ios::binary) << "ancien, plus long";
  const std::vector<distant> liste = {entree("present.txt", 11), entree("remplace.txt", 7), entree("neuf.txt", 4),
                                      entree("bloque.txt", 7)};
  auto t = lancer(GenreTache::dossier, liste);
  EXPECT_EQ(copie(*t).FilesDone, 4);
  const auto ecrits = etat_.sous([](ChampsEtat& e) { return e.fichiersEcrits; });
  const auto l = [&](const char* rel) { return (local_ / rel).string(); };
  EXPECT_EQ(ecrits, (std::set<std::string>{l("remplace.txt"), l("remplace.txt.partiel"), l("neuf.txt"),
                                           l("neuf.txt.partiel"), l("bloque.txt.partiel")}));
  EXPECT_EQ(*lire(local_ / "present.txt"), "MEME TAILLE") << "left alone";
}

TEST_F(CopieDemo, TailleInconnueLueEntiere) {
  const std::int64_t n = 5 * kMio + 5;
  ecrire("sans-taille.bin", motif(0, n));
  ecrire("vide.txt", "");
  demarrer();
  auto t = lancer(GenreTache::dossier, {entree("sans-taille.bin", 0), entree("vide.txt", 0)});
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "fini");
  EXPECT_EQ(x.Done, n);
  EXPECT_EQ(x.Size, n) << "grows as the pieces arrive";
  EXPECT_EQ(x.FilesDone, 2);
  EXPECT_EQ(lectures("tb-chunk"), (std::vector<std::string>{"0", "0", "3145728"}));
  EXPECT_EQ(fichiersLocaux(), (std::map<std::string, std::string>{{"sans-taille.bin", motif(0, n)}, {"vide.txt", ""}}));
}

TEST_F(CopieDemo, UnFichierEnEchecGardeSonPartiel) {
  ecrire("devis.pdf", motif(0, 10 * kMio));
  ecrire("court.bin", motif(0, 1000));
  demarrer();
  const struct {
    const char* cas;
    distant entree;
    std::vector<Panne> pannes;
    std::function<void()> avant;
    std::string erreur;
    std::int64_t partiel;  // expected size of the temporary file left
  } cas[] = {
      {"a chunk refused",
       entree("devis.pdf", 10 * kMio),
       {Panne{}, Panne::erreur(404, R"({"error":"fichier introuvable"})")},
       {},
       "fichier introuvable (404)",
       10 * kMio},
      {"a folder at the final path",
       entree("devis.pdf", 10 * kMio),
       {},
       [&] { fs::create_directories(local_ / "devis.pdf"); },
       "devis.pdf : fichier ouvert ailleurs, fermez-le puis relancez",
       10 * kMio},
      {"listed larger than it is",
       entree("court.bin", 1500),
       {},
       {},
       "fichier modifié pendant la copie, relancez la copie",
       1500},
      {"the relay's bytes end early, no size given",
       entree("court.bin", 1000),
       {Panne::erreur(200, "", "application/octet-stream")},
       {},
       "court.bin : fichier plus court que prévu, relancez la copie",
       1000},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.cas);
    fs::remove_all(local_);
    serveur_->viderPannes();
    serveur_->ajouterPannes(Route::tbChunk, c.pannes);
    if (c.avant) c.avant();
    auto t = lancer(GenreTache::fichier, {c.entree}, c.entree.Rel);
    const tache x = copie(*t);
    EXPECT_EQ(x.Status, "fini");
    EXPECT_EQ(x.FilesDone, 1);
    EXPECT_EQ(x.Error, c.erreur);
    EXPECT_FALSE(fs::is_regular_file(local_ / c.entree.Rel)) << "no final name";
    EXPECT_EQ(fs::file_size(local_ / (c.entree.Rel + ".partiel")), static_cast<std::uintmax_t>(c.partiel));
    // A folder standing at the final path is never removed.
    if (c.avant) {
      EXPECT_TRUE(fs::is_directory(local_ / c.entree.Rel));
    }
  }
}

// Listed at 10,000 bytes, the file holds 5,000 by the time it is read, and Google ignores the
// range: the 200 is the whole (shorter) file, so the copy fails rather than write it twice.
TEST_F(CopieDemo, Google200DUnFichierPlusCourtQueListe) {
  ecrire("devis.pdf", motif(0, 5000));
  demarrer(/*direct=*/true);
  serveur_->ajouterPannes(Route::driveMedia, {Panne::sansPlage().toujours()});
  auto t = lancer(GenreTache::fichier, {entree("devis.pdf", 10000)}, "devis.pdf");
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "fini");
  EXPECT_EQ(x.FilesDone, 1);
  EXPECT_EQ(x.Error, "fichier modifié pendant la copie, relancez la copie");
  EXPECT_FALSE(fs::exists(local_ / "devis.pdf")) << "no final name";
  EXPECT_EQ(lectures("drive-media"), std::vector<std::string>(4, "bytes=0-9999")) << "four attempts of the one range";
}

// A final name whose file cannot be replaced (another program holds it) keeps that file's bytes:
// nothing is removed before the move, which fails as a whole and leaves the copy in ".partiel".
TEST_F(CopieDemo, UneDestinationQuiResisteGardeSesOctets) {
  const std::int64_t n = 3 * kMio + 7;
  ecrire("devis.pdf", motif(0, n));
  demarrer();
  fs::create_directories(local_);
  std::ofstream(local_ / "devis.pdf") << "ancienne version";
  disque_.surRenommer = [](const std::string& de, const std::string& vers) {
    return Statut(echoue(erreurFichier("renommage de", de + " en " + vers, "Access is denied.")));
  };
  auto t = lancer(GenreTache::fichier, {entree("devis.pdf", n)}, "devis.pdf");
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "fini");
  EXPECT_EQ(x.Error, "devis.pdf : fichier ouvert ailleurs, fermez-le puis relancez");
  EXPECT_EQ(lire(local_ / "devis.pdf"), "ancienne version") << "the file in place was lost";
  EXPECT_EQ(lire(local_ / "devis.pdf.partiel"), motif(0, n));
}

TEST_F(CopieDemo, FinDeSessionArreteLaCopieEtPrepareToutDeMeme) {
  std::vector<distant> liste;
  for (int i = 0; i < 100; ++i) {
    const std::string rel = "D" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt";
    ecrire(rel, "contenu " + std::to_string(i));
    liste.push_back(entree(rel, static_cast<std::int64_t>(("contenu " + std::to_string(i)).size())));
  }
  demarrer();
  serveur_->revoquerSessions();

  auto t = lancer(GenreTache::dossier, liste);
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "erreur");
  EXPECT_EQ(x.Error, errSessionTerminee().texte());
  EXPECT_EQ(x.Lecteur, "");
  EXPECT_LE(lectures("tb-chunk").size(), static_cast<std::size_t>(kOuvriers))
      << "items taken after the stop are dropped";
  for (const distant& d : liste) {
    SCOPED_TRACE(d.Rel);
    EXPECT_FALSE(fs::exists(local_ / d.Rel));
    ASSERT_TRUE(fs::is_regular_file(local_ / (d.Rel + ".partiel")));
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(local_ / (d.Rel + ".partiel"))), d.Size);
  }
  for (const auto& l : disque_.journal()) {
    EXPECT_FALSE(l.starts_with("definir")) << l;
    EXPECT_FALSE(l.starts_with("ouvrir")) << l;
  }
}

TEST_F(CopieDemo, ArborescenceCopieeOctetPourOctetPuisMonteeEtOuverte) {
  std::map<std::string, std::string> attendu;
  const auto poser = [&](const std::string& distantRel, const std::string& localRel, std::string contenu) {
    ecrire("Clients/" + distantRel, contenu);
    attendu[localRel] = std::move(contenu);
  };
  poser("Dupont/devis.pdf", "Clients/Dupont/devis.pdf", motif(1, 9 * kMio + 3));
  poser("Dupont/Photos/été 2024.jpg", "Clients/Dupont/Photos/été 2024.jpg", motif(2, 400000));
  poser("notes:final.txt", "Clients/notes_final.txt", "à revoir");
  poser("vide.txt", "Clients/vide.txt", "");
  for (int i = 0; i < 20; ++i)
    poser("Lot/p" + std::to_string(i), "Clients/Lot/p" + std::to_string(i), motif(i, 1000 + i));
  demarrer(/*direct=*/true);
  // One refusal costs a pause (1 s and a random part under 1 s), so that the speed has a time to
  // be measured over.
  serveur_->ajouterPannes(Route::driveMedia, {Panne::erreur(503)});

  auto t = nouvelleTache(*ctx_, GenreTache::dossier, "Clients", "Clients").tache;
  copierDossier(*ctx_, *t, serveur_->idDe("Clients"), "Clients");
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "fini");
  EXPECT_EQ(x.Error, "");
  EXPECT_EQ(x.Files, static_cast<std::int64_t>(attendu.size()));
  EXPECT_EQ(x.FilesDone, x.Files);
  EXPECT_EQ(x.Done, x.Size);
  EXPECT_EQ(x.Ratio, 1.0);
  const auto pauses = disque_.sommeils();
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_DOUBLE_EQ(x.Speed, static_cast<double>(x.Done) / std::chrono::duration<double>(pauses[0]).count());
  EXPECT_EQ(x.Lecteur, "S:");
  EXPECT_EQ(fichiersLocaux(), attendu) << "every byte of every file, and no temporary file left";
  const auto journal = disque_.journal();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "definir S: " + (local_ / "Clients").string()), journal.end());
  EXPECT_EQ(journal.back(), "ouvrir S:\\");
}

TEST_F(CopieDemo, InventaireCheminsRelatifsEtRunsParDossier) {
  ecrire("X/A/b.txt", "b");
  ecrire("X/A/c.txt", "c");
  ecrire("X/d.txt", "d");
  ecrire("X/2024:bilan/e.txt", "e");
  demarrer();
  const inventaire inv = listerTout(*ctx_, serveur_->idDe("X"), "X");
  ASSERT_FALSE(inv.erreur) << inv.erreur->texte();
  std::vector<std::string> rels;
  const std::vector<distant> liste = inv.aCopier();
  for (const distant& d : liste) rels.push_back(d.Rel);
  const std::string s(1, kSeparateur);
  const std::vector<std::string> runA{"X" + s + "A" + s + "b.txt", "X" + s + "A" + s + "c.txt"};
  // A's files form one run in listing order, wherever that run falls.
  const auto a = std::search(rels.begin(), rels.end(), runA.begin(), runA.end());
  EXPECT_NE(a, rels.end());
  std::sort(rels.begin(), rels.end());
  EXPECT_EQ(rels,
            (std::vector<std::string>{"X" + s + "2024_bilan" + s + "e.txt", runA[0], runA[1], "X" + s + "d.txt"}));
  for (const distant& d : liste) EXPECT_EQ(d.Size, 1);
}

TEST_F(CopieDemo, InventaireDeDixSousDossiersQuatreListagesAuPlus) {
  for (int i = 0; i < 10; ++i) ecrire("X/S" + std::to_string(i) + "/f.txt", std::to_string(i));
  demarrer();
  // Each listing lasts long enough for the others to pile up behind the gate.
  serveur_->ajouterPannes(Route::tbList, std::vector<Panne>(11, Panne::attente(150ms)));
  serveur_->viderCompteurs();
  const inventaire inv = listerTout(*ctx_, serveur_->idDe("X"), "X");
  ASSERT_FALSE(inv.erreur) << inv.erreur->texte();
  EXPECT_EQ(inv.fichiers.size(), 10u);
  const demo::Compteurs c = serveur_->compteurs();
  EXPECT_EQ(c.listesMax, kListagesSimultanes) << "never more than four at once, and four when ten wait";
  EXPECT_EQ(c.listesEnCours, 0);
  EXPECT_EQ(c.requetes.at(Route::tbList), 11);
}

TEST_F(CopieDemo, UnListageProfondEnEchecEchoueToutSansRienEcrire) {
  ecrire("X/un.txt", "1");
  ecrire("X/A/deux.txt", "2");
  ecrire("X/A/B/trois.txt", "3");
  ecrire("X/A/B/C/quatre.txt", "4");
  demarrer();
  // The levels are listed one after the other: the fourth listing is C's.
  serveur_->ajouterPannes(Route::tbList,
                          {Panne{}, Panne{}, Panne{}, Panne::erreur(404, R"({"error":"dossier introuvable"})")});
  auto t = nouvelleTache(*ctx_, GenreTache::dossier, "X", "X").tache;
  copierDossier(*ctx_, *t, serveur_->idDe("X"), "X");
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "erreur");
  EXPECT_EQ(x.Error, "dossier introuvable");
  EXPECT_FALSE(fs::exists(local_)) << "nothing written";
  EXPECT_EQ(lecturesDistantes(), 0u);
  for (const auto& l : disque_.journal()) EXPECT_FALSE(l.starts_with("definir")) << l;
}

// The demo server's tree without end, through the relay: each folder holds a new one. The
// inventory stops 64 levels down and nothing is written.
TEST_F(CopieDemo, UnArbreSansFinSArreteA64Niveaux) {
  ecrire("X/un.txt", "1");
  demarrer();
  serveur_->ajouterPannes(Route::tbList, {Panne::arbreSansFin().toujours()});
  serveur_->viderCompteurs();
  auto t = nouvelleTache(*ctx_, GenreTache::dossier, "X", "X").tache;
  copierDossier(*ctx_, *t, serveur_->idDe("X"), "X");
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "erreur");
  EXPECT_EQ(x.Error, "arborescence trop profonde : plus de 64 niveaux de dossiers");
  EXPECT_EQ(serveur_->compteurs().requetes.at(Route::tbList), 1 + kNiveauxInventaire) << "X and its 64 levels";
  EXPECT_FALSE(fs::exists(local_)) << "nothing written";
  EXPECT_EQ(lecturesDistantes(), 0u);
}

// A Google form has no export: straight from the stand-in's Drive it is listed with its reason
// and left out of the copy, which says so in its task; an empty file is read whole.
TEST_F(CopieDemo, FormulaireGoogleIgnoreEtDitDansLaTache) {
  ecrire("X/Sondage.gform", "Êtes-vous satisfait ?\n");
  ecrire("X/a.txt", "a");
  ecrire("X/vide.txt", "");
  demarrer(/*direct=*/true);
  auto t = nouvelleTache(*ctx_, GenreTache::dossier, "X", "X").tache;
  copierDossier(*ctx_, *t, serveur_->idDe("X"), "X");
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "fini") << x.Error;
  EXPECT_EQ(x.Files, 2);
  EXPECT_EQ(x.Info, "1 fichier ignoré : formulaire Google sans export");
  EXPECT_EQ(*lire(local_ / "X" / "a.txt"), "a");
  EXPECT_EQ(*lire(local_ / "X" / "vide.txt"), "");
  EXPECT_FALSE(fs::exists(local_ / "X" / "Sondage")) << "nothing written for the form";
}

TEST_F(CopieDemo, DossierVideEtDossierEntier) {
  fs::create_directories(racine_ / "Vide");
  ecrire("Pilotes/son.zip", motif(3, 5000));
  demarrer();

  auto vide = nouvelleTache(*ctx_, GenreTache::dossier, "Vide", "Vide").tache;
  copierDossier(*ctx_, *vide, serveur_->idDe("Vide"), "Vide");
  tache x = copie(*vide);
  EXPECT_EQ(x.Status, "fini");
  EXPECT_EQ(x.Files, 0);
  EXPECT_EQ(x.Lecteur, "S:");
  EXPECT_TRUE(fs::is_directory(local_ / "Vide"));
  EXPECT_EQ(disque_.journal().back(), "ouvrir S:\\");

  // The whole shared folder: into the download folder itself, named DEPANNAGE.
  auto tout = nouvelleTache(*ctx_, GenreTache::dossier, "", "n'importe").tache;
  copierDossier(*ctx_, *tout, "", "");
  x = copie(*tout);
  EXPECT_EQ(x.Name, "DEPANNAGE");
  EXPECT_EQ(x.Path, local_.string());
  EXPECT_EQ(x.Status, "fini");
  EXPECT_EQ(*lire(local_ / "Pilotes" / "son.zip"), motif(3, 5000));
  EXPECT_TRUE(fs::is_directory(local_ / "Vide"));
  const auto journal = disque_.journal();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "definir S: " + local_.string()), journal.end());
}

TEST_F(CopieDemo, DeuxEntreesVersLeMemeCheminLocal) {
  ecrire("a.txt", "minuscule");
  ecrire("A.TXT", "majuscule");
  ecrire("N/b.txt", "dans N");
  ecrire("N2", "fichier N");
  ecrire("gros.bin", motif(9, 7 * kMio));
  ecrire("\xC3\x89t\xC3\xA9.txt", "capitale");       // Été.txt
  ecrire("\xC3\xA9t\xC3\xA9.txt", "minuscules");     // été.txt
  ecrire("\xD0\x94/\xD0\xB4.txt", "dans \xD0\x94");  // Д/д.txt
  ecrire("\xD0\xB4", "fichier \xD0\xB4");            // д
  demarrer();

  // In one job: the later entry takes the next free name, whatever letter differs in its case
  // only; a file never takes a folder's name.
  distant n = entree("N2", 9);
  n.Rel = "N";
  auto t = lancer(GenreTache::dossier,
                  {entree("a.txt", 9), entree("A.TXT", 9), n, entree("N/b.txt", 6), entree("\xC3\x89t\xC3\xA9.txt", 8),
                   entree("\xC3\xA9t\xC3\xA9.txt", 10), entree("\xD0\xB4", 10), entree("\xD0\x94/\xD0\xB4.txt", 7)});
  EXPECT_EQ(copie(*t).Status, "fini");
  EXPECT_EQ(fichiersLocaux(), (std::map<std::string, std::string>{{"a.txt", "minuscule"},
                                                                  {"A (2).TXT", "majuscule"},
                                                                  {"N (2)", "fichier N"},
                                                                  {"N/b.txt", "dans N"},
                                                                  {"\xC3\x89t\xC3\xA9.txt", "capitale"},
                                                                  {"\xC3\xA9t\xC3\xA9 (2).txt", "minuscules"},
                                                                  {"\xD0\xB4 (2)", "fichier \xD0\xB4"},
                                                                  {"\xD0\x94/\xD0\xB4.txt", "dans \xD0\x94"}}));

  // A path another running job writes is left to it; held paths are compared by their keys.
  const std::string tenu = cleLocale((local_ / "gros.bin").string());
  etat_.sous([&](ChampsEtat& e) { e.cheminsEnCopie.insert(tenu); });
  t = lancer(GenreTache::fichier, {entree("gros.bin", 7 * kMio)});
  EXPECT_EQ(copie(*t).Status, "fini");
  EXPECT_EQ(copie(*t).Path, (local_ / "gros (2).bin").string()) << "the task names the file it wrote";
  EXPECT_EQ(*lire(local_ / "gros (2).bin"), motif(9, 7 * kMio));
  EXPECT_FALSE(fs::exists(local_ / "gros.bin"));
  EXPECT_TRUE(etat_.sous([&](ChampsEtat& e) { return e.cheminsEnCopie == std::set<std::string>{tenu}; }))
      << "a job gives back only its own paths";
  etat_.sous([&](ChampsEtat& e) { e.cheminsEnCopie.clear(); });

  // Two jobs at once on one file: each finishes under a name of its own or finds it present.
  fs::remove_all(local_);
  auto t1 = nouvelleTache(*ctx_, GenreTache::fichier, "gros.bin", "gros.bin").tache;
  auto t2 = nouvelleTache(*ctx_, GenreTache::fichier, "gros.bin", "gros.bin").tache;
  std::thread j1([&] { copierFichiers(*ctx_, *t1, {entree("gros.bin", 7 * kMio)}, GenreTache::fichier); });
  std::thread j2([&] { copierFichiers(*ctx_, *t2, {entree("gros.bin", 7 * kMio)}, GenreTache::fichier); });
  j1.join();
  j2.join();
  EXPECT_EQ(copie(*t1).Status, "fini");
  EXPECT_EQ(copie(*t2).Status, "fini");
  for (const auto& [rel, octets] : fichiersLocaux()) {
    EXPECT_TRUE(rel == "gros.bin" || rel == "gros (2).bin") << rel;
    EXPECT_TRUE(octets == motif(9, 7 * kMio)) << rel;
  }
  for (const auto* x : {t1.get(), t2.get()}) EXPECT_TRUE(fs::exists(copie(*x).Path)) << copie(*x).Path;
  EXPECT_TRUE(fs::exists(local_ / "gros.bin"));
}

// Drive names of 250 and 300 characters, legal there, in a folder of 20: each file's name is
// cut before its extension so that its ".partiel" fits beside it, and the whole folder is copied.
TEST_F(CopieDemo, NomsLongsCoupesPourQueTousLesFichiersSoientCopies) {
  std::vector<std::string> noms;
  std::map<std::string, std::string> attendu;
  for (int i = 0; i < 20; ++i) {
    const std::string n = (i < 10 ? "f0" : "f") + std::to_string(i);
    ecrire("Longs/" + n, "contenu " + n);
    noms.push_back(i == 0 ? std::string(246, 'a') + ".pdf" : i == 5 ? std::string(296, 'n') + ".txt" : n + ".txt");
    attendu["Longs/" + (i == 0   ? std::string(227, 'a') + ".pdf"
                        : i == 5 ? std::string(227, 'n') + ".txt"
                                 : n + ".txt")] = "contenu " + n;
  }
  demarrer();
  serveur_->ajouterPannes(Route::tbList, {Panne::renommage(noms)});
  auto t = nouvelleTache(*ctx_, GenreTache::dossier, "Longs", "Longs").tache;
  copierDossier(*ctx_, *t, serveur_->idDe("Longs"), "Longs");
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "fini");
  EXPECT_EQ(x.Error, "");
  EXPECT_EQ(x.FilesDone, 20);
  EXPECT_EQ(fichiersLocaux(), attendu) << "every file under its name, no temporary file left";
}

// A file whose folder or temporary file cannot be created fails alone: it counts as finished
// with its error, and the files after it are copied.
TEST_F(CopieDemo, UnFichierQuiNePeutEtreCreeEchoueSeul) {
  for (const char* f : {"X/B/b.txt", "X/d.txt", "X/a.txt", "X/c.txt"}) ecrire(f, f);
  demarrer();
  fs::create_directories(local_ / "X");
  std::ofstream(local_ / "X" / "B") << "un fichier là où le dossier B irait";
  fs::create_directories(local_ / "X" / "d.txt.partiel");
  auto t = lancer(GenreTache::dossier,
                  {entree("X/B/b.txt", 9), entree("X/d.txt", 7), entree("X/a.txt", 7), entree("X/c.txt", 7)}, "X");
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "fini");
  EXPECT_EQ(x.FilesDone, 4);
  EXPECT_TRUE(x.Error.starts_with("création du dossier " + (local_ / "X" / "B").string() + " : ")) << x.Error;
  EXPECT_EQ(lire(local_ / "X" / "a.txt"), std::optional<std::string>("X/a.txt"));
  EXPECT_EQ(lire(local_ / "X" / "c.txt"), std::optional<std::string>("X/c.txt"));
  EXPECT_FALSE(fs::exists(local_ / "X" / "d.txt"));
  EXPECT_EQ(x.Done, 14) << "the bytes of the two files copied";
}

TEST_F(CopieDemo, EntreesRefuseesSansRienLireNiToucher) {
  ecrire("f.bin", "f");
  demarrer();
  fs::create_directories(local_);
  std::ofstream(local_ / "garde.txt") << "garde";
  const struct {
    distant entree;
    std::string erreur;
  } cas[] = {
      {distant{serveur_->idDe("f.bin"), "", 1, ""}, "chemin refusé"},
      {entree("f.bin", -1), "f.bin : taille invalide (-1)"},
      {entree("f.bin", kTailleMax + 1), "f.bin : taille invalide (" + std::to_string(kTailleMax + 1) + ")"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.erreur);
    auto t = lancer(GenreTache::fichier, {c.entree});
    const tache x = copie(*t);
    EXPECT_EQ(x.Status, "fini");
    EXPECT_EQ(x.FilesDone, 1);
    EXPECT_EQ(x.Error, c.erreur);
  }
  EXPECT_EQ(lecturesDistantes(), 0u);
  EXPECT_EQ(fichiersLocaux(), (std::map<std::string, std::string>{{"garde.txt", "garde"}}));
  EXPECT_FALSE(fs::exists(local_.string() + ".partiel"));
}

// Links planted in the download folder where the copy will write: a temporary file that links to
// an outside file and a sub-folder that links to an outside folder. Each fails its own file
// only; the other files are copied, the copy is mapped, and nothing outside is touched.
TEST_F(CopieDemo, LiensPlantesRefusesFichierParFichier) {
  ecrire("Clients/a.txt", "a distant");
  ecrire("Clients/Dupont/devis.pdf", motif(1, 4 * kMio));
  ecrire("Clients/Photos/p.jpg", motif(2, 5000));
  demarrer();
  const fs::path dehors = local_.parent_path() / "dehors";
  fs::create_directories(dehors);
  std::ofstream(dehors / "precieux.txt") << "à garder";
  ASSERT_TRUE(disque_.creerDossiers((local_ / "Clients").string(), local_.string()).has_value());
  fs::create_symlink(dehors / "precieux.txt", local_ / "Clients" / "a.txt.partiel");
  fs::create_directory_symlink(dehors, local_ / "Clients" / "Dupont");

  auto t = nouvelleTache(*ctx_, GenreTache::dossier, "Clients", "Clients").tache;
  copierDossier(*ctx_, *t, serveur_->idDe("Clients"), "Clients");
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "fini");
  EXPECT_EQ(x.Files, 3);
  EXPECT_EQ(x.FilesDone, 3);
  const std::string partiel = (local_ / "Clients" / "a.txt.partiel").string();
  const std::string dupont = (local_ / "Clients" / "Dupont").string();
  EXPECT_TRUE(x.Error == "ouverture de " + partiel + " : lien refusé" ||
              x.Error == "création du dossier " + dupont + " : lien refusé")
      << x.Error;
  EXPECT_EQ(lire(local_ / "Clients" / "Photos" / "p.jpg"), motif(2, 5000));
  EXPECT_FALSE(fs::exists(local_ / "Clients" / "a.txt"));
  EXPECT_EQ(x.Lecteur, "S:") << "the copied folder itself is a real one";
  EXPECT_EQ(lire(dehors / "precieux.txt"), "à garder");
  EXPECT_EQ(std::distance(fs::directory_iterator(dehors), fs::directory_iterator()), 1)
      << "written into the outside folder";
}

// A link in place of the download folder, or of the folder a copy fills: the whole task fails,
// nothing is written through it and no letter is mapped to it.
TEST_F(CopieDemo, DossierDeLaCopieEnLienRefuseEnEntier) {
  ecrire("Clients/a.txt", "a distant");
  demarrer();
  const fs::path dehors = local_.parent_path() / "dehors";
  struct Cas {
    const char* nom;
    fs::path lien;
    GenreTache genre;
  };
  for (const Cas& c : {Cas{"the download folder", local_, GenreTache::fichier},
                       Cas{"the copied folder", local_ / "Clients", GenreTache::dossier}}) {
    SCOPED_TRACE(c.nom);
    fs::remove_all(local_);
    fs::remove_all(dehors);
    fs::create_directories(dehors);
    fs::create_directories(c.lien.parent_path());
    fs::create_directory_symlink(dehors, c.lien);
    auto t = nouvelleTache(*ctx_, c.genre, "Clients", "Clients").tache;
    if (c.genre == GenreTache::dossier) {
      copierDossier(*ctx_, *t, serveur_->idDe("Clients"), "Clients");
    } else {
      copierFichiers(*ctx_, *t, {entree("Clients/a.txt", 9)}, c.genre);
    }
    const tache x = copie(*t);
    EXPECT_EQ(x.Status, "erreur");
    EXPECT_EQ(x.Error, "création du dossier " + c.lien.string() + " : lien refusé");
    EXPECT_EQ(x.Lecteur, "");
    EXPECT_TRUE(fs::is_empty(dehors)) << "written into the folder the link points at";
  }
  for (const auto& l : disque_.journal()) EXPECT_FALSE(l.starts_with("definir")) << l;
}

}  // namespace
}  // namespace ardev
