#include "copy/noms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "plateforme/casse.h"
#include "plateforme/chemins.h"

namespace ardev {
namespace {

struct Cas {
  std::string entree;
  std::string attendu;
};

TEST(NomPropre, Exemples) {
  const Cas cas[] = {
      {"rapport:final?.pdf", "rapport_final_.pdf"},
      {"  devis.txt   ", "devis.txt"},
      {"a\\b\\c.txt", "c.txt"},
      {"dossier/photo.jpg", "photo.jpg"},
      {"Dossier/", "Dossier"},
      {"Dossier\\\\", "Dossier"},
      {"C:notes.txt", "notes.txt"},
      {"", "fichier"},
      {"    ", "fichier"},
      {".", "fichier"},
      {"..", "fichier"},
      {" .. ", "fichier"},
      {"a/..", "fichier"},
      {"a<b>c\"d|e?f*g", "a_b_c_d_e_f_g"},
      {":", "_"},
      {"x:y:z", "y_z"},
      {"\xC3\xA9:r\xC3\xA9sum\xC3\xA9.doc", "résumé.doc"},  // any first character makes a volume
      {"1:2", "2"},
      {"a\x01"
       "b\x7f",
       "a_b\x7f"},
      {"fin...", "fin___"},
      {"Photos 2024", "Photos 2024"},
  };
  for (const auto& c : cas) EXPECT_EQ(nomPropre(c.entree), c.attendu) << "nom \"" << c.entree << "\"";
}

TEST(NomPropre, EspacesUnicodeAuxDeuxBouts) {
  const Cas cas[] = {
      {"\t\n\v\f\r nom \r\n", "nom"},
      {"\xC2\xA0\xE3\x80\x80nom\xE2\x80\x83", "nom"},                  // U+00A0, U+3000, U+2003
      {"\xC2\x85nom\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF", "nom"},      // U+0085, U+2028, U+2029, U+202F
      {"\xE1\x9A\x80nom\xE2\x81\x9F\xE2\x80\x8A", "nom"},              // U+1680, U+205F, U+200A
      {"a \xC2\xA0 b", "a \xC2\xA0 b"},                                // inside: kept
      {"\xE2\x80\x8Bnom\xEF\xBB\xBF", "\xE2\x80\x8Bnom\xEF\xBB\xBF"},  // U+200B, U+FEFF: no space
      {"\x85nom\xA0", "\x85nom\xA0"},                                  // stray bytes: no space
      {"\xC0\xA0nom", "\xC0\xA0nom"},                                  // overlong space: no space
      {"nom\xC3", "nom\xC3"},                                          // cut sequence at the end
  };
  for (const auto& c : cas) EXPECT_EQ(nomPropre(c.entree), c.attendu) << "nom \"" << c.entree << "\"";
}

TEST(NomPropre, VolumesEtSeparateursSeuls) {
  const Cas cas[] = {
      {"C:", "fichier"},
      {"C:/", "fichier"},
      {"C:\\", "fichier"},
      {"/", "fichier"},
      {"\\\\\\", "fichier"},
      {"\\\\serveur\\partage", "fichier"},
      {"//serveur/partage/", "fichier"},
      {"\\\\serveur\\partage\\doc.txt", "doc.txt"},
      {"//serveur", "serveur"},
      {"//serveur//partage", "partage"},
      {"C:\\Users\\x\\rapport.pdf", "rapport.pdf"},
  };
  for (const auto& c : cas) EXPECT_EQ(nomPropre(c.entree), c.attendu) << "nom \"" << c.entree << "\"";
}

TEST(NomPropre, NomsDePeripheriques) {
  const Cas cas[] = {
      {"CON", "_CON"},
      {"con", "_con"},
      {"Prn", "_Prn"},
      {"AUX", "_AUX"},
      {"nul.txt", "_nul.txt"},
      {"com1.tar.gz", "_com1.tar.gz"},
      {"COM9", "_COM9"},
      {"lpt1", "_lpt1"},
      {"LPT9.doc", "_LPT9.doc"},
      {"nul .txt", "_nul .txt"},
      {"CON.", "CON_"},
      {"con  .  txt", "_con  .  txt"},
      {"aux   ", "_aux"},
      {"dossier/CON", "_CON"},
      {"C:nul", "_nul"},
      {"COM\xC2\xB9", "_COM\xC2\xB9"},  // superscript digits count as digits
      {"lpt\xC2\xB2.txt", "_lpt\xC2\xB2.txt"},
      {"Com\xC2\xB3 .log", "_Com\xC2\xB3 .log"},
      // Not devices.
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"LPT", "LPT"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"con-1.txt", "con-1.txt"},
      {"COM1a.txt", "COM1a.txt"},
      {"xnul", "xnul"},
      {"_nul.txt", "_nul.txt"},
      {"CON:", "CON_"},
      {".nul", ".nul"},
      {"COM\xE2\x81\xB4", "COM\xE2\x81\xB4"},  // superscript four
      {"LPT\xC2\xB9\xC2\xB9", "LPT\xC2\xB9\xC2\xB9"},
  };
  for (const auto& c : cas) EXPECT_EQ(nomPropre(c.entree), c.attendu) << "nom \"" << c.entree << "\"";
}

TEST(NomPropre, CaracteresDeControleEtPointsFinaux) {
  const Cas cas[] = {
      {"a\tb.txt", "a_b.txt"},
      {"version.", "version_"},
      {"x..", "x__"},
      {"...", "___"},
      {std::string("a\0b", 3), "a_b"},
      {std::string(1, '\0'), "_"},
      {"\x01\x1f", "__"},
      {"x\ny\vz\r", "x_y_z"},  // inside replaced, at the end trimmed
      {"nom\t", "nom"},        // a trailing tab is white space
      {"\tnom", "nom"},
      {"rapport. ", "rapport_"},  // trimmed first, then the dot
      {"fin. .", "fin. _"},       // only the dots at the very end
      {"a.b.c", "a.b.c"},
      {"x\x7f", "x\x7f"},  // DEL is allowed
      {"a\xC2\x85"
       "b",
       "a\xC2\x85"
       "b"},  // U+0085 is above U+0020
      {"dossier\x01/fin.", "fin_"},
      {" . ", "fichier"},
      {"..\t", "fichier"},
      {"C:..", "fichier"},
      {"nul\x01", "nul_"},  // no longer a device name
      {"con\x02.txt", "con_.txt"},
      {"aux.txt.", "_aux.txt_"},  // the device rule still applies
      {"LPT1 .", "LPT1 _"},
  };
  for (const auto& c : cas) EXPECT_EQ(nomPropre(c.entree), c.attendu) << "nom \"" << c.entree << "\"";
}

// `windows` on the Windows build, `linux` elsewhere: a name's length is counted in UTF-16 units
// there and in bytes here.
std::string selonSysteme(const std::string& windows, const std::string& linux) {
#ifdef _WIN32
  (void)linux;
  return windows;
#else
  (void)windows;
  return linux;
#endif
}

std::string fois(int n, std::string_view motif) {
  std::string s;
  for (int i = 0; i < n; ++i) s += motif;
  return s;
}

// A name, its ".partiel" and 16 more for a record beside it fit in 255 units: a longer name is
// cut at the end of its stem, on a character boundary, its extension kept.
TEST(NomPropre, NomsLongsCoupesAvantLExtension) {
  const std::string e = "\xC3\xA9", rire = "\xF0\x9F\x98\x80";  // é: 2 bytes, 1 unit; 😀: 4 bytes, 2 units
  const Cas cas[] = {
      {fois(246, "a") + ".pdf", fois(227, "a") + ".pdf"},  // 250: legal, but not with ".partiel"
      {fois(296, "n") + ".txt", fois(227, "n") + ".txt"},
      {fois(227, "a") + ".pdf", fois(227, "a") + ".pdf"},  // 231: kept
      {fois(232, "b"), fois(231, "b")},
      {fois(200, e) + ".txt", selonSysteme(fois(200, e) + ".txt", fois(113, e) + ".txt")},
      {fois(100, rire) + ".txt", selonSysteme(fois(100, rire) + ".txt", fois(56, rire) + ".txt")},
      {fois(116, rire), selonSysteme(fois(115, rire), fois(57, rire))},
      {"a." + fois(300, "x"), "a." + fois(229, "x")},                                // no room for the extension
      {"a." + fois(228, "x") + " " + fois(5, "y"), "a." + fois(228, "x")},           // no space left at the end
      {"c" + fois(120, "b.") + "." + fois(240, "x"), "c" + fois(114, "b.") + "b_"},  // nor a dot
      {"CON." + fois(240, "x"), "_CO." + fois(227, "x")},  // the leading "_" cuts the stem again
  };
  for (const auto& c : cas) {
    const std::string nom = nomPropre(c.entree);
    EXPECT_EQ(nom, c.attendu) << "nom of " << c.entree.size() << " bytes \"" << c.entree << "\"";
    EXPECT_LE(longueurNom(nom) + std::string_view(".partiel").size() + 16, 255u) << nom;
    EXPECT_EQ(nomPropre(nom), nom) << "cleaning twice changes nothing";
  }
}

TEST(LongueurNom, UnitesDuSystemeDeFichiers) {
  const struct {
    std::string nom;
    std::size_t windows, linux;
  } cas[] = {
      {"devis.pdf", 9, 9},
      {"\xC3\xA9t\xC3\xA9", 3, 5},  // été
      {"\xE2\x82\xAC", 1, 3},       // €
      {"\xF0\x9F\x98\x80", 2, 4},   // one character outside the BMP: a surrogate pair
      {"a\xC3", 2, 2},              // a stray byte: one replacement character
      {"", 0, 0},
  };
  for (const auto& c : cas) {
#ifdef _WIN32
    EXPECT_EQ(longueurNom(c.nom), c.windows) << c.nom;
#else
    EXPECT_EQ(longueurNom(c.nom), c.linux) << c.nom;
#endif
  }
}

// "name (n).ext" within the same length: the stem gives way, the number and the extension stay.
TEST(NomNumero, NumeroAvantLExtensionEtDansLaLongueur) {
  const std::string e = "\xC3\xA9";
  const struct {
    std::string nom;
    int n;
    std::string attendu;
  } cas[] = {
      {"devis.pdf", 2, "devis (2).pdf"},
      {"archive.tar.gz", 3, "archive.tar (3).gz"},
      {"notes", 12, "notes (12)"},
      {".profil", 2, ".profil (2)"},
      {fois(227, "a") + ".pdf", 2, fois(223, "a") + " (2).pdf"},
      {fois(227, "a") + ".pdf", 100000, fois(218, "a") + " (100000).pdf"},
      {fois(231, "b"), 7, fois(227, "b") + " (7)"},
      {fois(113, e) + ".txt", 2, selonSysteme(fois(113, e) + " (2).txt", fois(111, e) + " (2).txt")},
      {"a." + fois(229, "x"), 2, "a." + fois(225, "x") + " (2)"},  // no room for the extension
  };
  for (const auto& c : cas) {
    const std::string nom = nomNumero(c.nom, c.n);
    EXPECT_EQ(nom, c.attendu) << c.nom << " (" << c.n << ")";
    EXPECT_LE(longueurNom(nom), kNomMax) << nom;
  }
}

// Each path wanted gets the first form that is free, compared by key: in the job (earlier
// entries, the folders of the job's files) and elsewhere (`libre`).
TEST(Numerotation, PremiereFormeLibreDeChaqueChemin) {
  const auto c = [](std::string_view nom) { return joindre("D", nom); };
  Numerotation num({cleLocale(c("N"))});
  const std::string tenuAilleurs = cleLocale(c("b (2).txt"));
  const auto libre = [&](const std::string& k) { return k != tenuAilleurs; };
  const struct {
    std::string voulu, donne;
  } suite[] = {
      {c("a.txt"), c("a.txt")},
      {c("a (3).txt"), c("a (3).txt")},  // a name of its own, which the copies of a.txt then skip
      {c("A.TXT"), c("A (2).TXT")},      // one key: one run of numbers
      {c("a.txt"), c("a (4).txt")},
      {c("b.txt"), c("b.txt")},
      {c("b.txt"), c("b (3).txt")},  // "b (2).txt" is held by another job
      {c("N"), c("N (2)")},          // a folder of the job
      {c("\xC3\x89t\xC3\xA9.txt"), c("\xC3\x89t\xC3\xA9.txt")},
      {c("\xC3\xA9t\xC3\xA9.txt"), c("\xC3\xA9t\xC3\xA9 (2).txt")},
      {c(std::string(227, 'a') + ".pdf"), c(std::string(227, 'a') + ".pdf")},
      {c(std::string(227, 'a') + ".pdf"), c(std::string(223, 'a') + " (2).pdf")},
  };
  for (const auto& e : suite) EXPECT_EQ(num.prendre(e.voulu, libre), e.donne) << e.voulu;
}

// 100,000 files of one name in one folder: each gets its own number once, in order.
TEST(Numerotation, CentMilleDoublons) {
  constexpr int kDoublons = 100000;
  Numerotation num({});
  std::vector<std::string> donnes;
  donnes.reserve(kDoublons);
  std::size_t essais = 0;
  const auto libre = [&](const std::string&) {
    ++essais;
    return true;
  };
  const std::string voulu = joindre("Photos", "IMG.jpg");
  const auto debut = std::chrono::steady_clock::now();
  for (int i = 0; i < kDoublons; ++i) donnes.push_back(num.prendre(voulu, libre));
  const auto duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  ASSERT_EQ(donnes.size(), static_cast<std::size_t>(kDoublons));
  EXPECT_EQ(donnes[0], voulu);
  for (int i = 1; i < kDoublons; ++i)
    ASSERT_EQ(donnes[static_cast<std::size_t>(i)], joindre("Photos", "IMG (" + std::to_string(i + 1) + ").jpg"));
  EXPECT_EQ(essais, static_cast<std::size_t>(kDoublons)) << "each form tried once";
  std::cout << "[figures] " << kDoublons << " files of one name named in " << duree << " s\n";
}

// A Windows-style relative path in this build's separator.
std::string local(std::string chemin) {
  for (char& c : chemin)
    if (c == '\\') c = kSeparateur;
  return chemin;
}

TEST(CheminPropre, Exemples) {
  const Cas cas[] = {
      {"Clients/Dupont/devis.pdf", "Clients\\Dupont\\devis.pdf"},
      {"../../Windows/x", "Windows\\x"},
      {"/a//b/", "a\\b"},
      {"a\\b/c", "a\\b\\c"},
      {".", ""},
      {"", ""},
      {"..", ""},
      {"/\\//", ""},
      {"Photos/2024: été", "Photos\\2024_ été"},
      {"a/./b/../c", "a\\b\\c"},
      {" . /x", "fichier\\x"},
      {"a/ b /c", "a\\b\\c"},
      {"C:/Windows", "fichier\\Windows"},
      {"\\\\serveur\\partage\\x", "serveur\\partage\\x"},
      {"x:y/z", "y\\z"},
      {"nul/con.txt", "_nul\\_con.txt"},
      {"a/<b>/c?", "a\\_b_\\c_"},
      {"a./b\tc/d.", "a_\\b_c\\d_"},
      {"v1./.../x", "v1_\\___\\x"},
  };
  for (const auto& c : cas) EXPECT_EQ(cheminPropre(c.entree), local(c.attendu)) << "rel \"" << c.entree << "\"";
}

// Whatever comes in, what comes out is a safe component or a safe relative path.
TEST(NomsPropres, InvariantsSurDesTextesQuelconques) {
  const std::string alphabet[] = {"a",        "Z",    ".",    " ",        "/",
                                  "\\",       ":",    "<",    ">",        "\"",
                                  "|",        "?",    "*",    "C",        "n",
                                  "u",        "l",    "\t",   "\xC2\xA0", "\xE2\x80\x83",
                                  "\xC3\xA9", "\x85", "\x01", "\n",       std::string(1, '\0')};
  std::mt19937 gen(7);
  for (int i = 0; i < 5000; ++i) {
    std::string entree;
    const int longueur = static_cast<int>(gen() % 12);
    for (int k = 0; k < longueur; ++k) entree += alphabet[gen() % std::size(alphabet)];

    const std::string nom = nomPropre(entree);
    ASSERT_FALSE(nom.empty() || nom == "." || nom == "..") << entree;
    ASSERT_EQ(nom.find_first_of("<>:\"/\\|?*"), std::string::npos) << entree << " -> " << nom;
    ASSERT_FALSE(nom.front() == ' ' || nom.back() == ' ' || nom.front() == '\t' || nom.back() == '\t')
        << entree << " -> " << nom;
    for (char c : nom) ASSERT_GE(static_cast<unsigned char>(c), 0x20) << entree << " -> " << nom;
    ASSERT_NE(nom.back(), '.') << entree << " -> " << nom;
    EXPECT_EQ(nomPropre(nom), nom) << "cleaning twice changes nothing: " << entree;

    const std::string chemin = cheminPropre(entree);
    if (chemin.empty()) continue;
    ASSERT_NE(chemin.front(), kSeparateur) << entree;
    std::size_t debut = 0;
    while (true) {
      const std::size_t fin = chemin.find(kSeparateur, debut);
      const std::string piece = chemin.substr(debut, fin - debut);
      ASSERT_EQ(nomPropre(piece), piece) << entree << " -> " << chemin;
      if (fin == std::string::npos) break;
      debut = fin + 1;
    }
  }
}

}  // namespace
}  // namespace ardev
