// The Win32 platform where Wine can show it: the shell's error texts, processes with captured
// output, drive letters defined and removed, the command-line rule against the system's own
// parser, UTF-16 at the edge, files that other programs hold or that carry attributes.

#include <windows.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <thread>

#include "plateforme/chemins.h"
#include "plateforme/ligne_commande.h"
#include "plateforme/majuscules_bmp.h"
#include "plateforme/plateforme.h"
#include "plateforme/texte_win.h"
#include "tests/dossier_essai.h"
#include "tests/wine_win.h"

namespace ardev {
namespace {

using namespace std::chrono_literals;

// ardev_tests.exe is its own elevated twin in the tests of `enAdmin`. Started with
// "--jumeau-essai <file> [<event>]", it waits for the named event (a minute at most) when one
// is given, creates <file> and ends, before any test runs.
[[maybe_unused]] const bool kJumeau = [] {
  int n = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &n);
  if (args != nullptr && n >= 3 && std::wstring_view(args[1]) == L"--jumeau-essai") {
    if (n >= 4)
      if (const HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, args[3])) WaitForSingleObject(e, 60000);
    CloseHandle(CreateFileW(args[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ExitProcess(0);
  }
  LocalFree(args);
  return false;
}();

bool finitParSautDeLigne(const std::string& s) { return !s.empty() && (s.back() == '\n' || s.back() == '\r'); }

TEST(PlateformeWin, OuvrirUnCheminAbsentDonneLeMessageDuSysteme) {
  const auto p = creerPlateforme();
  const std::string absent = joindre(p->dossierTemp(), "ardev-absent-4f1c\\document.pdf");
  const auto r = p->ouvrir(absent);
  ASSERT_FALSE(r.has_value());
  // The system's English text for "file not found" or "path not found" (Windows and Wine
  // word them differently).
  const std::set<std::string> attendus = {"The system cannot find the file specified.", "File not found.",
                                          "The system cannot find the path specified.", "Path not found."};
  EXPECT_TRUE(attendus.contains(r.error().texte())) << "[" << r.error().texte() << "]";
}

// The apartment a COM initialisation finds on this thread: S_OK when there was none (and then
// makes one, which is undone), S_FALSE in an apartment of that kind, RPC_E_CHANGED_MODE in the
// other kind.
HRESULT comTrouve(DWORD mode) {
  const HRESULT r = CoInitializeEx(nullptr, mode);
  if (SUCCEEDED(r)) CoUninitialize();
  return r;
}

TEST(PlateformeWin, OuvrirLaisseLeCOMDuFilCommeIlLeTrouve) {
  const auto p = creerPlateforme();
  const std::string absent = joindre(p->dossierTemp(), "ardev-absent-4f1c\\document.pdf");
  HRESULT apresSans = E_FAIL, apresMulti = E_FAIL;
  bool echecMulti = false;
  std::thread([&] {
    (void)p->ouvrir(absent);
    apresSans = comTrouve(COINIT_MULTITHREADED);
  }).join();
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    echecMulti = !p->ouvrir(absent).has_value();
    apresMulti = comTrouve(COINIT_MULTITHREADED);
    CoUninitialize();
  }).join();
  EXPECT_EQ(apresSans, S_OK) << "ouvrir left COM initialised on a thread that had none";
  EXPECT_TRUE(echecMulti) << "the shell still answers on a thread of the multi-threaded apartment";
  EXPECT_EQ(apresMulti, S_FALSE) << "ouvrir changed the apartment of a thread that had one";
}

TEST(PlateformeWin, MessagesDuSysteme) {
  for (const unsigned long code : {2ul /* file not found */, 5ul /* access denied */, 87ul /* bad parameter */}) {
    const std::string m = messageSysteme(code);
    EXPECT_FALSE(m.empty()) << code;
    EXPECT_FALSE(finitParSautDeLigne(m)) << code << ": [" << m << "]";
    EXPECT_FALSE(m.starts_with("winapi error")) << code << ": " << m;
  }
  EXPECT_EQ(messageSysteme(0x2bad0001), "winapi error #732758017");
}

TEST(PlateformeWin, ExecuterCaptureLaSortieEtLeStatut) {
  const auto p = creerPlateforme();
  const auto echo = p->executer("cmd", {"/c", "echo", "bonjour"});
  ASSERT_TRUE(echo.has_value()) << echo.error().texte();
  EXPECT_EQ(echo->statut, 0);
  EXPECT_EQ(echo->sortie, "bonjour\r\n");

  const auto sortie3 = p->executer("cmd", {"/c", "exit 3"});
  ASSERT_TRUE(sortie3.has_value()) << sortie3.error().texte();
  EXPECT_EQ(sortie3->statut, 3);

  const auto absent = p->executer("ardev-programme-introuvable", {});
  ASSERT_FALSE(absent.has_value());
  EXPECT_FALSE(absent.error().texte().empty());
  EXPECT_FALSE(finitParSautDeLigne(absent.error().texte()));
}

TEST(PlateformeWin, DemarrerSansAttendre) {
  const auto p = creerPlateforme();
  const std::string fichier = joindre(p->dossierTemp(), "ardev-demarre-7d2e.txt");
  p->supprimerTout(fichier);
  const std::string cmd = joindre(p->variable("SystemRoot").value_or("C:\\windows"), "system32\\cmd.exe");
  ASSERT_TRUE(p->demarrer(cmd, {"/c", "echo demarre>" + fichier}).has_value());
  for (int i = 0; i < 1000 && !p->tailleFichier(fichier).value_or(0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream f(fichier, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "demarre\r\n");
  f.close();
  p->supprimerTout(fichier);

  EXPECT_FALSE(p->demarrer(joindre(p->dossierTemp(), "ardev-absent.exe"), {}).has_value());
}

TEST(PlateformeWin, LettreDefinieVisibleEtRetiree) {
  const auto p = creerPlateforme();
  const std::uint32_t avant = p->lecteursLogiques();
  ASSERT_NE(avant, 0u);
  EXPECT_NE(avant & (1u << ('C' - 'A')), 0u) << "C: is always there";
  char libre = 0;
  for (const char l : std::string_view("STUVWXYRQPONM"))
    if (!(avant & (1u << (l - 'A')))) {
      libre = l;
      break;
    }
  ASSERT_NE(libre, 0) << "no free letter to try";
  const std::string lettre = std::string(1, libre) + ":";

  // Wine records the letter but does not open files through it, so only the letter itself is
  // looked at.
  const std::string dossier = joindre(p->dossierTemp(), "ardev-lettre-3b9a");
  ASSERT_TRUE(p->creerDossiers(dossier, dossier).has_value());
  const auto d = p->definir(lettre, dossier);
  ASSERT_TRUE(d.has_value()) << d.error().texte();
  EXPECT_NE(p->lecteursLogiques() & (1u << (libre - 'A')), 0u) << lettre;
  // Wine removes a letter whatever target the removal names.
  if (test::sousWine()) {
    std::cout << "not checked under Wine: a removal naming another folder leaves the letter\n";
  } else {
    p->retirer(lettre, dossier + "-autre");
    EXPECT_NE(p->lecteursLogiques() & (1u << (libre - 'A')), 0u) << lettre << " removed for another folder";
  }
  p->retirer(lettre, dossier);
  EXPECT_EQ(p->lecteursLogiques() & (1u << (libre - 'A')), 0u) << lettre << " still defined";
  p->supprimerTout(dossier);

  const auto refus = p->definir("S:", std::string("a\0b", 3));
  ASSERT_FALSE(refus.has_value()) << "a target holding a NUL cannot reach the system";
  EXPECT_FALSE(finitParSautDeLigne(refus.error().texte()));
}

TEST(PlateformeWin, LeJumeauEstAttenduJusquaSaFin) {
  const auto p = creerPlateforme();
  const std::string marque = joindre(p->dossierTemp(), "ardev-jumeau-fini.txt");
  p->supprimerTout(marque);
  ASSERT_TRUE(p->enAdmin({"--jumeau-essai", marque}, 1min));
  EXPECT_TRUE(p->estFichier(marque)) << "enAdmin came back before the twin had ended";
  p->supprimerTout(marque);
}

// The twin here waits for the test; the wait for it ends at its bound all the same.
TEST(PlateformeWin, LAttenteDuJumeauABorne) {
  const auto p = creerPlateforme();
  const std::string marque = joindre(p->dossierTemp(), "ardev-jumeau-borne.txt");
  p->supprimerTout(marque);
  const std::wstring evenement = L"ardev-essai-jumeau-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE fin = CreateEventW(nullptr, TRUE, FALSE, evenement.c_str());
  ASSERT_NE(fin, nullptr);
  (void)p->enAdmin({"--jumeau-essai", marque, u8(evenement)}, 200ms);
  EXPECT_FALSE(p->estFichier(marque)) << "enAdmin waited for the twin past its bound";
  SetEvent(fin);  // the twin may end now
  CloseHandle(fin);
}

TEST(PlateformeWin, LeSystemeRedecoupeLaLigneCommeElleAEteCitee) {
  const std::vector<std::vector<std::string>> listes = {
      {"--monter", "S:", R"(C:\Users\Jean Dupont\Bureau\DEPANNAGE)"},
      {"", R"(C:\fin\)", R"(C:\avec espace\)", R"(a"b)", R"(a\"b)", "\t", R"(\\serveur\partage)", "été"},
  };
  for (const auto& args : listes) {
    const std::string ligne = joindreArguments(args);
    const auto w = u16("programme.exe " + ligne);
    ASSERT_TRUE(w.has_value());
    int n = 0;
    wchar_t** brut = CommandLineToArgvW(w->c_str(), &n);
    ASSERT_NE(brut, nullptr);
    std::vector<std::string> redecoupe;
    for (int i = 1; i < n; ++i) redecoupe.push_back(u8(brut[i]));
    LocalFree(brut);
    EXPECT_EQ(redecoupe, args) << "line: [" << ligne << "]";
  }
}

TEST(PlateformeWin, TexteUtf16AuBordDuSysteme) {
  EXPECT_EQ(u16("été 𝄞"), std::wstring(L"\u00e9t\u00e9 \U0001D11E"));
  EXPECT_EQ(u8(L"\u00e9t\u00e9 \U0001D11E"), "été 𝄞");
  EXPECT_EQ(u16(""), std::wstring());
  EXPECT_EQ(u16(std::string("a\0b", 3)), std::nullopt) << "no system call can take a NUL";
}

TEST(PlateformeWin, VariableVideOuAbsente) {
  const auto p = creerPlateforme();
  ASSERT_TRUE(SetEnvironmentVariableW(L"ARDEV_ESSAI_VIDE", L""));
  EXPECT_EQ(p->variable("ARDEV_ESSAI_VIDE"), "");
  SetEnvironmentVariableW(L"ARDEV_ESSAI_VIDE", nullptr);
  EXPECT_EQ(p->variable("ARDEV_ESSAI_VIDE"), std::nullopt);
  const std::string longue(5000, 'x');
  ASSERT_TRUE(SetEnvironmentVariableW(L"ARDEV_ESSAI_LONGUE", u16(longue)->c_str()));
  EXPECT_EQ(p->variable("ARDEV_ESSAI_LONGUE"), longue) << "longer than the first buffer";
  SetEnvironmentVariableW(L"ARDEV_ESSAI_LONGUE", nullptr);
  EXPECT_FALSE(p->dossierProfil().empty());
  EXPECT_FALSE(p->nomOrdinateur().value_or("").empty());
}

// The table the POSIX build upper-cases local names with is the system's: every unit of the BMP
// that has a capital there has the same one here, so that both builds give local names the
// same keys.
TEST(PlateformeWin, LaTableDesMajusculesGenereeEstCelleDuSysteme) {
  std::vector<std::string> ecarts;
  std::size_t majuscules = 0;
  for (std::uint32_t u = 1; u <= 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const wchar_t de = static_cast<wchar_t>(u);
    wchar_t systeme = 0;
    ASSERT_EQ(LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &de, 1, &systeme, 1, nullptr, nullptr, 0), 1) << u;
    const auto it = std::lower_bound(kMajuscules.begin(), kMajuscules.end(), static_cast<char16_t>(u),
                                     [](const majuscule& m, char16_t c) { return m.de < c; });
    const wchar_t table = it != kMajuscules.end() && it->de == u ? static_cast<wchar_t>(it->vers) : de;
    majuscules += systeme != de;
    if (systeme != table) {
      char ligne[48];
      std::snprintf(ligne, sizeof ligne, "U+%04X: system U+%04X, table U+%04X", static_cast<unsigned>(u),
                    static_cast<unsigned>(systeme), static_cast<unsigned>(table));
      ecarts.emplace_back(ligne);
    }
  }
  std::cout << "[figures] " << majuscules << " units of the BMP with a capital on this system, " << kMajuscules.size()
            << " in the table\n";
  EXPECT_EQ(ecarts, std::vector<std::string>{});
}

class FichiersWin : public test::DossierEssai {
 protected:
  struct Fermer {
    void operator()(HANDLE h) const {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  };
  using Handle = std::unique_ptr<void, Fermer>;

  static DWORD attributsDe(const std::string& c) { return GetFileAttributesW(u16(c)->c_str()); }
  static void fixerAttributs(const std::string& c, DWORD a) {
    ASSERT_TRUE(SetFileAttributesW(u16(c)->c_str(), a)) << c;
    ASSERT_EQ(attributsDe(c) & a, a) << c;
  }
  // Opened as another program would, with the sharing given.
  static Handle ouvrirAilleurs(const std::string& c, DWORD acces, DWORD partage) {
    return Handle(CreateFileW(u16(c)->c_str(), acces, partage, nullptr, OPEN_EXISTING, 0, nullptr));
  }
};

constexpr DWORD kProtections = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The error of an operation refused because another program holds the file: the system says
// "sharing violation" or "access denied", depending on the call (and on Windows or Wine).
bool refusPourFichierTenu(const Erreur& e, const std::string& operation) {
  for (const DWORD code : {DWORD{ERROR_SHARING_VIOLATION}, DWORD{ERROR_ACCESS_DENIED}})
    if (e.texte() == operation + " : " + messageSysteme(code)) return true;
  return false;
}

TEST_F(FichiersWin, FichierOuvertLisibleAilleursMaisPasInscriptible) {
  const std::string c = chemin("devis.pdf.partiel");
  auto f = p->creerFichier(c);
  ASSERT_TRUE(f.has_value()) << f.error().texte();
  ASSERT_TRUE((*f)->ecrireA(0, std::string_view("octets")).has_value());
  const DWORD tout = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  EXPECT_NE(ouvrirAilleurs(c, GENERIC_READ, tout).get(), INVALID_HANDLE_VALUE) << "a reader is welcome";
  const auto ecrivain = ouvrirAilleurs(c, GENERIC_WRITE, tout);
  EXPECT_EQ(ecrivain.get(), INVALID_HANDLE_VALUE) << "a second writer got the file";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  const auto second = p->creerFichier(c);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().texte(), "ouverture de " + c + " : " + messageSysteme(ERROR_SHARING_VIOLATION));
}

TEST_F(FichiersWin, DestinationProtegeeRemplaceeOuSupprimee) {
  for (const DWORD protections :
       {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN}, kProtections}) {
    SCOPED_TRACE(protections);
    const std::string de = chemin("devis.pdf.partiel"), vers = chemin("devis.pdf");
    ecrire(de, "nouveau");
    ecrire(vers, "ancienne version");
    fixerAttributs(vers, protections);
    const auto r = p->renommer(de, vers);
    ASSERT_TRUE(r.has_value()) << r.error().texte();
    EXPECT_EQ(lire(vers), "nouveau");
    EXPECT_FALSE(p->estFichier(de));
    EXPECT_EQ(attributsDe(vers) & kProtections, 0u) << "the new file is the moved one, attributes and all";

    fixerAttributs(vers, protections);
    const auto s = p->supprimerFichier(vers);
    ASSERT_TRUE(s.has_value()) << s.error().texte();
    EXPECT_EQ(attributsDe(vers), INVALID_FILE_ATTRIBUTES);
  }
}

TEST_F(FichiersWin, DestinationOuverteAilleursSansPartage) {
  const std::string de = chemin("devis.pdf.partiel"), vers = chemin("devis.pdf");
  ecrire(de, "nouveau");
  ecrire(vers, "ouvert dans un tableur");
  fixerAttributs(vers, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  {
    const auto tableur = ouvrirAilleurs(vers, GENERIC_READ, 0);
    ASSERT_NE(tableur.get(), INVALID_HANDLE_VALUE);
    const auto r = p->renommer(de, vers);
    ASSERT_FALSE(r.has_value()) << "replaced a file held without sharing";
    EXPECT_TRUE(refusPourFichierTenu(r.error(), "renommage de " + de + " en " + vers)) << r.error().texte();
    const auto s = p->supprimerFichier(vers);
    ASSERT_FALSE(s.has_value()) << "removed a file held without sharing";
    EXPECT_TRUE(refusPourFichierTenu(s.error(), "suppression de " + vers)) << s.error().texte();
    EXPECT_EQ(attributsDe(vers) & kProtections, DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN})
        << "the attributes are put back when the operation fails";
  }
  EXPECT_EQ(lire(vers), "ouvert dans un tableur");
  EXPECT_EQ(lire(de), "nouveau");

  // Closed by the other program, the file can be replaced.
  const auto r = p->renommer(de, vers);
  ASSERT_TRUE(r.has_value()) << r.error().texte();
  EXPECT_EQ(lire(vers), "nouveau");
}

// A folder tree made on a thread whose stack holds a few levels of a recursive walk at most:
// the levels are made one after the other, whatever the depth. Windows gives the thread the
// 64 KiB asked for; Wine gives every thread 1 MiB at least, enough for this depth either way.
TEST_F(FichiersWin, DossiersProfondsSurUnePetitePile) {
  struct Travail {
    Plateforme* p;
    std::string racine, profond;
    Statut resultat;
  } t{p.get(), dossier, dossier, {}};
  for (int i = 0; i < 300; ++i) t.profond = joindre(t.profond, "d");
  const auto corps = [](void* x) -> DWORD {
    auto& t = *static_cast<Travail*>(x);
    t.resultat = t.p->creerDossiers(t.profond, t.racine);
    return 0;
  };
  const HANDLE fil = CreateThread(nullptr, 64 * 1024, corps, &t, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(fil, nullptr);
  ASSERT_EQ(WaitForSingleObject(fil, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(fil, &code);
  CloseHandle(fil);
  EXPECT_EQ(code, 0u) << "the thread ended abnormally (its stack overflowed)";
  ASSERT_TRUE(t.resultat.has_value()) << t.resultat.error().texte();
  EXPECT_TRUE(p->estDossier(t.profond));
}

// Where a path really is: its existing part as the system names it, then the missing elements.
TEST_F(FichiersWin, CheminReelDUnCheminExistantOuNon) {
  const std::string sous = chemin("Sous");
  ASSERT_TRUE(p->creerDossiers(sous, dossier).has_value());
  const auto reelDossier = p->cheminReel(dossier);
  ASSERT_TRUE(reelDossier.has_value()) << reelDossier.error().texte();
  EXPECT_FALSE(reelDossier->starts_with("\\\\?\\")) << *reelDossier;
  const struct {
    std::string chemin, attendu;
  } cas[] = {
      {sous, joindre(*reelDossier, "Sous")},
      {dossier + "/Sous//", joindre(*reelDossier, "Sous")},
      {joindre(sous, "absent\\plus-bas.txt"), joindre(*reelDossier, "Sous\\absent\\plus-bas.txt")},
      {joindre(chemin("a"), "..\\Sous"), joindre(*reelDossier, "Sous")},
  };
  for (const auto& c : cas) {
    const auto r = p->cheminReel(c.chemin);
    ASSERT_TRUE(r.has_value()) << c.chemin << ": " << r.error().texte();
    EXPECT_EQ(*r, c.attendu) << c.chemin;
  }
}

// Links planted in the folder: each is refused, and what it points at stays as it was. Wine
// makes some kinds of link and not others; those it cannot make are named in the output.
TEST_F(FichiersWin, LiensPlantesRefusesSansToucherLeurCible) {
  const std::string dehors = chemin("dehors"), fichierDehors = joindre(dehors, "precieux.txt");
  const std::string racine = chemin("DEPANNAGE");
  ASSERT_TRUE(p->creerDossiers(dehors, dossier).has_value());
  ASSERT_TRUE(p->creerDossiers(racine, racine).has_value());
  ecrire(fichierDehors, "à garder");
  const std::string partiel = joindre(racine, "devis.pdf.partiel"), sousDossier = joindre(racine, "Clients");
  const std::string dur = joindre(racine, "dur.partiel");
  int plantes = 0;
  const auto lienFait = [](const std::string& c) {
    const DWORD a = attributsDe(c);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  // Wine's CreateSymbolicLinkW answers success and makes nothing.
  if (CreateSymbolicLinkW(u16(partiel)->c_str(), u16(fichierDehors)->c_str(), 0) && lienFait(partiel)) {
    ++plantes;
    const auto f = p->creerFichier(partiel);
    ASSERT_FALSE(f.has_value()) << "opened through a file link";
    EXPECT_EQ(f.error().texte(), "ouverture de " + partiel + " : lien refusé");
    EXPECT_TRUE(f.error().est(errLienRefuse()));
  } else {
    std::cout << "[wine] no symbolic link to a file could be made here\n";
  }
  if (CreateSymbolicLinkW(u16(sousDossier)->c_str(), u16(dehors)->c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
      lienFait(sousDossier)) {
    ++plantes;
    const auto s = p->creerDossiers(joindre(sousDossier, "2024"), racine);
    ASSERT_FALSE(s.has_value()) << "made a folder through a folder link";
    EXPECT_EQ(s.error().texte(), "création du dossier " + sousDossier + " : lien refusé");
    EXPECT_FALSE(p->estDossier(joindre(dehors, "2024")));
  } else {
    std::cout << "[wine] no symbolic link to a folder could be made here\n";
  }
  ASSERT_TRUE(CreateHardLinkW(u16(dur)->c_str(), u16(fichierDehors)->c_str(), nullptr));
  const auto f = p->creerFichier(dur);
  ASSERT_FALSE(f.has_value()) << "opened a second name of an outside file";
  EXPECT_EQ(f.error().texte(), "ouverture de " + dur + " : lien refusé");
  EXPECT_EQ(lire(fichierDehors), "à garder");
  std::cout << "[links] " << plantes << " of 2 symbolic links planted, and a hard link\n";
}

// A destination held open by a program that shares its deletion (as a viewer may): replaced in
// one step, the viewer reading on the old bytes, or refused; never lost.
TEST_F(FichiersWin, DestinationOuverteAvecSuppressionPartagee) {
  const std::string de = chemin("devis.pdf.partiel"), vers = chemin("devis.pdf");
  ecrire(de, "nouveau");
  ecrire(vers, "ancienne version");
  {
    const auto visionneuse = ouvrirAilleurs(vers, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_NE(visionneuse.get(), INVALID_HANDLE_VALUE);
    const auto r = p->renommer(de, vers);
    if (r) {
      EXPECT_EQ(lire(vers), "nouveau");
      EXPECT_FALSE(p->estFichier(de));
      char lu[32] = {};
      DWORD n = 0;
      ASSERT_TRUE(ReadFile(visionneuse.get(), lu, sizeof lu, &n, nullptr));
      EXPECT_EQ(std::string_view(lu, n), "ancienne version") << "the viewer's file changed under it";
    } else {
      EXPECT_TRUE(refusPourFichierTenu(r.error(), "renommage de " + de + " en " + vers)) << r.error().texte();
      EXPECT_EQ(lire(de), "nouveau");
    }
  }
  EXPECT_TRUE(p->estFichier(vers)) << "the file in place was lost";
  if (p->estFichier(de)) {
    EXPECT_EQ(lire(vers), "ancienne version");
  }
}

// A read-only destination that is a hard link to a file outside: replaced, or refused, but the
// file outside keeps its attribute and its bytes.
TEST_F(FichiersWin, DestinationLienDurEnLectureSeule) {
  const std::string de = chemin("devis.pdf.partiel"), vers = chemin("devis.pdf"), dehors = chemin("dehors.pdf");
  ecrire(de, "nouveau");
  ecrire(dehors, "à garder");
  fixerAttributs(dehors, FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(CreateHardLinkW(u16(vers)->c_str(), u16(dehors)->c_str(), nullptr)) << GetLastError();
  const auto r = p->renommer(de, vers);
  EXPECT_NE(attributsDe(dehors) & FILE_ATTRIBUTE_READONLY, 0u) << "renommer made the file outside writable";
  EXPECT_EQ(lire(dehors), "à garder");
  EXPECT_EQ(lire(r ? vers : de), "nouveau");
  SetFileAttributesW(u16(dehors)->c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The folder `nom` made in the folder open as `dossier`, and opened: relative to that handle, since
// the tree below grows deeper than any path the system takes.
HANDLE dossierDans(HANDLE dossier, const wchar_t* nom) {
  static const auto creer = reinterpret_cast<decltype(NtCreateFile)*>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
  UNICODE_STRING u;
  u.Length = u.MaximumLength = static_cast<USHORT>(wcslen(nom) * sizeof(wchar_t));
  u.Buffer = const_cast<wchar_t*>(nom);
  OBJECT_ATTRIBUTES oa{};
  oa.Length = sizeof oa;
  oa.RootDirectory = dossier;
  oa.ObjectName = &u;
  IO_STATUS_BLOCK io{};
  HANDLE h = INVALID_HANDLE_VALUE;
  const NTSTATUS s = creer(&h, FILE_LIST_DIRECTORY | FILE_ADD_SUBDIRECTORY | FILE_ADD_FILE | SYNCHRONIZE, &oa, &io,
                           nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           FILE_CREATE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return s >= 0 ? h : INVALID_HANDLE_VALUE;
}

// A tree deeper than a thread's stack could walk by recursion (1 MiB of stack here, and a level
// takes hundreds of bytes of it that way), and whose paths grow longer than any the system takes
// (32,767 characters), removed whole on such a thread. Wine removes nothing whose Linux path is
// longer than 4,096 bytes and gives every thread 1 MiB of stack at least: there the tree is only
// as deep as Wine can remove, which no recursion would overflow.
TEST_F(FichiersWin, ArbreProfondSupprimeSurUnePileDUnMio) {
  const int profondeur = test::sousWine() ? 180 : 2000;
  constexpr const wchar_t* kNom = L"dossier-de-vingt-car";
  Handle niveau(CreateFileW(u16(dossier)->c_str(), FILE_LIST_DIRECTORY | FILE_ADD_SUBDIRECTORY | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_NE(niveau.get(), INVALID_HANDLE_VALUE);
  niveau.reset(dossierDans(niveau.get(), L"arbre"));
  for (int i = 0; i < profondeur && niveau.get() != INVALID_HANDLE_VALUE; ++i)
    niveau.reset(dossierDans(niveau.get(), kNom));
  ASSERT_NE(niveau.get(), INVALID_HANDLE_VALUE) << "the tree could not be made";
  niveau.reset();

  struct Travail {
    Plateforme* p;
    std::string racine;
  } travail{p.get(), chemin("arbre")};
  const Handle fil(CreateThread(
      nullptr, 1 << 20,
      [](void* t) -> DWORD {
        static_cast<Travail*>(t)->p->supprimerTout(static_cast<Travail*>(t)->racine);
        return 0;
      },
      &travail, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  ASSERT_NE(fil.get(), nullptr);
  WaitForSingleObject(fil.get(), INFINITE);
  EXPECT_EQ(attributsDe(chemin("arbre")), INVALID_FILE_ATTRIBUTES) << "the tree is still there";
}

// A file's attributes belong to all its names: a hard link removed from the tree leaves the file
// it shares with a name outside the tree read-only and whole, and so does a hard link removed
// alone. A read-only file of its own goes with the tree.
TEST_F(FichiersWin, UnLienDurSupprimeLaisseSesAttributsAuFichierDuDehors) {
  const std::string dehors = chemin("dehors.txt"), arbre = chemin("arbre"), sous = joindre(arbre, "sous");
  const std::string lienArbre = joindre(sous, "lien.txt"), lienSeul = chemin("lien-seul.txt");
  const std::string seul = joindre(sous, "seul.txt");
  ASSERT_TRUE(p->creerDossiers(sous, dossier).has_value());
  ecrire(dehors, "à garder");
  ecrire(seul, "copié d'un disque");
  fixerAttributs(dehors, FILE_ATTRIBUTE_READONLY);
  fixerAttributs(seul, FILE_ATTRIBUTE_READONLY);
  for (const std::string& lien : {lienArbre, lienSeul})
    ASSERT_TRUE(CreateHardLinkW(u16(lien)->c_str(), u16(dehors)->c_str(), nullptr)) << GetLastError();

  const auto s = p->supprimerFichier(lienSeul);
  EXPECT_NE(attributsDe(dehors) & FILE_ATTRIBUTE_READONLY, 0u) << "supprimerFichier made the file outside writable";
  if (s) {
    EXPECT_EQ(attributsDe(lienSeul), INVALID_FILE_ATTRIBUTES);
  } else {
    std::cout << "a read-only file with other names stays on this system: " << s.error().texte() << "\n";
  }

  p->supprimerTout(arbre);
  EXPECT_NE(attributsDe(dehors) & FILE_ATTRIBUTE_READONLY, 0u) << "supprimerTout made the file outside writable";
  EXPECT_EQ(lire(dehors), "à garder");
  EXPECT_EQ(attributsDe(seul), INVALID_FILE_ATTRIBUTES) << "a read-only file of its own stays";
  if (attributsDe(lienArbre) == INVALID_FILE_ATTRIBUTES) {
    EXPECT_EQ(attributsDe(arbre), INVALID_FILE_ATTRIBUTES) << "the tree is still there";
  } else {
    std::cout << "a read-only file with other names stays in the tree on this system\n";
  }
  SetFileAttributesW(u16(dehors)->c_str(), FILE_ATTRIBUTE_NORMAL);
  p->supprimerTout(arbre);
}

}  // namespace
}  // namespace ardev
