#include "web/front.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "copy/taches.h"
#include "drive/acces.h"
#include "json/ecrivain.h"
#include "session/demande.h"
#include "tests/client_local.h"
#include "tests/faux.h"
#include "tests/faux_drive.h"
#include "web/fichiers_page.h"

namespace ardev {
namespace {

namespace http = boost::beast::http;
using ::testing::Contains;
using ::testing::Not;

const std::string kRacine = "/0123456789abcdef0123456789abcdef";  // the Banc's prefix, no "/"

web::Reponse appeler(test::Banc& b, const std::string& cible, const std::string* origine = nullptr,
                     http::verb methode = http::verb::get) {
  web::Requete r{methode, cible, 11};
  if (origine) r.set(http::field::origin, *origine);
  return web::traiter(b.ctx, r);
}

std::string h(const web::Reponse& r, std::string_view nom) { return test::entete(r, nom); }

// Every byte but letters and digits as "%XX", as a page would send a parameter.
std::string encoder(std::string_view valeur) {
  static constexpr char kHexa[] = "0123456789ABCDEF";
  std::string sortie;
  for (const char c : valeur) {
    const auto o = static_cast<unsigned char>(c);
    if (std::isalnum(o)) {
      sortie += c;
    } else {
      sortie += '%';
      sortie += kHexa[o >> 4];
      sortie += kHexa[o & 0xF];
    }
  }
  return sortie;
}

// Waits (bounded) until the fake platform has recorded `ligne`.
bool attendreJournal(test::FaussePlateforme& p, const std::string& ligne) {
  for (int i = 0; i < 5000; ++i) {
    const auto j = p.journal();
    if (std::find(j.begin(), j.end(), ligne) != j.end()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// --- Routing ------------------------------------------------------------------------------

TEST(FrontRoutage, FichiersDeLaPageRedirectionsEtIntrouvables) {
  const auto page = *web::fichierPage("index.html");
  const auto qr = *web::fichierPage("qrcode.js");
  struct Cas {
    std::string cible;
    int statut;
    std::string attendu;  // the body (200, 404) or the Location (301)
    std::string type;
  };
  const std::string html = "text/html; charset=utf-8";
  const std::string js = "text/javascript; charset=utf-8";
  const std::string texte = "text/plain; charset=utf-8";
  const std::string introuvable = "404 page not found\n";
  const Cas cas[] = {
      {kRacine + "/", 200, std::string(page), html},
      {kRacine + "/index.html", 200, std::string(page), html},
      {kRacine + "/qrcode.js", 200, std::string(qr), js},
      {kRacine + "/?v=2", 200, std::string(page), html},
      {kRacine + "/%69ndex.html", 200, std::string(page), html},
      {kRacine, 301, kRacine + "/", ""},
      {kRacine + "?a=1&b=%20", 301, kRacine + "/?a=1&b=%20", ""},
      {kRacine + "/./index.html", 301, kRacine + "/index.html", ""},
      {kRacine + "//api/etat?x=y", 301, kRacine + "/api/etat?x=y", ""},
      {kRacine + "/api/../qrcode.js", 301, kRacine + "/qrcode.js", ""},
      {kRacine + "/api/x/../etat/", 301, kRacine + "/api/etat/", ""},
      {kRacine + "/%2e%2e/autre", 301, "/autre", ""},
      {"/../" + kRacine.substr(1) + "/", 301, kRacine + "/", ""},
      {"/", 404, introuvable, texte},
      {"/autre/", 404, introuvable, texte},
      {"/autre" + kRacine + "/", 404, introuvable, texte},
      {"/0123456789abcdef0123456789abcdeX/", 404, introuvable, texte},
      {kRacine + "/inconnu", 404, introuvable, texte},
      {kRacine + "/index.html/", 404, introuvable, texte},
      {kRacine + "/INDEX.HTML", 404, introuvable, texte},
      {kRacine + "/api", 404, introuvable, texte},
  };
  for (const auto& c : cas) {
    test::Banc b;
    const auto r = appeler(b, c.cible);
    EXPECT_EQ(r.result_int(), c.statut) << c.cible;
    if (c.statut == 301) {
      EXPECT_EQ(h(r, "Location"), c.attendu) << c.cible;
    } else {
      EXPECT_EQ(r.body(), c.attendu) << c.cible;
      EXPECT_EQ(h(r, "Content-Type"), c.type) << c.cible;
    }
    if (c.statut == 200) {
      EXPECT_EQ(h(r, "Cache-Control"), "no-store") << c.cible;
    }
    if (c.statut == 404) {
      EXPECT_EQ(h(r, "X-Content-Type-Options"), "nosniff") << c.cible;
      EXPECT_EQ(h(r, "Cache-Control"), "") << c.cible;
    }
    EXPECT_TRUE(b.plateforme.journal().empty()) << c.cible << ": routing alone touches nothing";
  }
}

TEST(FrontRoutage, NomsDActionComparesExactement) {
  for (const std::string nom : {"ETAT", "etat/", "", "Etat", "etat ", "%20etat", "etat.json", "inconnu", "api/etat"}) {
    test::Banc b;
    const auto r = appeler(b, kRacine + "/api/" + nom);
    EXPECT_EQ(r.result_int(), 404) << "action '" << nom << "'";
    EXPECT_EQ(r.body(), "404 page not found\n") << "action '" << nom << "'";
    b.etat.sous([&](ChampsEtat& e) { EXPECT_TRUE(e.dernierContact.zero()) << nom; });
  }
}

TEST(FrontRoutage, ToutesLesMethodesSontServies) {
  for (const auto methode : {http::verb::post, http::verb::put, http::verb::delete_, http::verb::options}) {
    test::Banc b;
    const auto page = appeler(b, kRacine + "/", nullptr, methode);
    EXPECT_EQ(page.result_int(), 200) << http::to_string(methode);
    EXPECT_EQ(page.body(), *web::fichierPage("index.html")) << http::to_string(methode);
    const auto etat = appeler(b, kRacine + "/api/etat", nullptr, methode);
    EXPECT_EQ(etat.result_int(), 200) << http::to_string(methode);
    EXPECT_EQ(h(etat, "Content-Type"), "application/json") << http::to_string(methode);
  }
}

TEST(FrontRoutage, EchappementInvalideDansLeCheminRefuse) {
  test::Banc b;
  const auto r = appeler(b, kRacine + "/api/et%zzat");
  EXPECT_EQ(r.result_int(), 400);
  b.etat.sous([](ChampsEtat& e) { EXPECT_TRUE(e.dernierContact.zero()); });
}

// --- Origin -------------------------------------------------------------------------------

TEST(FrontOrigine, SeuleLOrigineDeLaPagePasse) {
  struct Cas {
    const char* origine;  // null: no header
    int statut;
  };
  const Cas cas[] = {
      {nullptr, 200},
      {"", 200},
      {test::kOriginePage, 200},
      {"http://127.0.0.1:54322", 403},
      {"http://127.0.0.1:5432", 403},
      {"http://127.0.0.1:543210", 403},
      {"http://127.0.0.1:54321/", 403},
      {"http://127.0.0.1:", 403},
      {"http://127.0.0.1:1/chemin", 403},
      {"http://localhost:54321", 403},
      {"http://127.0.0.1", 403},
      {"https://127.0.0.1:54321", 403},
      {"HTTP://127.0.0.1:54321", 403},
      {"http://127.0.0.10:80", 403},
      {"http://example.com", 403},
      {"null", 403},
  };
  for (const auto& c : cas) {
    const std::string nom = c.origine ? c.origine : "(none)";
    test::Banc b;
    const std::string origine = c.origine ? c.origine : "";
    const auto r = appeler(b, kRacine + "/api/etat", c.origine ? &origine : nullptr);
    EXPECT_EQ(r.result_int(), c.statut) << "Origin " << nom;
    const bool contact = b.etat.sous([](ChampsEtat& e) { return !e.dernierContact.zero(); });
    EXPECT_EQ(contact, c.statut == 200) << "Origin " << nom;
    if (c.statut == 403) {
      EXPECT_EQ(r.body(), "") << "Origin " << nom;
      EXPECT_EQ(std::distance(r.begin(), r.end()), 0) << "Origin " << nom << ": no header of the front's own";
    }
  }
}

TEST(FrontOrigine, PlusDUnEnTeteOriginRefuse) {
  // Judged by one of them, an empty or a loopback first header would let the other through.
  const std::vector<std::vector<std::string>> listes = {
      {"", "http://evil.example"},
      {"http://127.0.0.1:1", "http://evil.example"},
      {"http://evil.example", "http://127.0.0.1:1"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1"},
      {"", ""},
      {"http://127.0.0.1:1", "", "http://127.0.0.1:2"},
  };
  for (const auto& origines : listes) {
    const std::string nom = ::testing::PrintToString(origines);
    test::Banc b;
    web::Requete r{http::verb::get, kRacine + "/api/dossier", 11};
    for (const auto& o : origines) r.insert(http::field::origin, o);
    const auto rep = web::traiter(b.ctx, r);
    EXPECT_EQ(rep.result_int(), 403) << nom;
    EXPECT_EQ(rep.body(), "") << nom;
    EXPECT_TRUE(b.plateforme.journal().empty()) << nom << ": the refused action ran";
  }
}

TEST(FrontOrigine, RefusAvantLaRechercheDeLAction) {
  test::Banc b;
  const std::string etranger = "http://evil.example";
  for (const std::string nom : {"inconnu", "ETAT", "", "quitter"}) {
    const auto r = appeler(b, kRacine + "/api/" + nom + "?nettoyer=1", &etranger);
    EXPECT_EQ(r.result_int(), 403) << nom;
  }
  // The page files do not look at the Origin.
  EXPECT_EQ(appeler(b, kRacine + "/", &etranger).result_int(), 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(b.plateforme.journal().empty()) << "a refused quitter starts nothing";
}

// --- Parameters and reply forms ------------------------------------------------------------

TEST(FrontParametres, DecodageDeFormulaire) {
  struct Cas {
    std::string requete;
    std::string nom;
    std::string attendu;
  };
  const Cas cas[] = {
      {"path=a+b", "path", "a b"},
      {"path=a%2Bb", "path", "a+b"},
      {"path=%C3%A9t%c3%a9", "path", "été"},
      {"path=C%3A%5CUsers%5Cx", "path", "C:\\Users\\x"},
      {"path=premier&path=second", "path", "premier"},
      {"path=%zz&path=bon", "path", "bon"},
      {"path=%4", "path", ""},
      {"path=fin%", "path", ""},
      {"pa%zzth=x&path=y", "path", "y"},
      {"a=1&&path=x&", "path", "x"},
      {"path", "path", ""},
      {"path=", "path", ""},
      {"path=a=b", "path", "a=b"},
      {"chemin=x", "path", ""},
      {"", "path", ""},
      {"p%61th=x", "path", "x"},
      {"nom+compose=v", "nom compose", "v"},
      {"path=a;b", "path", "a;b"},
      {"path=a%00b", "path", std::string("a\0b", 3)},  // whole, so that the platform's guard sees it
      {"pa%00th=x&path=y", "path", "y"},
      {"Path=x", "path", ""},
  };
  for (const auto& c : cas) {
    const web::Parametres p(c.requete);
    EXPECT_EQ(p[c.nom], c.attendu) << "query '" << c.requete << "', name '" << c.nom << "'";
  }
}

TEST(FrontFormes, ReponsesJSONErreursEtListe) {
  const auto okv = web::ok();
  EXPECT_EQ(okv.forme, web::ReponseApi::Forme::json);
  EXPECT_EQ(okv.texte, R"({"ok":true})");
  EXPECT_EQ(web::echec("x").forme, web::ReponseApi::Forme::erreur);
  EXPECT_EQ(web::repondre("[1]").texte, "[1]");

  struct Cas {
    web::ReponseApi reponse;
    int statut;
    std::string cacheControl;
    std::string corps;
  };
  const Cas formes[] = {
      {web::repondre(R"({"a":"<"})"), 200, "no-store", "{\"a\":\"<\"}\n"},
      {web::echec("fichier \"x\" <introuvable>"), 400, "no-store",
       "{\"error\":\"fichier \\\"x\\\" \\u003cintrouvable\\u003e\"}\n"},
      {web::ReponseApi{web::ReponseApi::Forme::liste, R"({"folder":{},"items":[]})"}, 200, "",
       R"({"folder":{},"items":[]})"},
  };
  for (const auto& c : formes) {
    const auto r = web::versHTTP(11, c.reponse);
    EXPECT_EQ(r.result_int(), c.statut) << c.reponse.texte;
    EXPECT_EQ(h(r, "Content-Type"), "application/json") << c.reponse.texte;
    EXPECT_EQ(h(r, "Cache-Control"), c.cacheControl) << c.reponse.texte;
    EXPECT_EQ(r.body(), c.corps) << c.reponse.texte;
  }

  // The same reply forms as the client sees them, through an action that fails.
  test::Banc b;
  const auto refus = appeler(b, kRacine + "/api/ouvrir?path=%2Failleurs");
  EXPECT_EQ(refus.result_int(), 400);
  EXPECT_EQ(refus.body(), "{\"error\":\"chemin refusé\"}\n");
  EXPECT_EQ(h(refus, "Content-Type"), "application/json");
  EXPECT_EQ(h(refus, "Cache-Control"), "no-store");

  const auto acquit = appeler(b, kRacine + "/api/dossier");
  EXPECT_EQ(acquit.result_int(), 200);
  EXPECT_EQ(acquit.body(), "{\"ok\":true}\n");
  EXPECT_EQ(h(acquit, "Cache-Control"), "no-store");
}

// --- Action "etat" ---------------------------------------------------------------------------

TEST(FrontEtat, NouveauProcessusNeufCles) {
  test::Banc b;
  const Instant avant = b.plateforme.maintenant();
  const auto r = appeler(b, kRacine + "/api/etat");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(h(r, "Content-Type"), "application/json");
  EXPECT_EQ(h(r, "Cache-Control"), "no-store");
  EXPECT_EQ(r.body(),
            "{\"computer\":\"PC-TEST\",\"connecte\":false,\"direct\":false,"
            "\"dossier\":\"/profil/Desktop/DEPANNAGE\",\"erreur\":\"\",\"expiresAt\":0,"
            "\"lecteurs\":null,\"notifie\":\"\",\"telechs\":null}\n");
  b.etat.sous([&](ChampsEtat& e) {
    EXPECT_EQ(e.dernierContact.mono, avant.mono);
    EXPECT_EQ(e.dernierContact.murMs, avant.murMs);
  });
}

TEST(FrontEtat, OnzeClesAvecDemandeTachesEtLecteur) {
  test::Banc b;
  b.ctx.valeurs.nomOrdinateur = "PC<1>";
  tache t;
  t.ID = "0a0b0c0d";
  t.Name = "Pilotes";
  t.Path = "/profil/Desktop/DEPANNAGE/Pilotes";
  t.Dossier = true;
  t.Done = 5;
  t.Size = 10;
  t.Files = 2;
  t.FilesDone = 1;
  t.Status = "encours";
  t.Ratio = 0.5;
  t.Lecteur = "S:";
  tache u = t;
  u.ID = "11111111";
  u.Status = "erreur";
  u.Error = "connexion perdue";
  b.etat.sous([&](ChampsEtat& e) {
    e.demande = std::make_shared<const demande>(demande{"id1", "secret", "AB12", "https://a.test/ok?x=1&y=<2>", 300});
    e.jetonSession = "jeton";
    e.expiresAt = 1798675200123;
    e.erreur = "serveur injoignable";
    e.notifie = "envoye";
    e.lecteurs = {"S:"};
    e.accesCourant = std::make_shared<const accesGoogle>();  // expired or not: a record is held
    e.telechs = {std::make_shared<tache>(t), std::make_shared<tache>(u)};
  });
  json::Ecrivain taches;
  taches.debutListe();
  ecrireTache(taches, t);
  ecrireTache(taches, u);
  taches.finListe();

  const auto r = appeler(b, kRacine + "/api/etat");
  EXPECT_EQ(r.body(),
            "{\"approveUrl\":\"https://a.test/ok?x=1\\u0026y=\\u003c2\\u003e\",\"code\":\"AB12\","
            "\"computer\":\"PC\\u003c1\\u003e\",\"connecte\":true,\"direct\":true,"
            "\"dossier\":\"/profil/Desktop/DEPANNAGE\",\"erreur\":\"serveur injoignable\","
            "\"expiresAt\":1798675200123,\"lecteurs\":[\"S:\"],\"notifie\":\"envoye\",\"telechs\":" +
                taches.resultat() + "}\n");
  EXPECT_THAT(r.body(), Not(::testing::HasSubstr("secret")));
}

// --- Action "ouvrir" -------------------------------------------------------------------------

TEST(FrontOuvrir, LettresEtDossierDeTelechargement) {
  struct Cas {
    std::string chemin;  // the "path" parameter, decoded
    std::vector<std::string> lecteurs;
    std::string ouvert;  // what the shell is given; empty: refused
  };
  const std::string d = "/profil/Desktop/DEPANNAGE";
  const Cas cas[] = {
      {"S:", {"S:"}, "S:\\"},
      {"s:", {"S:"}, "S:\\"},
      {"s:\\\\", {"S:"}, "S:\\"},
      {"S:\\", {"S:"}, "S:\\"},
      {"\xC5\xBF:", {"S:"}, "S:\\"},      // U+017F folds to s
      {"\xE2\x84\xAA:", {"K:"}, "K:\\"},  // U+212A (Kelvin sign) folds to k
      {"t:", {"T:"}, "T:\\"},
      {"T:", {"S:"}, ""},
      {"S:", {}, ""},
      {"S:/", {"S:"}, ""},
      {"S:\\x", {"S:"}, ""},
      {d, {}, d},
      {d + "/fichier.txt", {"S:"}, d + "/fichier.txt"},
      {d + "/./a//b", {}, d + "/./a//b"},
      {d + "/a/..", {}, d + "/a/.."},
      {d + "2", {}, ""},
      {d + "2/x", {}, ""},
      {d + "/../secret", {}, ""},
      {"/profil/Desktop", {}, ""},
      {"", {"S:"}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cas) {
    test::Banc b;
    b.etat.sous([&](ChampsEtat& e) { e.lecteurs = c.lecteurs; });
    web::Requete r{http::verb::get, kRacine + "/api/ouvrir?path=" + encoder(c.chemin), 11};
    const auto rep = web::traiter(b.ctx, r);
    if (c.ouvert.empty()) {
      EXPECT_EQ(rep.result_int(), 400) << "path '" << c.chemin << "'";
      EXPECT_EQ(rep.body(), "{\"error\":\"chemin refusé\"}\n") << "path '" << c.chemin << "'";
      EXPECT_TRUE(b.plateforme.journal().empty()) << "path '" << c.chemin << "'";
    } else {
      EXPECT_EQ(rep.result_int(), 200) << "path '" << c.chemin << "'";
      EXPECT_EQ(rep.body(), "{\"ok\":true}\n") << "path '" << c.chemin << "'";
      EXPECT_THAT(b.plateforme.journal(), ::testing::ElementsAre("ouvrir " + c.ouvert)) << "path '" << c.chemin << "'";
    }
  }
}

// Inside the download folder by its text, elsewhere by its links: what is opened is decided by
// where the path really is, and the shell is given that real location.
TEST(FrontOuvrir, CheminJugeParSonEmplacementReel) {
  const std::string d = "/profil/Desktop/DEPANNAGE";
  struct Cas {
    const char* nom;
    std::map<std::string, std::string> liens;
    std::string chemin;
    std::string ouvert;  // what the shell is given; empty: refused with `erreur`
    std::string erreur;
  };
  const Cas cas[] = {
      {"a sub-folder linked out", {{d + "/Clients", "/etc"}}, d + "/Clients/passwd", "", "chemin refusé"},
      {"a file linked out", {{d + "/devis.pdf", "/home/autre/secret.pdf"}}, d + "/devis.pdf", "", "chemin refusé"},
      {"a link that stays inside",
       {{d + "/raccourci", d + "/Clients"}},
       d + "/raccourci/devis.pdf",
       joindre(d + "/Clients", "devis.pdf"),
       ""},
      {"the desktop moved elsewhere",
       {{"/profil/Desktop", "/D/Bureau"}},
       d + "/devis.pdf",
       joindre("/D/Bureau", joindre("DEPANNAGE", "devis.pdf")),
       ""},
      {"a loop of links",
       {{d + "/a", d + "/b"}, {d + "/b", d + "/a"}},
       d + "/a/x",
       "",
       "résolution de " + d + "/a/x : too many links"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    test::Banc b;
    b.plateforme.liens = c.liens;
    const auto rep = appeler(b, kRacine + "/api/ouvrir?path=" + encoder(c.chemin));
    if (c.ouvert.empty()) {
      EXPECT_EQ(rep.result_int(), 400);
      EXPECT_EQ(rep.body(), "{\"error\":\"" + c.erreur + "\"}\n");
      EXPECT_TRUE(b.plateforme.journal().empty()) << "handed to the shell";
    } else {
      EXPECT_EQ(rep.body(), "{\"ok\":true}\n");
      EXPECT_THAT(b.plateforme.journal(), ::testing::ElementsAre("ouvrir " + c.ouvert));
    }
  }
}

TEST(FrontOuvrir, CheminAvecUnNulRefuseSansRienOuvrir) {
  // Cut at its NUL, each path names the download folder or a file in it, which may be opened.
  const std::string d = "/profil/Desktop/DEPANNAGE";
  const std::string nul(1, '\0');
  const struct {
    std::string chemin;
    std::string erreur;
  } cas[] = {
      {d + "/x" + nul + ".txt", "caractère nul refusé"},
      {d + "/x.txt" + nul, "caractère nul refusé"},
      {d + "/a" + nul + "/../b", "caractère nul refusé"},
      {"S:" + nul, "chemin refusé"},
      {nul, "chemin refusé"},
  };
  for (const auto& c : cas) {
    const std::string nom = ::testing::PrintToString(c.chemin);
    test::Banc b;
    b.etat.sous([](ChampsEtat& e) { e.lecteurs = {"S:"}; });
    const auto rep = appeler(b, kRacine + "/api/ouvrir?path=" + encoder(c.chemin));
    EXPECT_EQ(rep.result_int(), 400) << nom;
    EXPECT_EQ(rep.body(), "{\"error\":\"" + c.erreur + "\"}\n") << nom;
    EXPECT_TRUE(b.plateforme.journal().empty()) << nom << ": handed to the shell";
  }
}

TEST(FrontOuvrir, ErreurDuShellTransmise) {
  test::Banc b;
  b.plateforme.surOuvrir = [](const std::string&) -> Statut { return echoue("Le fichier spécifié est introuvable."); };
  const auto r = appeler(b, kRacine + "/api/ouvrir?path=%2Fprofil%2FDesktop%2FDEPANNAGE%2Fabsent");
  EXPECT_EQ(r.result_int(), 400);
  EXPECT_EQ(r.body(), "{\"error\":\"Le fichier spécifié est introuvable.\"}\n");
}

// --- Actions "dossier" and "quitter" ----------------------------------------------------------

TEST(FrontDossier, DossierRefuseAcquitteSansRienOuvrir) {
  test::Banc b;
  b.plateforme.liens = {{"/profil/Desktop/DEPANNAGE", "/ailleurs"}};
  const auto r = appeler(b, kRacine + "/api/dossier");
  EXPECT_EQ(r.body(), "{\"ok\":true}\n");
  EXPECT_THAT(b.plateforme.journal(), ::testing::ElementsAre("creerDossiers /profil/Desktop/DEPANNAGE"));
}

TEST(FrontDossier, CreeOuvreEtAcquitteMemeEnEchec) {
  for (const bool echecs : {false, true}) {
    test::Banc b;
    if (echecs) b.plateforme.surOuvrir = [](const std::string&) -> Statut { return echoue("refus"); };
    const auto r = appeler(b, kRacine + "/api/dossier");
    EXPECT_EQ(r.result_int(), 200) << "shell failing: " << echecs;
    EXPECT_EQ(r.body(), "{\"ok\":true}\n");
    EXPECT_THAT(b.plateforme.journal(),
                ::testing::ElementsAre("creerDossiers /profil/Desktop/DEPANNAGE", "ouvrir /profil/Desktop/DEPANNAGE"));
  }
}

TEST(FrontQuitter, AcquittePuisTermineEnSupprimantSeulementSurUn) {
  struct Cas {
    std::string requete;
    bool supprime;
  };
  const Cas cas[] = {
      {"nettoyer=1", true},     {"nettoyer=%31", true}, {"nettoyer=1&nettoyer=0", true},  {"", false},
      {"nettoyer=true", false}, {"nettoyer=01", false}, {"nettoyer=0&nettoyer=1", false}, {"nettoyer=1+", false},
      {"Nettoyer=1", false},    {"nettoyer", false},
  };
  for (const auto& c : cas) {
    test::Banc b;
    const auto r = appeler(b, kRacine + "/api/quitter?" + c.requete);
    EXPECT_EQ(r.result_int(), 200) << c.requete;
    EXPECT_EQ(r.body(), "{\"ok\":true}\n") << c.requete;
    ASSERT_TRUE(attendreJournal(b.plateforme, "terminer 0")) << c.requete;
    const auto j = b.plateforme.journal();
    // With nothing copied, the clean-up comes down to the download folder, deleted if empty.
    EXPECT_EQ(std::count(j.begin(), j.end(), "supprimerDans /profil/Desktop/DEPANNAGE "), c.supprime ? 1 : 0)
        << c.requete;
    for (const auto& l : j) EXPECT_FALSE(l.starts_with("supprimerTout")) << c.requete << ": " << l;
    EXPECT_EQ(j.front(), "dormir 300") << c.requete << ": the delay comes before anything else";
  }
}

// --- Actions "distance" and "liste" ------------------------------------------------------------

TEST(FrontDistance, EtatDuServeurEnJSONOuErreur) {
  struct Cas {
    const char* nom;
    bool offerte;  // a request is on offer
    test::Reponse serveur;
    int statut;
    std::string corps;
    std::string notifie;  // "avant" before the call
  };
  const Cas cas[] = {
      {"no request", false, test::reponse(200, R"({"etat":"envoye"})"), 400,
       "{\"error\":\"demande en préparation, réessayez dans un instant\"}\n", "avant"},
      {"answer", true, test::reponse(200, R"({"etat":"deja<&>"})"), 200, "{\"etat\":\"deja\\u003c\\u0026\\u003e\"}\n",
       "deja<&>"},
      {"server error", true, test::reponse(404, R"({"error":"demande inconnue"})"), 400,
       "{\"error\":\"demande inconnue\"}\n", "avant"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    test::Banc b;
    b.etat.sous([&](ChampsEtat& e) {
      e.notifie = "avant";
      if (c.offerte) e.demande = std::make_shared<const demande>(demande{"d1", "s1", "C1", "https://a.test/", 300});
    });
    b.http.script = [&c](const RequeteHTTP&) { return c.serveur; };
    const auto r = appeler(b, kRacine + "/api/distance");
    EXPECT_EQ(r.result_int(), c.statut);
    EXPECT_EQ(r.body(), c.corps);
    EXPECT_EQ(h(r, "Content-Type"), "application/json");
    EXPECT_EQ(h(r, "Cache-Control"), "no-store");
    EXPECT_EQ(b.etat.sous([](ChampsEtat& e) { return e.notifie; }), c.notifie);
    const auto rs = b.http.requetes();
    ASSERT_EQ(rs.size(), c.offerte ? 1u : 0u);
    if (c.offerte) {
      EXPECT_EQ(rs[0].url, "https://serveur.test/api/session?action=tb-notify");
      EXPECT_EQ(rs[0].corps, R"({"id":"d1","secret":"s1"})");
    }
  }
}

TEST(FrontListe, LeTexteDuRelaisTelQuelOuSonErreur) {
  // Not connected, so no direct access: the relay answers every listing.
  const std::string liste = R"({"folder":{"id":"a b&c","name":"A \u0026 B","parentId":"racine"},"items":[]})";
  test::Banc b;
  test::Reponse relais = test::reponse(200, " " + liste + "\n");
  b.http.script = [&relais](const RequeteHTTP& r) {
    return test::estAction(r, "tb-list") ? relais : test::reponse(404);
  };

  const auto r = appeler(b, kRacine + "/api/liste?folder=a+b%26c");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r.body(), liste) << "the listing's own text, no line feed";
  EXPECT_EQ(h(r, "Content-Type"), "application/json");
  EXPECT_EQ(h(r, "Cache-Control"), "") << "no header of the front's own beside the type";

  EXPECT_EQ(appeler(b, kRacine + "/api/liste").result_int(), 200);
  const auto rs = b.http.requetes();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].url, "https://serveur.test/api/session?action=tb-list&folder=a+b%26c");
  EXPECT_EQ(rs[1].url, "https://serveur.test/api/session?action=tb-list&folder=") << "missing: the shared folder";

  relais = test::reponse(403, R"({"error":"accès refusé"})");
  const auto refus = appeler(b, kRacine + "/api/liste?folder=x");
  EXPECT_EQ(refus.result_int(), 400);
  EXPECT_EQ(refus.body(), "{\"error\":\"accès refusé\"}\n");
  EXPECT_EQ(h(refus, "Cache-Control"), "no-store");

  relais = test::reponse(200, R"({"folder":)");
  const auto illisible = appeler(b, kRacine + "/api/liste?folder=x");
  EXPECT_EQ(illisible.result_int(), 400) << "a relay reply that is not JSON is not passed on";
  EXPECT_TRUE(illisible.body().starts_with("{\"error\":\"")) << illisible.body();
}

// --- Over a real loopback connection -----------------------------------------------------------

struct FrontServi : ::testing::Test {
  test::Banc b;
  web::ServeurEnFond serveur{web::Ecouteur::ouvrir("127.0.0.1", 0).value(), web::gestionnaireFront(b.ctx)};
  unsigned short port() const { return serveur.ecouteur().port(); }
  void SetUp() override { b.ctx.valeurs.origine = "http://127.0.0.1:" + std::to_string(port()); }
};

TEST_F(FrontServi, UneConnexionPlusieursRequetesDontHEAD) {
  test::ConnexionLocale c(port());
  const auto page = c.get(kRacine + "/");
  EXPECT_EQ(page.result_int(), 200);
  EXPECT_EQ(page.body(), *web::fichierPage("index.html"));

  const auto tete = c.demander(http::verb::head, kRacine + "/qrcode.js");
  EXPECT_EQ(tete.result_int(), 200);
  EXPECT_EQ(h(tete, "Content-Length"), std::to_string(web::fichierPage("qrcode.js")->size()));
  EXPECT_EQ(tete.body(), "");

  const auto redirection = c.get(kRacine + "?q=1");
  EXPECT_EQ(redirection.result_int(), 301);
  EXPECT_EQ(h(redirection, "Location"), kRacine + "/?q=1");

  const auto etat = c.get(kRacine + "/api/etat", {{"Origin", "http://127.0.0.1:" + std::to_string(port())}});
  EXPECT_EQ(etat.result_int(), 200);
  EXPECT_TRUE(etat.body().ends_with("}\n"));

  const auto refus = c.get(kRacine + "/api/etat", {{"Origin", "http://localhost:1"}});
  EXPECT_EQ(refus.result_int(), 403);
  EXPECT_EQ(h(refus, "Content-Length"), "0");
  EXPECT_EQ(h(refus, "Content-Type"), "");

  const auto absent = c.get("/autre");
  EXPECT_EQ(absent.result_int(), 404);
  EXPECT_EQ(absent.body(), "404 page not found\n");
}

TEST_F(FrontServi, RequetesMalFormeesNArretentPasLesAutres) {
  test::ConnexionLocale fidele(port());
  EXPECT_EQ(fidele.get(kRacine + "/api/etat").result_int(), 200);
  for (const std::string& brut : {std::string("GARBAGE\r\n\r\n"), std::string("GET /\x01 HTTP/1.1\r\n\r\n"),
                                  "GET " + kRacine + "/ HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n",
                                  "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n"}) {
    test::ConnexionLocale c(port());
    c.ecrireBrut(brut);
    EXPECT_THAT(c.lireJusquaFermeture(), ::testing::StartsWith("HTTP/1.1 400")) << brut.substr(0, 60);
    EXPECT_EQ(fidele.get(kRacine + "/api/etat").result_int(), 200) << "after " << brut.substr(0, 60);
  }
}

TEST_F(FrontServi, EtatEtQuitterRepondentPendantQueLesActionsAttendentLeShell) {
  // "ouvrir" held in the shell: more of them than the server has action threads.
  std::mutex mu;
  std::condition_variable change;
  int dedans = 0, plusGrand = 0;
  bool libre = false;
  b.plateforme.surOuvrir = [&](const std::string&) -> Statut {
    std::unique_lock v(mu);
    plusGrand = std::max(plusGrand, ++dedans);
    change.notify_all();
    change.wait(v, [&] { return libre; });
    --dedans;
    return {};
  };
  const auto liberer = [&] {
    std::lock_guard v(mu);
    libre = true;
    change.notify_all();
  };
  const int fils = static_cast<int>(web::OptionsServeur{}.filsActions);
  std::vector<std::future<std::string>> ouvertures;
  // Let go before the replies are awaited, also when an assertion leaves early.
  struct Garde {
    std::function<void()> f;
    ~Garde() { f(); }
  } garde{liberer};
  for (int i = 0; i < fils + 2; ++i) {
    ouvertures.push_back(std::async(std::launch::async, [this, i] {
      test::ConnexionLocale c(port());
      return c.get(kRacine + "/api/ouvrir?path=%2Fprofil%2FDesktop%2FDEPANNAGE%2Ff" + std::to_string(i)).body();
    }));
  }
  {
    // Bounded only so that a fault fails the test instead of hanging it.
    std::unique_lock v(mu);
    ASSERT_TRUE(change.wait_for(v, std::chrono::seconds(10), [&] { return dedans == fils; }));
  }
  // The page's poll, then the end of the intervention, each on a new connection, with every
  // action thread held; the quit activity runs to its end meanwhile.
  struct Cas {
    const char* action;
    std::string corps;  // empty: any JSON object
  };
  for (const Cas& k : {Cas{"etat", ""}, Cas{"quitter", "{\"ok\":true}\n"}}) {
    const auto debut = std::chrono::steady_clock::now();
    auto reponse = std::async(std::launch::async, [this, &k] {
      test::ConnexionLocale c(port());
      return c.get(kRacine + "/api/" + k.action);
    });
    const bool repondu = reponse.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const auto attente = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut);
    if (!repondu) liberer();
    ASSERT_TRUE(repondu) << k.action << " waited behind the actions";
    const auto r = reponse.get();
    EXPECT_EQ(r.result_int(), 200) << k.action;
    if (k.corps.empty())
      EXPECT_TRUE(r.body().ends_with("}\n")) << k.action << ": " << r.body();
    else
      EXPECT_EQ(r.body(), k.corps) << k.action;
    std::cout << "[figures] " << k.action << " answered in " << attente.count() << " ms (new connection) while " << fils
              << " \"ouvrir\" held every action thread and 2 more waited\n";
  }
  EXPECT_TRUE(attendreJournal(b.plateforme, "terminer 0")) << "the end of the intervention waited behind the actions";
  liberer();
  for (auto& o : ouvertures) {
    ASSERT_EQ(o.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(o.get(), "{\"ok\":true}\n");
  }
  EXPECT_EQ(plusGrand, fils) << "never more shell calls at once than action threads";
}

}  // namespace
}  // namespace ardev
