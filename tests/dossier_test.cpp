// The folder inventory against scripted relay listings: trees that hold themselves end.

#include "copy/dossier.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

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
      {"one folder in two places", "A", {{"A", {{"B", "b"}, {"C", "c"}}}, {"B", {{"D", "d"}}}, {"C", {{"D", "d"}}}, {"D", {}}},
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
      return it == c.arbre.end() ? reponse(404, R"({"error":"dossier introuvable"})") : reponse(200, listeRelais(id, it->second));
    };
    const inventaire inv = listerTout(b.ctx, c.racine, "X");
    ASSERT_TRUE(inv.erreur.has_value());
    if (!c.erreur.empty()) {
      EXPECT_EQ(inv.erreur->texte(), "dossier en double dans l'arborescence : " + c.erreur);
    } else {
      EXPECT_TRUE(inv.erreur->texte().starts_with("dossier en double dans l'arborescence : X" + sep)) << inv.erreur->texte();
    }
    EXPECT_LE(test::compter(b, "tb-list"), 5u) << "each folder listed once";
  }
}

}  // namespace
}  // namespace ardev
