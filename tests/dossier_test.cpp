// The folder inventory against scripted relay listings: trees that hold themselves end, and so
// do trees made up as they are listed, at the inventory's bounds.

#include "copy/dossier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plateforme/chemins.h"
#include "tests/faux_drive.h"

namespace ardev {
namespace {

using test::reponse;

// A relay listing of folder `id` holding the folders of `dossiers` (id, name).
std::string listeRelais(const std::string& id, const std::map<std::string, std::string>& dossiers) {
  std::string items;
  for (const auto& [enfant, nom] : dossiers) {
    if (!items.empty()) items += ',';
    items += R"({"folder":true,"id":")" + enfant + R"(","mimeType":"application/vnd.google-apps.folder",)" +
             R"("modifiedTime":"2024-01-01T00:00:00Z","name":")" + nom + R"(","size":0})";
  }
  return R"({"folder":{"id":")" + id + R"(","name":"x","parentId":null},"items":[)" + items + "]}";
}

TEST(Inventaire, UnDossierRencontreDeuxFoisFinitLInventaireEnErreur) {
  const std::string sep(1, kSeparateur);
  const struct {
    const char* nom;
    std::string racine;
    std::map<std::string, std::map<std::string, std::string>> arbre;  // folder id -> its folders
    std::string erreur;
  } cas[] = {
      {"a folder holding itself", "A", {{"A", {{"A", "encore"}}}}, "X" + sep + "encore"},
      {"a folder holding its parent", "A", {{"A", {{"B", "b"}}}, {"B", {{"A", "a"}}}}, "X" + sep + "b" + sep + "a"},
      {"the shared folder's empty id below it", "", {{"", {{"", "racine"}}}}, "X" + sep + "racine"},
      {"one folder in two places",
       "A",
       {{"A", {{"B", "b"}, {"C", "c"}}}, {"B", {{"D", "d"}}}, {"C", {{"D", "d"}}}, {"D", {}}},
       ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::Banc b;
    test::connecter(b);
    b.http.script = [&](const RequeteHTTP& r) {
      if (test::estAction(r, "tb-token")) return reponse(200, R"({"accessToken":"","expiresIn":0})");
      const std::string id = r.url.substr(r.url.find("folder=") + 7);
      const auto it = c.arbre.find(id);
      return it == c.arbre.end() ? reponse(404, R"({"error":"dossier introuvable"})")
                                 : reponse(200, listeRelais(id, it->second));
    };
    const inventaire inv = listerTout(b.ctx, c.racine, "X");
    ASSERT_TRUE(inv.erreur.has_value());
    if (!c.erreur.empty()) {
      EXPECT_EQ(inv.erreur->texte(), "dossier en double dans l'arborescence : " + c.erreur);
    } else {
      EXPECT_TRUE(inv.erreur->texte().starts_with("dossier en double dans l'arborescence : X" + sep))
          << inv.erreur->texte();
    }
    EXPECT_LE(test::compter(b, "tb-list"), 5u) << "each folder listed once";
  }
}

// A relay listing of folder `id` holding `dossiers` folders named "1", "2", ... of ids
// "<id>-1", "<id>-2", ..., then `fichiers` files of one byte named "f1", "f2", ...
std::string listeFabriquee(const std::string& id, int dossiers, int fichiers) {
  std::string items;
  for (int i = 1; i <= dossiers; ++i) {
    if (!items.empty()) items += ',';
    const std::string n = std::to_string(i);
    items += R"({"folder":true,"id":")" + id + "-" + n + R"(","name":")" + n + R"("})";
  }
  for (int i = 1; i <= fichiers; ++i) {
    if (!items.empty()) items += ',';
    const std::string n = std::to_string(i);
    items += R"({"folder":false,"id":"f)" + n + R"(","name":"f)" + n + R"(","size":1})";
  }
  return R"({"folder":{"id":")" + id + R"(","name":"x","parentId":null},"items":[)" + items + "]}";
}

// How deep a made-up folder id lies below "R": one level per "-".
int niveauDe(const std::string& id) { return static_cast<int>(std::count(id.begin(), id.end(), '-')); }

// The folder a tb-list request asks for.
std::string dossierDemande(const RequeteHTTP& r) { return r.url.substr(r.url.find("folder=") + 7); }

TEST(Inventaire, UnArbreSansFinSArreteAuxBornes) {
  // One listing of 100,000 files, the same for each of the ten folders that hold them.
  const std::string centMille = listeFabriquee("F", 0, 100000);
  const struct {
    const char* nom;
    // The listing of a made-up folder, by the folder's level below "R" (0) and its id; none
    // for a folder the tree does not have.
    std::function<std::optional<std::string>(int niveau, const std::string& id)> lister;
    std::string erreur;    // empty: none
    std::size_t listages;  // tb-list calls, at most
    int niveauMax;         // the deepest level listed
  } cas[] = {
      {"a chain of 64 levels below the folder copied, a file in each",
       [](int n, const std::string& id) { return listeFabriquee(id, n < 64 ? 1 : 0, 1); }, "", 65, 64},
      {"a chain of 200 levels", [](int n, const std::string& id) { return listeFabriquee(id, n < 200 ? 1 : 0, 1); },
       "arborescence trop profonde : plus de 64 niveaux de dossiers", 65, 64},
      {"1,000 folders of 101 folders each",
       [](int n, const std::string& id) -> std::optional<std::string> {
         if (n == 0) return listeFabriquee(id, 1000, 0);
         return listeFabriquee(id, n == 1 ? 101 : 0, 0);
       },
       "arborescence trop grande : plus de 100 000 dossiers", 1 + 1000, 1},
      {"10 folders of 100,000 files each",
       [&centMille](int n, const std::string& id) -> std::optional<std::string> {
         if (n == 0) return listeFabriquee(id, 10, 0);
         return centMille;
       },
       "arborescence trop grande : plus de 1 000 000 fichiers et dossiers", 11, 1},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::Banc b;
    test::connecter(b);
    b.http.script = [&](const RequeteHTTP& r) {
      if (test::estAction(r, "tb-token")) return reponse(200, R"({"accessToken":"","expiresIn":0})");
      const std::string id = dossierDemande(r);
      const auto liste = c.lister(niveauDe(id), id);
      return liste ? reponse(200, *liste) : reponse(404, R"({"error":"dossier introuvable"})");
    };
    const inventaire inv = listerTout(b.ctx, "R", "X");
    EXPECT_EQ(inv.erreur ? inv.erreur->texte() : "", c.erreur);
    EXPECT_LE(test::compter(b, "tb-list"), c.listages);
    int niveauMax = 0;
    for (const auto& r : b.http.requetes())
      if (test::estAction(r, "tb-list")) niveauMax = std::max(niveauMax, niveauDe(dossierDemande(r)));
    EXPECT_EQ(niveauMax, c.niveauMax) << "nothing listed below the bound";
  }
}

// Each file keeps its name and its folder; its whole path is written out for the copy alone.
TEST(Inventaire, CheminsEcritsPourLaCopieSeulement) {
  const std::string sep(1, kSeparateur);
  for (const std::string racine : {"X", ""}) {
    SCOPED_TRACE("folder copied named [" + racine + "]");
    test::Banc b;
    test::connecter(b);
    b.http.script = [&](const RequeteHTTP& r) {
      if (test::estAction(r, "tb-token")) return reponse(200, R"({"accessToken":"","expiresIn":0})");
      const std::string id = dossierDemande(r);
      return reponse(200, listeFabriquee(id, niveauDe(id) < 3 ? 1 : 0, 1));
    };
    const inventaire inv = listerTout(b.ctx, "R", racine);
    ASSERT_FALSE(inv.erreur) << inv.erreur->texte();
    const std::string debut = racine.empty() ? "" : racine + sep;
    std::vector<std::string> rels;
    for (const distant& d : inv.aCopier()) rels.push_back(d.Rel);
    std::sort(rels.begin(), rels.end());
    EXPECT_EQ(rels,
              (std::vector<std::string>{debut + "1" + sep + "1" + sep + "1" + sep + "f1",
                                        debut + "1" + sep + "1" + sep + "f1", debut + "1" + sep + "f1", debut + "f1"}));
    for (const fichierTrouve& f : inv.fichiers) EXPECT_EQ(f.nom, "f1");
  }
}

// Drive straight: folders by id, each with its name and its entries as files.list gives them.
struct DriveDirect {
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> dossiers;

  test::Reponse repondre(const RequeteHTTP& r) const {
    const std::string base = "https://google.test/drive/v3/files";
    if (!r.url.starts_with(base)) return reponse(404);
    const std::string reste = r.url.substr(base.size());
    if (reste.starts_with("/")) {  // files.get
      const auto it = dossiers.find(reste.substr(1, reste.find('?') - 1));
      if (it == dossiers.end()) return reponse(404);
      return reponse(200, R"({"id":")" + it->first + R"(","name":")" + it->second.first + R"(","parents":[]})");
    }
    const auto debut = reste.find("q=%27") + 5;
    const auto it = dossiers.find(reste.substr(debut, reste.find("%27", debut) - debut));
    if (it == dossiers.end()) return reponse(404);
    std::string files;
    for (const auto& e : it->second.second) files += (files.empty() ? "" : ",") + e;
    return reponse(200, R"({"files":[)" + files + "]}");
  }
};

std::string dossierDrive(const std::string& id, const std::string& nom) {
  return R"({"id":")" + id + R"(","name":")" + nom + R"(","mimeType":"application/vnd.google-apps.folder"})";
}
std::string raccourciDrive(const std::string& id, const std::string& nom, const std::string& cible) {
  return R"({"id":")" + id + R"(","name":")" + nom + R"(","mimeType":"application/vnd.google-apps.shortcut",)" +
         R"("shortcutDetails":{"targetId":")" + cible + R"(","targetMimeType":"application/vnd.google-apps.folder"}})";
}

// A shortcut is followed as the folder it points to: one to a folder of the tree (itself, a
// parent, the shared folder copied by its empty id) ends the inventory with the duplicate
// error at the shortcut's path, each folder listed once; one to a folder elsewhere is copied.
TEST(Inventaire, RaccourcisVersDesDossiersSuivisSansBoucle) {
  const std::string sep(1, kSeparateur);
  const struct {
    const char* nom;
    std::string racine;
    std::vector<std::string> entreesRacine;
    std::vector<std::string> entreesSous;
    std::string erreur;  // empty: none
    std::size_t fichiers;
  } cas[] = {
      {"a shortcut to the folder holding it",
       "R",
       {dossierDrive("S", "sous")},
       {raccourciDrive("l1", "lien", "S")},
       "X" + sep + "sous" + sep + "lien",
       0},
      {"a shortcut to a parent",
       "R",
       {dossierDrive("S", "sous")},
       {raccourciDrive("l1", "retour", "R")},
       "X" + sep + "sous" + sep + "retour",
       0},
      {"a shortcut to the shared folder copied by its empty id",
       "",
       {dossierDrive("S", "sous")},
       {raccourciDrive("l1", "accueil", "R")},
       "X" + sep + "sous" + sep + "accueil",
       0},
      {"a shortcut to a folder elsewhere", "R", {raccourciDrive("l1", "ailleurs", "A")}, {}, "", 1},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::Banc b;
    test::connecter(b);
    test::accorder(b, "g1", std::chrono::seconds(3000), "R");
    DriveDirect drive;
    drive.dossiers["R"] = {"DEPANNAGE", c.entreesRacine};
    drive.dossiers["S"] = {"sous", c.entreesSous};
    drive.dossiers["A"] = {"Ailleurs",
                           {R"({"id":"fa","name":"a.txt","mimeType":"text/plain","size":"3","md5Checksum":"abc"})"}};
    b.http.script = [&](const RequeteHTTP& r) { return drive.repondre(r); };
    const inventaire inv = listerTout(b.ctx, c.racine, "X");
    EXPECT_EQ(inv.erreur ? inv.erreur->texte() : "",
              c.erreur.empty() ? "" : "dossier en double dans l'arborescence : " + c.erreur);
    ASSERT_EQ(inv.fichiers.size(), c.fichiers);
    if (c.fichiers) {
      const auto copies = inv.aCopier();
      EXPECT_EQ(copies[0].Rel, "X" + sep + "ailleurs" + sep + "a.txt");
      EXPECT_EQ(copies[0].ID, "fa");
      EXPECT_EQ(copies[0].Md5, "abc") << "the checksum kept for the copy";
    }
    std::map<std::string, int> listages;
    for (const auto& r : b.http.requetes())
      if (r.url.find("?fields=id") != std::string::npos) ++listages[r.url];
    for (const auto& [url, n] : listages) EXPECT_EQ(n, 1) << url;
    EXPECT_LE(listages.size(), 3u);
  }
}

// Files that cannot be copied are left out of the inventory, counted by reason in the order
// met; the copy tells them in the task's "info", alongside a finished copy of the others.
TEST(Inventaire, FichiersImpossiblesComptesParRaison) {
  const auto fichier = [](const std::string& id, const std::string& refus) {
    return R"({"folder":false,"id":")" + id + R"(","name":")" + id + R"(","size":1)" +
           (refus.empty() ? "" : R"(,"unavailable":")" + refus + "\"") + "}";
  };
  const std::string interdit = "téléchargement interdit par le propriétaire",
                    formulaire = "formulaire Google sans export";
  const struct {
    const char* nom;
    std::vector<std::string> racine, sous;
    std::vector<fichiersIgnores> ignores;
    std::string info;
  } cas[] = {
      {"none", {fichier("a", "")}, {fichier("b", "")}, {}, ""},
      {"one",
       {fichier("a", "")},
       {fichier("f", formulaire), fichier("b", "")},
       {{formulaire, 1}},
       "1 fichier ignoré : " + formulaire},
      {"two reasons in two folders",
       {fichier("p", interdit), fichier("a", "")},
       {fichier("f", formulaire), fichier("q", interdit), fichier("b", "")},
       {{interdit, 2}, {formulaire, 1}},
       "3 fichiers ignorés : " + interdit + " (2), " + formulaire + " (1)"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::Banc b;
    test::connecter(b);
    auto liste = [&](const std::string& id) {
      std::string items = R"({"folder":true,"id":"S","name":"sous","size":0})";
      for (const auto& f : id == "R" ? c.racine : c.sous) items += "," + f;
      if (id != "R") items = items.substr(items.find("},") + 2);
      return R"({"folder":{"id":")" + id + R"(","name":"x","parentId":null},"items":[)" + items + "]}";
    };
    b.http.script = [&](const RequeteHTTP& r) {
      if (test::estAction(r, "tb-token")) return reponse(200, R"({"accessToken":"","expiresIn":0})");
      if (test::estAction(r, "tb-chunk")) return reponse(200, "x", {{"X-File-Size", "1"}});
      return reponse(200, liste(dossierDemande(r)));
    };
    const inventaire inv = listerTout(b.ctx, "R", "X");
    ASSERT_FALSE(inv.erreur) << inv.erreur->texte();
    EXPECT_EQ(inv.fichiers.size(), 2u) << "only the files that can be copied";
    ASSERT_EQ(inv.ignores.size(), c.ignores.size());
    for (std::size_t i = 0; i < c.ignores.size(); ++i) {
      EXPECT_EQ(inv.ignores[i].raison, c.ignores[i].raison);
      EXPECT_EQ(inv.ignores[i].nombre, c.ignores[i].nombre);
    }

    tache t;
    t.Path = "/dl/X";
    copierDossier(b.ctx, t, "R", "X");
    const tache x = b.etat.sous([&](ChampsEtat&) { return t; });
    EXPECT_EQ(x.Status, "fini") << x.Error;
    EXPECT_EQ(x.Error, "");
    EXPECT_EQ(x.Files, 2);
    EXPECT_EQ(x.FilesDone, 2);
    EXPECT_EQ(x.Info, c.info);
  }
}

}  // namespace
}  // namespace ardev
