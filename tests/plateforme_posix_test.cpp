// The POSIX stand-in's own behaviour: drive letters as links with the emulated `subst`, the
// shell's "open" through xdg-open, processes started or run, files held through flock. Each test points TMPDIR (where
// the links live) and, when it needs to, PATH at folders of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "plateforme/chemins.h"
#include "plateforme/plateforme.h"
#include "tests/dossier_essai.h"
#include "tests/variable_temporaire.h"

namespace ardev {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t bit(char lettre) { return 1u << (lettre - 'A'); }

using test::VariableTemporaire;

std::string lire(const fs::path& c) {
  std::ifstream f(c, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A detached process reports by writing a file; it is given plenty of time to do so.
std::string attendreFichier(const fs::path& c) {
  for (int i = 0; i < 1000 && !fs::exists(c); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return lire(c);
}

// A script that writes its arguments, each as [arg], to the file named by its first
// argument (through a temporary name, so that the file appears whole).
void ecrireScript(const fs::path& c) {
  std::ofstream(c) << "#!/bin/sh\n"
                      "sortie=$1; shift\n"
                      "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$sortie.tmp\"\n"
                      "mv \"$sortie.tmp\" \"$sortie\"\n";
  fs::permissions(c, fs::perms::owner_all);
}

class Substitut : public ::testing::Test {
 protected:
  void SetUp() override {
    char modele[] = "/tmp/ardev-posix-XXXXXX";
    ASSERT_NE(::mkdtemp(modele), nullptr);
    racine = modele;
    temp = std::make_unique<VariableTemporaire>("TMPDIR", (racine / "temp").string() + "/");
    fs::create_directories(racine / "temp");
  }
  void TearDown() override {
    temp.reset();
    fs::remove_all(racine);
  }

  fs::path liens() const { return racine / "temp" / "ardev-lecteurs"; }

  std::unique_ptr<Plateforme> p = creerPlateforme();
  fs::path racine;
  std::unique_ptr<VariableTemporaire> temp;
};

TEST_F(Substitut, DossiersDuProfilEtDuTemp) {
  EXPECT_EQ(p->dossierTemp(), (racine / "temp").string()) << "no trailing /";
  {
    VariableTemporaire vide("TMPDIR", "");
    EXPECT_EQ(p->dossierTemp(), "/tmp");
  }
  VariableTemporaire home("HOME", "/home/technicien");
  EXPECT_EQ(p->dossierProfil(), "/home/technicien");
  VariableTemporaire vide("ARDEV_ESSAI_VIDE", "");
  EXPECT_EQ(p->variable("ARDEV_ESSAI_VIDE"), "");
  EXPECT_EQ(p->variable("ARDEV_ESSAI_JAMAIS_DEFINIE"), std::nullopt);
  EXPECT_FALSE(p->nomOrdinateur().value_or("").empty());
}

TEST_F(Substitut, LettresDeLecteurEnLiensEtSubstEmule) {
  const std::string dossierS = (racine / "copie").string(), dossierT = (racine / "autre copie").string();
  EXPECT_EQ(p->lecteursLogiques(), 0u);
  ASSERT_TRUE(p->definir("S:", dossierS).has_value());
  const auto occupe = p->definir("S:", dossierT);
  ASSERT_FALSE(occupe.has_value()) << "a letter in use";
  EXPECT_EQ(occupe.error().texte(), std::strerror(EEXIST));
  ASSERT_TRUE(p->definir("T:", dossierT).has_value());
  EXPECT_EQ(fs::read_symlink(liens() / "S:"), dossierS);
  EXPECT_EQ(p->lecteursLogiques(), bit('S') | bit('T'));
  EXPECT_FALSE(p->definir("../S:", dossierS).has_value()) << "not a drive letter";

  // The system folder's subst, by its full path, as the cleaner runs it.
  const std::string subst = joindre(p->dossierSysteme(), "subst.exe");
  auto liste = p->executer(subst, {});
  ASSERT_TRUE(liste.has_value());
  EXPECT_EQ(liste->statut, 0);
  EXPECT_EQ(liste->sortie, "S:\\: => " + dossierS + "\nT:\\: => " + dossierT + "\n");

  auto retrait = p->executer(subst, {"S:", "/D"});
  ASSERT_TRUE(retrait.has_value());
  EXPECT_EQ(retrait->statut, 0);
  EXPECT_EQ(p->lecteursLogiques(), bit('T'));
  EXPECT_EQ(p->executer(subst, {"S:", "/D"})->statut, 1) << "nothing left to remove";
  EXPECT_EQ(p->executer(subst, {"T:"})->statut, 1) << "not a form the emulation knows";

  p->retirer("T:", dossierS);
  EXPECT_EQ(p->lecteursLogiques(), bit('T')) << "T: is defined for another folder: it stays";
  p->retirer("T:", dossierT);
  EXPECT_EQ(p->lecteursLogiques(), 0u);
  liste = p->executer(subst, {});
  EXPECT_EQ(liste->statut, 0);
  EXPECT_EQ(liste->sortie, "");
  p->retirer("T:", dossierT);  // already gone: nothing happens
}

// The links' folder sits in the shared temporary folder: made for this user only, and refused
// when it is a link or another user's, with no letter's link written anywhere.
TEST_F(Substitut, DossierDesLiensPourCetUtilisateurSeul) {
  const std::string cible = (racine / "copie").string();
  const mode_t avant = ::umask(0);
  const Statut fait = p->definir("S:", cible);
  ::umask(avant);
  ASSERT_TRUE(fait.has_value()) << fait.error().texte();
  struct stat st;
  ASSERT_EQ(::lstat(liens().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  fs::remove_all(liens());

  fs::create_directories(racine / "ailleurs");
  fs::create_directory_symlink(racine / "ailleurs", liens());
  const Statut lien = p->definir("S:", cible);
  ASSERT_FALSE(lien.has_value());
  EXPECT_EQ(lien.error().texte(), "création du dossier " + liens().string() + " : lien refusé");
  EXPECT_TRUE(fs::is_empty(racine / "ailleurs"));
  fs::remove(liens());

  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directory(liens());
  ASSERT_EQ(::chown(liens().c_str(), 4242, 4242), 0);
  const Statut etranger = p->definir("S:", cible);
  ASSERT_FALSE(etranger.has_value());
  EXPECT_EQ(etranger.error().texte(),
            "création du dossier " + liens().string() + " : dossier d'un autre utilisateur, refusé");
  EXPECT_TRUE(fs::is_empty(liens()));
}

TEST_F(Substitut, OuvrirUnCheminAbsentDonneLeTexteDuSysteme) {
  std::ofstream(racine / "fichier.txt") << "x";
  ASSERT_TRUE(p->definir("U:", (racine / "supprime").string()).has_value());
  for (const std::string& chemin : {(racine / "absent.pdf").string(), (racine / "fichier.txt" / "dedans").string(),
                                    std::string("Q:\\"), std::string("Q:"), std::string("U:\\")}) {
    const auto r = p->ouvrir(chemin);
    ASSERT_FALSE(r.has_value()) << chemin;
    EXPECT_EQ(r.error().texte(), std::strerror(ENOENT)) << chemin;
  }
}

TEST_F(Substitut, OuvrirPasseParXdgOpen) {
  // A stand-in xdg-open on PATH that records what it was asked to open.
  const fs::path bin = racine / "bin";
  fs::create_directories(bin);
  const fs::path sortie = racine / "ouvert";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (racine / "journal").string()
                                  << "\"\nmv \"" << (racine / "journal").string() << "\" \"" << sortie.string()
                                  << "\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string copie = (racine / "copie").string();
  fs::create_directories(copie);
  ASSERT_TRUE(p->definir("S:", copie).has_value());
  const struct {
    std::string chemin;
    std::string ouvert;
  } cas[] = {
      {copie, copie},
      {"S:\\", (liens() / "S:").string()},
      {"s:", (liens() / "S:").string()},
      {"http://127.0.0.1:1/abc/", "http://127.0.0.1:1/abc/"},
  };
  {
    VariableTemporaire path("PATH", bin.string() + ":/usr/bin:/bin");
    for (const auto& c : cas) {
      fs::remove(sortie);
      const auto r = p->ouvrir(c.chemin);
      ASSERT_TRUE(r.has_value()) << c.chemin << ": " << r.error().texte();
      EXPECT_EQ(attendreFichier(sortie), c.ouvert + "\n") << c.chemin;
    }
  }
  VariableTemporaire path("PATH", (racine / "vide").string());
  const auto r = p->ouvrir(copie);
  ASSERT_FALSE(r.has_value()) << "xdg-open cannot be started";
  EXPECT_EQ(r.error().texte(), std::strerror(ENOENT));
}

TEST_F(Substitut, OuvrirNeLaissePasserNiNulNiFichierAbsentAuNomDUrl) {
  const fs::path bin = racine / "bin";
  fs::create_directories(bin);
  const fs::path journal = racine / "journal";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << journal.string() << "\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // What each refused path becomes once cut at its NUL, or read up to "://", exists.
  fs::create_directories(racine / "a:");
  std::ofstream(racine / "x") << "x";
  const std::string nul(1, '\0');
  const struct {
    std::string chemin;
    std::string erreur;
  } cas[] = {
      {(racine / "x").string() + nul + ".txt", "caractère nul refusé"},
      {(racine / "x").string() + nul, "caractère nul refusé"},
      {std::string("S:") + nul, "caractère nul refusé"},
      {(racine / "a://absent.txt").string(), std::strerror(ENOENT)},
      {(racine / "x").string() + "://", std::strerror(ENOENT)},
      {"dossier://absent", std::strerror(ENOENT)},
  };
  ASSERT_TRUE(p->definir("S:", (racine / "x").string()).has_value());
  VariableTemporaire path("PATH", bin.string() + ":/usr/bin:/bin");
  for (const auto& c : cas) {
    const auto r = p->ouvrir(c.chemin);
    ASSERT_FALSE(r.has_value()) << "[" << c.chemin << "] handed to xdg-open";
    EXPECT_EQ(r.error().texte(), c.erreur) << "[" << c.chemin << "]";
  }
  // A path that is there is opened, so the journal would show the refused ones had they gone.
  ASSERT_TRUE(p->ouvrir((racine / "x").string()).has_value());
  EXPECT_EQ(attendreFichier(journal), (racine / "x").string() + "\n");
}

TEST_F(Substitut, LettreVersUneCibleAvecUnNulRefusee) {
  fs::create_directories(racine / "copie");
  const auto r = p->definir("S:", (racine / "copie").string() + std::string(1, '\0') + "autre");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texte(), "caractère nul refusé");
  EXPECT_FALSE(fs::is_symlink(liens() / "S:")) << "linked to the cut target";
  EXPECT_FALSE(p->definir(std::string("S:\0", 3), (racine / "copie").string()).has_value());
  EXPECT_EQ(p->lecteursLogiques(), 0u);
}

TEST_F(Substitut, DemarrerSansAttendreAvecLesArgumentsTelsQuels) {
  const fs::path script = racine / "script avec espace.sh";
  ecrireScript(script);
  const fs::path sortie = racine / "args";
  ASSERT_TRUE(p->demarrer(script.string(), {sortie.string(), "--app=http://x/", "a b", "", "\"q\""}).has_value());
  EXPECT_EQ(attendreFichier(sortie), "[--app=http://x/][a b][][\"q\"]");

  for (const std::string programme : {"ardev-programme-introuvable", "/nulle/part/programme"}) {
    const auto r = p->demarrer(programme, {});
    ASSERT_FALSE(r.has_value()) << programme;
    EXPECT_EQ(r.error().texte(), std::strerror(ENOENT)) << programme;
  }
  std::ofstream(racine / "non-executable") << "#!/bin/sh\n";
  const auto r = p->demarrer((racine / "non-executable").string(), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texte(), std::strerror(EACCES));
}

TEST_F(Substitut, ExecuterCaptureLaSortieEtLeStatut) {
  const struct {
    std::vector<std::string> args;
    int statut;
    std::string sortie;
  } cas[] = {
      {{"-c", "printf 'ligne 1\\nligne 2'; echo erreur >&2; exit 3"}, 3, "ligne 1\nligne 2"},
      {{"-c", "printf '%s|' \"$@\"", "sh", "a b", ""}, 0, "a b||"},
      {{"-c", "if read x; then printf 'lu:%s' \"$x\"; else printf rien; exit 4; fi"}, 4, "rien"},
      {{"-c", "kill -9 $$"}, 128 + 9, ""},
  };
  for (const auto& c : cas) {
    const auto r = p->executer("sh", c.args);
    ASSERT_TRUE(r.has_value()) << c.args[1] << ": " << r.error().texte();
    EXPECT_EQ(r->statut, c.statut) << c.args[1];
    EXPECT_EQ(r->sortie, c.sortie) << c.args[1];
  }
  // Far more than a pipe holds: the output must be read while the program runs.
  const auto gros = p->executer("/bin/sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' x"});
  ASSERT_TRUE(gros.has_value());
  EXPECT_EQ(gros->sortie, std::string(3000000, 'x'));

  const auto r = p->executer("ardev-programme-introuvable", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texte(), std::strerror(ENOENT));
}

TEST_F(Substitut, SupprimerToutNeSuitPasLesLiens) {
  // A letter's link, or any link inside a removed tree, goes as itself: its target stays.
  fs::create_directories(racine / "copie" / "sous");
  std::ofstream(racine / "copie" / "sous" / "garde.txt") << "x";
  fs::create_directories(racine / "arbre");
  fs::create_directory_symlink(racine / "copie", racine / "arbre" / "lien");
  ASSERT_TRUE(p->definir("S:", (racine / "copie").string()).has_value());
  p->supprimerTout((racine / "arbre").string());
  p->supprimerTout((liens() / "S:").string());
  EXPECT_FALSE(fs::exists(racine / "arbre"));
  EXPECT_EQ(p->lecteursLogiques(), 0u);
  EXPECT_TRUE(fs::exists(racine / "copie" / "sous" / "garde.txt"));
}

class FichiersPosix : public test::DossierEssai {};

TEST_F(FichiersPosix, FichierCreeAvecLesDroitsQueLaisseLeMasque) {
  const struct {
    mode_t masque;
    mode_t droits;
  } cas[] = {{022, 0644}, {077, 0600}, {0, 0666}};
  for (const auto& c : cas) {
    const std::string f = chemin("f" + std::to_string(c.masque));
    const mode_t avant = ::umask(c.masque);
    const auto r = p->creerFichier(f);
    ::umask(avant);
    ASSERT_TRUE(r.has_value()) << r.error().texte();
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.droits) << std::oct << c.masque;
  }
}

TEST_F(FichiersPosix, UnVerrouPrisAilleursRefuseLOuverture) {
  const std::string c = chemin("devis.pdf.partiel");
  ecrire(c, "tenu ailleurs");
  {
    // Another program holding the file: its own descriptor and its own flock.
    const int ailleurs = ::open(c.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(ailleurs, 0);
    ASSERT_EQ(::flock(ailleurs, LOCK_EX | LOCK_NB), 0);
    const auto r = p->creerFichier(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texte(), "ouverture de " + c + " : " + std::strerror(EWOULDBLOCK));
    EXPECT_EQ(lire(c), "tenu ailleurs") << "emptied before the lock was had";
    ::close(ailleurs);
  }

  // And the other way round: the file this program holds is locked for the others.
  auto f = p->creerFichier(c);
  ASSERT_TRUE(f.has_value()) << f.error().texte();
  EXPECT_EQ(lire(c), "");
  const int ailleurs = ::open(c.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(ailleurs, 0);
  EXPECT_NE(::flock(ailleurs, LOCK_EX | LOCK_NB), 0);
  f->reset();
  EXPECT_EQ(::flock(ailleurs, LOCK_EX | LOCK_NB), 0) << "released with the file";
  ::close(ailleurs);
}

// Folders are made with permission bits 0755, whatever umask leaves of wider ones.
TEST_F(FichiersPosix, DossiersCreesEnMode0755) {
  const mode_t avant = ::umask(0);
  const std::string haut = chemin("a"), bas = joindre(joindre(haut, "b"), "c");
  const Statut s = p->creerDossiers(bas, dossier);
  ::umask(avant);
  ASSERT_TRUE(s.has_value()) << s.error().texte();
  for (const std::string& d : {haut, joindre(haut, "b"), bas}) {
    struct stat st;
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
  }
}

// A link below the folder, on the way or at the end, stops the removal: neither the link nor
// what it points at goes.
TEST_F(FichiersPosix, SupprimerDansNeSuitAucunLien) {
  const fs::path dehors = chemin("dehors"), r = chemin("r");
  fs::create_directories(dehors / "vide");
  std::ofstream(dehors / "f.txt") << "garde";
  fs::create_directories(r);
  fs::create_directory_symlink(dehors, r / "lien");
  fs::create_symlink(dehors / "f.txt", r / "lien-fichier");
  fs::create_directory_symlink(dehors / "vide", r / "lien-vide");
  fs::create_directory_symlink(dehors / "vide", chemin("racine-lien"));
  const struct {
    fs::path racine;
    std::string rel;
    int code;
  } cas[] = {
      // A link on the way is refused by openat itself (O_DIRECTORY with O_NOFOLLOW: ENOTDIR),
      // one at the end by the code (ELOOP), the folder itself by rmdir (ENOTDIR).
      {r, "lien/f.txt", ENOTDIR}, {r, "lien/vide", ENOTDIR}, {r, "lien-fichier", ELOOP},
      {r, "lien-vide", ELOOP},    {r, "lien", ELOOP},        {chemin("racine-lien"), "", ENOTDIR},
  };
  for (const auto& c : cas) {
    const std::string cible = c.rel.empty() ? c.racine.string() : (c.racine / c.rel).string();
    const Statut s = p->supprimerDans(c.racine.string(), c.rel);
    ASSERT_FALSE(s.has_value()) << cible;
    EXPECT_EQ(s.error().texte(), "suppression de " + cible + " : " + std::strerror(c.code));
  }
  EXPECT_EQ(lire(dehors / "f.txt"), "garde");
  EXPECT_TRUE(fs::is_directory(dehors / "vide"));
  for (const fs::path& l : {r / "lien", r / "lien-fichier", r / "lien-vide", fs::path(chemin("racine-lien"))})
    EXPECT_TRUE(fs::is_symlink(l)) << l;
}

// A tree deeper than any path the system takes (PATH_MAX), and than a small thread's stack could
// walk by recursion, removed whole on such a thread; the link at its bottom goes as itself.
TEST_F(FichiersPosix, ArbrePlusProfondQueLesCheminsSurUnePetitePile) {
  constexpr int kProfondeur = 3000;  // "d/" a level: 6,000 characters below the test's folder
  const std::string dehors = chemin("dehors.txt"), arbre = chemin("arbre");
  ecrire(dehors, "à garder");
  ASSERT_EQ(::mkdir(arbre.c_str(), 0755), 0);
  int fd = ::open(arbre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < kProfondeur && fd >= 0; ++i) {
    const int suivant = ::mkdirat(fd, "d", 0755) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    fd = suivant;
  }
  ASSERT_GE(fd, 0) << "the tree could not be made";
  const bool lie = ::symlinkat(dehors.c_str(), fd, "lien") == 0 && ::mkdirat(fd, "vide", 0755) == 0;
  ::close(fd);
  ASSERT_TRUE(lie);

  struct Travail {
    Plateforme* p;
    std::string racine;
  } travail{p.get(), arbre};
  pthread_attr_t attributs;
  ASSERT_EQ(::pthread_attr_init(&attributs), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attributs, 256 * 1024), 0);
  pthread_t fil;
  const int cree = ::pthread_create(
      &fil, &attributs,
      [](void* t) -> void* {
        static_cast<Travail*>(t)->p->supprimerTout(static_cast<Travail*>(t)->racine);
        return nullptr;
      },
      &travail);
  ::pthread_attr_destroy(&attributs);
  ASSERT_EQ(cree, 0);
  ::pthread_join(fil, nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(arbre))) << "the tree is still there";
  EXPECT_EQ(lire(dehors), "à garder");
}

TEST_F(FichiersPosix, ErreursDeFichierAvecLeTexteDuSysteme) {
  const std::string f = chemin("f.txt"), d = chemin("dossier"), absent = chemin("absent");
  ecrire(f, "x");
  ASSERT_TRUE(p->creerDossiers(d, dossier).has_value());
  const struct {
    Statut r;
    std::string attendu;
  } cas[] = {
      {p->supprimerFichier(d), "suppression de " + d + " : " + std::strerror(EISDIR)},
      {p->supprimerFichier(absent), "suppression de " + absent + " : " + std::strerror(ENOENT)},
      {p->renommer(f, d), "renommage de " + f + " en " + d + " : " + std::strerror(EISDIR)},
      {p->renommer(absent, f), "renommage de " + absent + " en " + f + " : " + std::strerror(ENOENT)},
      {p->creerDossiers(joindre(f, "x"), dossier), "création du dossier " + f + " : " + std::strerror(ENOTDIR)},
  };
  for (const auto& c : cas) {
    ASSERT_FALSE(c.r.has_value()) << c.attendu;
    EXPECT_EQ(c.r.error().texte(), c.attendu);
  }
  const auto ouvert = p->creerFichier(joindre(absent, "f"));
  ASSERT_FALSE(ouvert.has_value());
  EXPECT_EQ(ouvert.error().texte(), "ouverture de " + joindre(absent, "f") + " : " + std::strerror(ENOENT));
}

// Links planted below a folder of the program's own, each where a copy would write: every one
// is refused with its path named, and what it points at stays as it was.
TEST_F(FichiersPosix, LiensPlantesRefusesSansToucherLeurCible) {
  const std::string racine = chemin("DEPANNAGE"), dehors = chemin("dehors");
  const std::string precieux = joindre(dehors, "precieux.txt"), absent = joindre(dehors, "absent.txt");
  ASSERT_TRUE(p->creerDossiers(racine, racine).has_value());
  ASSERT_TRUE(p->creerDossiers(dehors, dossier).has_value());
  ecrire(precieux, "à garder");
  const auto planter = [](const std::string& cible, const std::string& lien) {
    ASSERT_EQ(::symlink(cible.c_str(), lien.c_str()), 0) << lien;
  };

  struct Cas {
    const char* nom;
    std::string lien;  // what is planted, a link to `cible`
    std::string cible;
    std::function<Statut()> appel;
    std::string erreur;
  };
  const std::string partiel = joindre(racine, "devis.pdf.partiel"), pendant = joindre(racine, "neuf.txt.partiel");
  const std::string clients = joindre(racine, "Clients"), profond = joindre(joindre(racine, "A"), "B");
  const std::string dur = joindre(racine, "dur.partiel");
  const auto ouvrir = [&](const std::string& c) {
    return [&, c]() -> Statut {
      auto f = p->creerFichier(c);
      if (!f) return std::unexpected(f.error());
      return {};
    };
  };
  const Cas cas[] = {
      {"a temporary file that links to a file", partiel, precieux, ouvrir(partiel),
       "ouverture de " + partiel + " : lien refusé"},
      {"a temporary file that links to nothing yet", pendant, absent, ouvrir(pendant),
       "ouverture de " + pendant + " : lien refusé"},
      {"a sub-folder that links out", clients, dehors,
       [&] { return p->creerDossiers(joindre(clients, "2024"), racine); },
       "création du dossier " + clients + " : lien refusé"},
      {"a link deeper down", profond, dehors,
       [&] { return p->creerDossiers(joindre(joindre(profond, "C"), "D"), racine); },
       "création du dossier " + profond + " : lien refusé"},
  };
  ASSERT_TRUE(p->creerDossiers(joindre(racine, "A"), racine).has_value());
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    planter(c.cible, c.lien);
    const Statut r = c.appel();
    ASSERT_FALSE(r.has_value()) << "went through the link";
    EXPECT_EQ(r.error().texte(), c.erreur);
    EXPECT_TRUE(r.error().est(errLienRefuse()));
    EXPECT_EQ(lire(precieux), "à garder");
    EXPECT_FALSE(fs::exists(absent)) << "created through a dangling link";
    EXPECT_EQ(std::distance(fs::directory_iterator(dehors), fs::directory_iterator()), 1)
        << "written into the outside folder";
  }

  // A second name of the outside file, which would be emptied as the file itself.
  ASSERT_EQ(::link(precieux.c_str(), dur.c_str()), 0);
  const auto f = p->creerFichier(dur);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().texte(), "ouverture de " + dur + " : lien refusé");
  EXPECT_EQ(lire(precieux), "à garder");
}

// The folder of the program's own is for its owner only, is never a link, and a link above it
// (a desktop moved elsewhere) is the user's own layout, followed.
TEST_F(FichiersPosix, DossierDuProgrammePourSonProprietaireSeul) {
  const mode_t avant = ::umask(0);
  const std::string neuf = chemin("neuf"), large = chemin("large");
  const Statut s = p->creerDossiers(joindre(neuf, "sous"), neuf);
  ASSERT_TRUE(s.has_value()) << s.error().texte();
  ASSERT_EQ(::mkdir(large.c_str(), 0777), 0);
  const Statut l = p->creerDossiers(large, large);
  ::umask(avant);
  ASSERT_TRUE(l.has_value()) << l.error().texte();
  for (const auto& [d, droits] : {std::pair{neuf, 0700u}, {joindre(neuf, "sous"), 0755u}, {large, 0700u}}) {
    struct stat st;
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 07777, droits) << d;
  }

  const std::string ailleurs = chemin("ailleurs"), lienRacine = chemin("DEPANNAGE");
  ASSERT_TRUE(p->creerDossiers(ailleurs, dossier).has_value());
  ASSERT_EQ(::symlink(ailleurs.c_str(), lienRacine.c_str()), 0);
  const Statut r = p->creerDossiers(joindre(lienRacine, "Clients"), lienRacine);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texte(), "création du dossier " + lienRacine + " : lien refusé");
  EXPECT_FALSE(fs::exists(joindre(ailleurs, "Clients")));

  const std::string bureau = chemin("Bureau");
  ASSERT_EQ(::symlink(ailleurs.c_str(), bureau.c_str()), 0);
  const std::string sousBureau = joindre(bureau, "DEPANNAGE");
  const Statut b = p->creerDossiers(joindre(sousBureau, "Clients"), sousBureau);
  ASSERT_TRUE(b.has_value()) << b.error().texte();
  EXPECT_TRUE(fs::is_directory(joindre(joindre(ailleurs, "DEPANNAGE"), "Clients")));
}

// Another user's folder in its place (the shared temporary folder lets anyone make it first)
// is refused and nothing is made in it. Changing a folder's owner takes root, which the
// machines that run the suites are.
TEST_F(FichiersPosix, DossierDUnAutreUtilisateurRefuse) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const std::string etranger = chemin("DEPANNAGE");
  ASSERT_EQ(::mkdir(etranger.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(etranger.c_str(), 0777), 0);
  ASSERT_EQ(::chown(etranger.c_str(), 4242, 4242), 0);
  const Statut r = p->creerDossiers(joindre(etranger, "Clients"), etranger);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texte(), "création du dossier " + etranger + " : dossier d'un autre utilisateur, refusé");
  EXPECT_FALSE(r.error().est(errLienRefuse())) << "the whole folder is refused, not one file";
  EXPECT_FALSE(fs::exists(joindre(etranger, "Clients")));
  struct stat st;
  ASSERT_EQ(::stat(etranger.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u) << "another user's folder changed";
}

// Where a path really is: links followed, missing elements kept as written, a loop an error.
TEST_F(FichiersPosix, CheminReelAuTraversDesLiens) {
  const std::string racine = chemin("DEPANNAGE"), dehors = chemin("dehors");
  ASSERT_TRUE(p->creerDossiers(racine, racine).has_value());
  ASSERT_TRUE(p->creerDossiers(dehors, dossier).has_value());
  ASSERT_EQ(::symlink(dehors.c_str(), joindre(racine, "Clients").c_str()), 0);
  ASSERT_EQ(::symlink("boucle", joindre(racine, "boucle").c_str()), 0);
  const std::string reelRacine = fs::canonical(racine).string(), reelDehors = fs::canonical(dehors).string();
  const struct {
    std::string chemin, attendu;
  } cas[] = {
      {racine, reelRacine},
      {joindre(racine, "absent/plus-bas.txt"), joindre(reelRacine, "absent/plus-bas.txt")},
      {racine + "//./absent/", joindre(reelRacine, "absent")},
      {joindre(racine, "Clients/devis.pdf"), joindre(reelDehors, "devis.pdf")},
      {joindre(racine, "Clients/../x"), joindre(reelRacine, "x")},
  };
  for (const auto& c : cas) {
    const auto r = p->cheminReel(c.chemin);
    ASSERT_TRUE(r.has_value()) << c.chemin << ": " << r.error().texte();
    EXPECT_EQ(*r, c.attendu) << c.chemin;
  }
  const std::string boucle = joindre(racine, "boucle/x");
  const auto r = p->cheminReel(boucle);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texte(), "résolution de " + boucle + " : " + std::strerror(ELOOP));
}

}  // namespace
}  // namespace ardev
