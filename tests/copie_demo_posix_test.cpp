// The copy job and the folder copy against the demo server (tests/copie_demo.h).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "copy/copie.h"
#include "copy/dossier.h"
#include "copy/noms.h"
#include "copy/taches.h"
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
      {"a chunk refused", entree("devis.pdf", 10 * kMio), {Panne{}, Panne::erreur(404, R"({"error":"fichier introuvable"})")}, {},
       "fichier introuvable (404)", 10 * kMio},
      {"a folder at the final path", entree("devis.pdf", 10 * kMio), {}, [&] { fs::create_directories(local_ / "devis.pdf"); },
       "devis.pdf : fichier ouvert ailleurs, fermez-le puis relancez", 10 * kMio},
      {"listed larger than it is", entree("court.bin", 1500), {}, {}, "fichier modifié pendant la copie, relancez la copie",
       1500},
      {"the relay's bytes end early, no size given", entree("court.bin", 1000),
       {Panne::erreur(200, "", "application/octet-stream")}, {}, "court.bin : fichier plus court que prévu, relancez la copie",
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
  EXPECT_LE(lectures("tb-chunk").size(), static_cast<std::size_t>(kOuvriers)) << "items taken after the stop are dropped";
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
  for (int i = 0; i < 20; ++i) poser("Lot/p" + std::to_string(i), "Clients/Lot/p" + std::to_string(i), motif(i, 1000 + i));
  demarrer(/*direct=*/true);
  // One refusal costs a 2 s pause, so that the speed has a time to be measured over.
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
  EXPECT_DOUBLE_EQ(x.Speed, static_cast<double>(x.Done) / 2.0);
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
  for (const distant& d : inv.fichiers) rels.push_back(d.Rel);
  const std::string s(1, kSeparateur);
  const std::vector<std::string> runA{"X" + s + "A" + s + "b.txt", "X" + s + "A" + s + "c.txt"};
  // A's files form one run in listing order, wherever that run falls.
  const auto a = std::search(rels.begin(), rels.end(), runA.begin(), runA.end());
  EXPECT_NE(a, rels.end());
  std::sort(rels.begin(), rels.end());
  EXPECT_EQ(rels, (std::vector<std::string>{"X" + s + "2024_bilan" + s + "e.txt", runA[0], runA[1], "X" + s + "d.txt"}));
  for (const distant& d : inv.fichiers) EXPECT_EQ(d.Size, 1);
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
  serveur_->ajouterPannes(Route::tbList, {Panne{}, Panne{}, Panne{}, Panne::erreur(404, R"({"error":"dossier introuvable"})")});
  auto t = nouvelleTache(*ctx_, GenreTache::dossier, "X", "X").tache;
  copierDossier(*ctx_, *t, serveur_->idDe("X"), "X");
  const tache x = copie(*t);
  EXPECT_EQ(x.Status, "erreur");
  EXPECT_EQ(x.Error, "dossier introuvable");
  EXPECT_FALSE(fs::exists(local_)) << "nothing written";
  EXPECT_EQ(lecturesDistantes(), 0u);
  for (const auto& l : disque_.journal()) EXPECT_FALSE(l.starts_with("definir")) << l;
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
  demarrer();

  // In one job: the later entry takes the next free name; a file never takes a folder's name.
  distant n = entree("N2", 9);
  n.Rel = "N";
  auto t = lancer(GenreTache::dossier, {entree("a.txt", 9), entree("A.TXT", 9), n, entree("N/b.txt", 6)});
  EXPECT_EQ(copie(*t).Status, "fini");
  EXPECT_EQ(fichiersLocaux(), (std::map<std::string, std::string>{
                                  {"a.txt", "minuscule"}, {"A (2).TXT", "majuscule"}, {"N (2)", "fichier N"}, {"N/b.txt", "dans N"}}));

  // A path another running job writes is left to it.
  // Held paths are compared with ASCII letters lowered, as Windows compares names.
  std::string tenu = (local_ / "gros.bin").string();
  std::transform(tenu.begin(), tenu.end(), tenu.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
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

}  // namespace
}  // namespace ardev
