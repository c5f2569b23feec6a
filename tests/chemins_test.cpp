#include "plateforme/chemins.h"

#include <gtest/gtest.h>

#include <string>

namespace ardev {
namespace {

struct Cas {
  std::string entree;
  std::string attendu;
};

TEST(NettoyerWindows, RegleLexicale) {
  const Cas cas[] = {
      {"", "."},
      {".", "."},
      {"C:", "C:"},
      {"C:.", "C:"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"S:\\\\", "S:\\"},
      {"c:\\a\\..\\..", "c:\\"},
      {"C:\\..\\..\\Windows", "C:\\Windows"},
      {"C:\\a\\.\\b\\\\c\\", "C:\\a\\b\\c"},
      {"C:/Users//x/./Desktop/../DEPANNAGE/", "C:\\Users\\x\\DEPANNAGE"},
      {"C:a\\..\\..", "C:.."},
      {"a\\..\\..", ".."},
      {"..\\a", "..\\a"},
      {"a/b/../../..", ".."},
      {"\\..\\a", "\\a"},
      {"\\", "\\"},
      {"a/b", "a\\b"},
      {"\\\\serveur\\partage", "\\\\serveur\\partage"},
      {"\\\\serveur\\partage\\", "\\\\serveur\\partage\\"},
      {"\\\\serveur\\partage\\a\\..\\..", "\\\\serveur\\partage\\"},
      {"//serveur/partage/x/./y", "\\\\serveur\\partage\\x\\y"},
      {"\\\\serveur", "\\serveur"},
      {"1:\\x", "1:\\x"},            // not a drive: an ordinary element
      {"a\\..\\C:\\x", ".\\C:\\x"},  // still relative, not on drive C:
      {"a/../D:", ".\\D:"},
      {".\\C:\\x", ".\\C:\\x"},
  };
  for (const auto& c : cas) EXPECT_EQ(nettoyerWindows(c.entree), c.attendu) << "chemin \"" << c.entree << "\"";
}

TEST(NettoyerPosix, RegleLexicale) {
  const Cas cas[] = {
      {"", "."},           {"/", "/"},
      {"//a//b/", "/a/b"}, {"/../a", "/a"},
      {"a/../..", ".."},   {"./a/./b/..", "a"},
      {"a\\b", "a\\b"},    {"/profil/Desktop/DEPANNAGE/", "/profil/Desktop/DEPANNAGE"},
  };
  for (const auto& c : cas) EXPECT_EQ(nettoyerPosix(c.entree), c.attendu) << "chemin \"" << c.entree << "\"";
}

TEST(Parent, DossierQuiContient) {
  const Cas windows[] = {
      {"C:\\a\\b.txt", "C:\\a"},
      {"C:\\a", "C:\\"},
      {"S:\\", "S:\\"},
      {"C:a", "C:"},
      {"a", "."},
      {"a\\b", "a"},
      {"C:/a/./b/c.txt", "C:\\a\\b"},
      {"\\\\serveur\\partage\\x", "\\\\serveur\\partage\\"},
      {"\\\\serveur\\partage", "\\\\serveur\\partage"},
      {"a\\..\\C:\\x\\y", ".\\C:\\x"},
  };
  for (const auto& c : windows) EXPECT_EQ(parentWindows(c.entree), c.attendu) << "chemin \"" << c.entree << "\"";
  const Cas posix[] = {
      {"/a/b.txt", "/a"}, {"/a", "/"}, {"/", "/"}, {"a", "."}, {"a/b", "a"}, {"a//b", "a"},
  };
  for (const auto& c : posix) EXPECT_EQ(parentPosix(c.entree), c.attendu) << "chemin \"" << c.entree << "\"";
}

// A Windows-style path in this build's separator.
std::string local(std::string chemin) {
  for (char& c : chemin)
    if (c == '\\') c = kSeparateur;
  return chemin;
}

TEST(Joindre, UnSeulSeparateur) {
  const struct {
    std::string dossier, nom, attendu;
  } cas[] = {
      {"\\d", "x", "\\d\\x"},       {"\\d\\", "x", "\\d\\x"}, {"\\d", "\\x", "\\d\\x"},
      {"\\d", "a\\b", "\\d\\a\\b"}, {"", "x", "x"},           {"\\d", "", "\\d"},
  };
  for (const auto& c : cas)
    EXPECT_EQ(joindre(local(c.dossier), local(c.nom)), local(c.attendu)) << c.dossier << " + " << c.nom;
}

TEST(ContenuDans, ComposantsEntiersApresNettoyage) {
  const std::string dossier = local("\\profil\\Desktop\\DEPANNAGE");
  const struct {
    std::string chemin;
    bool attendu;
  } cas[] = {
      {"\\profil\\Desktop\\DEPANNAGE", true},
      {"\\profil\\Desktop\\DEPANNAGE\\", true},
      {"\\profil\\Desktop\\DEPANNAGE\\devis.pdf", true},
      {"\\profil\\Desktop\\DEPANNAGE\\Clients\\Dupont", true},
      {"\\profil\\\\Desktop\\.\\DEPANNAGE\\a\\..\\b", true},
      {"\\profil\\Desktop\\DEPANNAGE2", false},
      {"\\profil\\Desktop\\DEPANNAGE2\\x", false},
      {"\\profil\\Desktop\\DEPANNAGE\\..\\x", false},
      {"\\profil\\Desktop\\DEPANNAGE\\..", false},
      {"\\profil\\Desktop\\depannage", false},
      {"\\profil\\Desktop", false},
      {"DEPANNAGE", false},
      {"", false},
  };
  for (const auto& c : cas)
    EXPECT_EQ(contenuDans(local(c.chemin), dossier), c.attendu) << "chemin \"" << c.chemin << "\"";
  EXPECT_TRUE(contenuDans(local("\\a"), local("\\")));
  EXPECT_FALSE(contenuDans(local("\\a"), ""));
#ifdef _WIN32
  EXPECT_TRUE(contenuDans("C:/Users/x/Desktop/DEPANNAGE/f", "C:\\Users\\x\\Desktop\\DEPANNAGE"));
  EXPECT_TRUE(contenuDans("C:\\Windows", "C:\\"));
  EXPECT_FALSE(contenuDans("c:\\Users\\x\\Desktop\\DEPANNAGE", "C:\\Users\\x\\Desktop\\DEPANNAGE"));
#endif
}

TEST(EstUrlWeb, SeulsHttpEtHttpsEnTete) {
  const struct {
    std::string texte;
    bool attendu;
  } cas[] = {
      {"http://127.0.0.1:1/abc/", true},
      {"https://exemple.test", true},
      {"HTTP://127.0.0.1:1/", true},
      {"Https://x", true},
      {"http://", true},
      {"http:/x", false},
      {"http:x", false},
      {"ftp://exemple.test", false},
      {"/home/x/DEPANNAGE/a://b.txt", false},
      {"C:\\Users\\x\\http://y", false},
      {"dossier://absent", false},
      {" http://x", false},
      {"", false},
  };
  for (const auto& c : cas) EXPECT_EQ(estUrlWeb(c.texte), c.attendu) << "[" << c.texte << "]";
}

}  // namespace
}  // namespace ardev
