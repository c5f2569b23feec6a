// The Drive stand-in's readers of its requests' small languages, without the server: field
// selections, search queries, sort orders, and the checksum it gives files.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo/md5.h"
#include "demo/syntaxe_drive.h"

namespace ardev::demo {
namespace {

constexpr ChampConnu kCapacites[] = {{"canDownload"}};
constexpr ChampConnu kFichier[] = {{"id"}, {"name"}, {"size"}, {"capabilities", kCapacites}};
constexpr ChampConnu kListe[] = {{"nextPageToken"}, {"files", kFichier}};

TEST(SelectionDrive, ChampsEntiersEnPartieOuTousEtNomsInconnus) {
  struct Cas {
    const char* texte;
    std::vector<std::string> dedans;  // "files/name": asked for
    std::vector<std::string> dehors;  // not asked for
  };
  const Cas cas[] = {
      {"nextPageToken, files(id,name,size)",
       {"nextPageToken", "files/id", "files/name", "files/size"},
       {"files/capabilities"}},
      {"files/id,files/capabilities/canDownload",
       {"files/id", "files/capabilities/canDownload"},
       {"nextPageToken", "files/name"}},
      {"files(capabilities(canDownload))", {"files/capabilities/canDownload"}, {"files/id"}},
      {"files", {"files/id", "files/capabilities/canDownload"}, {"nextPageToken"}},
      {"files(*)", {"files/size", "files/capabilities/canDownload"}, {"nextPageToken"}},
      {"*", {"nextPageToken", "files/name", "files/capabilities/canDownload"}, {}},
      {"files(id),files(name)", {"files/id", "files/name"}, {"files/size"}},
      {" files ( id ) , nextPageToken ", {"files/id", "nextPageToken"}, {"files/name"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.texte);
    const auto sel = lireSelection(c.texte, kListe);
    ASSERT_TRUE(sel) << sel.error();
    const auto demande = [&](const std::string& chemin) {
      const Selection* s = &*sel;
      std::size_t debut = 0;
      for (;;) {
        const auto barre = chemin.find('/', debut);
        const std::string nom = chemin.substr(debut, barre - debut);
        if (!s->contient(nom)) return false;
        if (barre == std::string::npos) return true;
        s = &s->dans(nom);
        debut = barre + 1;
      }
    };
    for (const auto& d : c.dedans) EXPECT_TRUE(demande(d)) << d;
    for (const auto& d : c.dehors) EXPECT_FALSE(demande(d)) << d;
  }

  struct Refus {
    const char* texte;
    const char* fautif;  // as Drive names it
  };
  const Refus refus[] = {
      {"files(id,couleur)", "couleur"},
      {"couleur", "couleur"},
      {"files/capabilities/canFly", "canFly"},
      {"files/id/plus", "plus"},  // within a field that is not an object
      {"files(id", "files(id"},   // does not parse: the whole text
      {"files(id))", "files(id))"},
      {"files,,id", "files,,id"},
      {"", ""},
      {"files/", "files/"},
      {"*/id", "*/id"},
      {"files(id)(name)", "files(id)(name)"},
      {"files(id;name)", "files(id;name)"},
  };
  for (const auto& r : refus) {
    const auto sel = lireSelection(r.texte, kListe);
    ASSERT_FALSE(sel) << r.texte;
    EXPECT_EQ(sel.error(), r.fautif) << r.texte;
  }

  // Nested deeper than allowed, the text is refused before the schema is looked at.
  constexpr ChampConnu kProfond[] = {{"a", {}}};
  std::string profond = "a";
  for (int i = 0; i < 100000; ++i) profond += "(a";
  profond += std::string(100000, ')');
  const auto sel = lireSelection(profond, kProfond);
  ASSERT_FALSE(sel);
  EXPECT_EQ(sel.error(), profond);
}

Entree entree(std::string nom, std::string mime, std::string parent, bool corbeille = false) {
  Entree e;
  e.id = "id-" + nom;
  e.nom = std::move(nom);
  e.mime = std::move(mime);
  e.idParent = std::move(parent);
  e.dossier = e.mime == kTypeDossier;
  e.corbeille = corbeille;
  return e;
}

TEST(RechercheDrive, ClausesOperateursGuillemetsEtDossierRequis) {
  const std::vector<Entree> items = {
      entree("Outils", std::string(kTypeDossier), "R"),
      entree("l'outil.exe", "application/x-msdownload", "R"),
      entree("a\\b.txt", "text/plain", "R"),
      entree("vieux.txt", "text/plain", "R", true),
      entree("notes.txt", "text/plain", "Outils"),
  };
  struct Cas {
    const char* q;
    std::vector<std::string> retenus;
    std::optional<std::string> parent;
  };
  const Cas cas[] = {
      {"", {"Outils", "l'outil.exe", "a\\b.txt", "vieux.txt", "notes.txt"}, std::nullopt},
      {"'R' in parents", {"Outils", "l'outil.exe", "a\\b.txt", "vieux.txt"}, "R"},
      {"'R' in parents and trashed = false", {"Outils", "l'outil.exe", "a\\b.txt"}, "R"},
      {"trashed = false and 'R' in parents", {"Outils", "l'outil.exe", "a\\b.txt"}, "R"},
      {"'R' in parents and trashed=true", {"vieux.txt"}, "R"},
      {"trashed != true", {"Outils", "l'outil.exe", "a\\b.txt", "notes.txt"}, std::nullopt},
      {"name = 'l\\'outil.exe'", {"l'outil.exe"}, std::nullopt},
      {"name = 'a\\\\b.txt'", {"a\\b.txt"}, std::nullopt},
      {"name != 'notes.txt' and mimeType = 'text/plain'", {"a\\b.txt", "vieux.txt"}, std::nullopt},
      {"mimeType = 'application/vnd.google-apps.folder'", {"Outils"}, std::nullopt},
      {"mimeType != 'application/vnd.google-apps.folder' and 'Outils' in parents", {"notes.txt"}, "Outils"},
      {"not 'R' in parents", {"notes.txt"}, std::nullopt},
      {"'R' in parents and not mimeType = 'text/plain'", {"Outils", "l'outil.exe"}, "R"},
      {"'Outils' in parents or name = 'vieux.txt'", {"vieux.txt", "notes.txt"}, std::nullopt},
      // "and" binds tighter than "or"; parentheses change it.
      {"name = 'notes.txt' or 'R' in parents and trashed = true", {"vieux.txt", "notes.txt"}, std::nullopt},
      {"(name = 'notes.txt' or 'R' in parents) and trashed = true", {"vieux.txt"}, std::nullopt},
      {"'R' IN parents AND NOT trashed = TRUE", {"Outils", "l'outil.exe", "a\\b.txt"}, "R"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.q);
    const auto r = Recherche::lire(c.q);
    ASSERT_TRUE(r);
    std::vector<std::string> retenus;
    for (const auto& e : items)
      if (r->retient(e)) retenus.push_back(e.nom);
    EXPECT_EQ(retenus, c.retenus);
    EXPECT_EQ(r->parentRequis(), c.parent);
  }

  for (const char* mauvaise :
       {"'R'", "'R' in", "'R' in enfants", "R in parents", "'R' in parents and", "'R' in parents or x",
        "name contains 'x'", "name = x", "name = 'x", "name = 'a\\b'", "name < 'x'", "size = '3'", "trashed = 'false'",
        "trashed = oui", "(name = 'x'", "name = 'x')", "not", "'R' in parents ; name = 'x'", "Name = 'x'"})
    EXPECT_FALSE(Recherche::lire(mauvaise)) << mauvaise;

  // Nested as deep as allowed, and one level more.
  const auto imbriquee = [](int n, std::string_view ouvre) {
    std::string q;
    for (int i = 0; i < n; ++i) q += ouvre;
    q += "name = 'x'";
    if (ouvre == "(") q += std::string(static_cast<std::size_t>(n), ')');
    return q;
  };
  for (std::string_view ouvre : {"(", "not "}) {
    EXPECT_TRUE(Recherche::lire(imbriquee(kImbricationMax, ouvre))) << ouvre;
    EXPECT_FALSE(Recherche::lire(imbriquee(kImbricationMax + 1, ouvre))) << ouvre;
    EXPECT_FALSE(Recherche::lire(imbriquee(100000, ouvre))) << ouvre;
  }
}

TEST(OrdreDrive, ClesDescendantesNaturelEtDossiersDabord) {
  EXPECT_LT(comparerNomsNaturels("f2", "f10"), 0);
  EXPECT_GT(comparerNomsNaturels("f10", "f9"), 0);
  EXPECT_LT(comparerNomsNaturels("F1.txt", "f1.txt.bak"), 0);
  EXPECT_LT(comparerNomsNaturels("image 007", "image 8"), 0);
  EXPECT_GT(comparerNomsNaturels("Beta", "alpha2"), 0);
  EXPECT_NE(comparerNomsNaturels("a01", "a1"), 0) << "ties go by bytes";
  EXPECT_EQ(comparerNomsNaturels("x", "x"), 0);

  std::vector<Entree> items = {entree("f10", "text/plain", "R"), entree("f9", "text/plain", "R"),
                               entree("Zeta", std::string(kTypeDossier), "R"), entree("f100", "text/plain", "R"),
                               entree("alpha", std::string(kTypeDossier), "R")};
  items[0].modifie = "2024-01-03T00:00:00.000Z";
  items[1].modifie = "2024-01-01T00:00:00.000Z";
  items[3].modifie = "2024-01-02T00:00:00.000Z";
  struct Cas {
    const char* ordre;
    std::vector<std::string> noms;
  };
  const Cas cas[] = {
      {"folder,name_natural", {"alpha", "Zeta", "f9", "f10", "f100"}},
      {"folder,name", {"alpha", "Zeta", "f10", "f100", "f9"}},
      {"folder desc,name_natural desc", {"f100", "f10", "f9", "Zeta", "alpha"}},
      {"modifiedTime,name", {"alpha", "Zeta", "f9", "f100", "f10"}},
      {"name_natural", {"alpha", "f9", "f10", "f100", "Zeta"}},
  };
  for (const auto& c : cas) {
    const auto ordre = lireOrdre(std::string_view(c.ordre));
    ASSERT_TRUE(ordre) << c.ordre;
    std::stable_sort(items.begin(), items.end(), *ordre);
    std::vector<std::string> noms;
    for (const auto& e : items) noms.push_back(e.nom);
    EXPECT_EQ(noms, c.noms) << c.ordre;
  }
  for (const char* mauvais : {"size", "name,", "name asc", "folder,,name", "recency desc desc"})
    EXPECT_FALSE(lireOrdre(std::string_view(mauvais))) << mauvais;
  ASSERT_TRUE(lireOrdre(std::nullopt));
  EXPECT_TRUE((*lireOrdre(std::nullopt))(entree("b", "", "R"), entree("a", "", "R")) == false) << "by id: id-a first";
}

TEST(Md5, VecteursDeReferenceEtMorceauxDeToutesTailles) {
  // RFC 1321, appendix A.5.
  const std::pair<std::string, const char*> vecteurs[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [texte, attendu] : vecteurs) EXPECT_EQ(md5Hex(texte), attendu) << texte;

  // Fed in pieces that straddle the 64-byte blocks, and at the padding's edges (55, 56, 64).
  std::string long_(1000, '\0');
  for (std::size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<char>(i * 31 % 251);
  for (std::size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    const std::string entier = md5Hex(long_.substr(0, n));
    for (std::size_t pas : {1u, 7u, 64u, 100u}) {
      Md5 m;
      for (std::size_t i = 0; i < n; i += pas) m.ajouter(std::string_view(long_).substr(i, std::min(pas, n - i)));
      EXPECT_EQ(m.hex(), entier) << n << " bytes by " << pas;
    }
  }
  EXPECT_NE(md5Hex(long_.substr(0, 55)), md5Hex(long_.substr(0, 56)));
}

}  // namespace
}  // namespace ardev::demo
