/*
 * Exercises the listing of a Drive folder, first asked straight at Google and, when that fails,
 * through the server's relay, with no network involved. `FauxDrive` is installed as the bench's
 * HTTP script and answers from folders held in memory; `BancDirect` adds a session and a valid
 * grant, so a test only changes the folder, the fault or the relay's answer it is about. The tests
 * then compare the JSON text byte for byte and check the requests recorded by the bench: their
 * order, addresses, tokens and reply ceilings.
 */
#include "drive/liste.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/ecrivain.h"
#include "tests/faux_drive.h"
#include "web/actions.h"
#include "web/parametres.h"

namespace ardev {
namespace {

using namespace std::chrono_literals;
using test::Banc;
using test::reponse;

constexpr const char* kBase = "https://google.test/drive/v3/files";
constexpr const char* kChamps =
    "fields=nextPageToken%2C+files%28id%2Cname%2CmimeType%2Csize%2CmodifiedTime%2Cmd5Checksum%2C"
    "shortcutDetails%28targetId%2CtargetMimeType%29%2Ccapabilities%28canDownload%29%29";
constexpr const char* kAgentGoogle = "ardev.exe/1.5 (gzip)";
constexpr const char* kDate = "2026-01-02T03:04:05.000Z";

// Writes the size as a JSON string, as Drive does, whereas the listing is expected to give a
// number: "1234" in, 1234 out. Without `taille` the member is left out altogether. The result must
// end with the object's closing brace, which `avec` takes off to add members.
std::string itemDrive(const std::string& id, const std::string& nom, const std::string& type,
                      std::optional<std::string> taille = std::nullopt) {
  std::string s =
      R"({"id":)" + json::texte(id) + R"(,"name":)" + json::texte(nom) + R"(,"mimeType":)" + json::texte(type);
  if (taille) s += R"(,"size":)" + json::texte(*taille);
  return s + R"(,"modifiedTime":")" + kDate + R"("})";
}

// Nothing is escaped here: `jetonPage` must come percent-encoded, such as "t%2F1000%3D" for the
// token "t/1000=", and `dossier` must be an id that needs no escaping.
std::string listeURL(const std::string& dossier, const std::string& jetonPage = "") {
  std::string u =
      std::string(kBase) + "?" + kChamps + "&includeItemsFromAllDrives=true&orderBy=folder%2Cname&pageSize=1000";
  // The position matters because whole addresses are compared: the parameters are expected in
  // alphabetical order, which puts pageToken between pageSize and q.
  if (!jetonPage.empty()) u += "&pageToken=" + jetonPage;
  return u + "&q=%27" + dossier + "%27+in+parents+and+trashed+%3D+false&supportsAllDrives=true";
}

// A Drive with a few folders, answering files.get and files.list the way Drive does; pages of
// `pageMax` entries whose tokens need escaping in a query.
struct FauxDrive {
  struct Dossier {
    std::string nom;
    std::vector<std::string> parents;
    std::vector<std::string> entrees;  // JSON objects, in Drive's order
  };
  // Keyed by folder id. An id that is absent here gets a 404, which is how a test asks for an
  // unknown folder.
  std::map<std::string, Dossier> dossiers;
  // Sets the page length on its own; the pageSize parameter of the request is not looked at. A
  // test lowers it to get several pages out of a few entries.
  std::size_t pageMax = 1000;
  // The relay's answer to "tb-list", and a fault that replaces Drive's answer when it gives one.
  std::function<test::Reponse(const RequeteHTTP&)> relais = [](const RequeteHTTP&) {
    // An error by default, so a test that expects a direct listing fails visibly if the code fell
    // back to the relay instead.
    return reponse(500, R"({"error":"relais non prévu"})");
  };
  // Asked after the token check and before the normal answer, so a fault never sees a request
  // bearing a refused token. Returning no value lets the fake answer as usual.
  std::function<std::optional<test::Reponse>(const RequeteHTTP&)> panne = [](const RequeteHTTP&) {
    return std::nullopt;
  };

  // The order of the checks decides the answer. The relay comes first because it is not a Google
  // address; anything else that is not for Google, a "tb-token" request included, gets a 404, so a
  // test that needs a new grant must put its own script in front.
  test::Reponse repondre(const RequeteHTTP& r) {
    if (test::estAction(r, "tb-list")) return relais(r);
    if (!test::versGoogle(r)) return reponse(404);
    // One token is good and any other is refused, so a test simulates an expired grant just by
    // granting a different name.
    if (test::entete(r, "Authorization") != "Bearer g1") return reponse(401, R"({"error":{"code":401}})");
    if (auto p = panne(r)) return *p;
    // What follows the base tells the two calls apart: "/sous?fields=..." is a files.get on one
    // folder, "?fields=..." a files.list.
    const std::string reste = r.url.substr(std::string(kBase).size());
    if (reste.starts_with("/")) {  // files.get
      const auto fin = reste.find('?');
      // For "/sous?fields=..." the question mark is at 5, so four characters are taken from
      // position 1: "sous". The id is not unescaped.
      const std::string id = reste.substr(1, fin - 1);
      auto it = dossiers.find(id);
      if (it == dossiers.end()) return reponse(404, R"({"error":{"code":404,"message":"File not found"}})");
      std::string parents = "[";
      // The text has length 1 while it holds just the opening bracket, so the comma starts with
      // the second parent.
      for (const auto& p : it->second.parents) parents += (parents.size() > 1 ? "," : "") + json::texte(p);
      return reponse(200, R"({"id":)" + json::texte(id) + R"(,"name":)" + json::texte(it->second.nom) +
                              R"(,"parents":)" + parents + "]}");
    }
    const web::Parametres q(reste.substr(1));
    const std::string filtre = q["q"];
    // The decoded filter reads `'racine' in parents and trashed = false`. The search from position
    // 1 finds the closing quote at 7, and the six characters between the quotes are the id.
    const std::string id = filtre.substr(1, filtre.find('\'', 1) - 1);
    auto it = dossiers.find(id);
    if (it == dossiers.end()) return reponse(404);
    const std::string jeton = q["pageToken"];
    // Reads back the offset written in the token: "t/1000=" without its first two characters is
    // "1000=", and `std::stoul` stops at the equals sign, giving 1000.
    const std::size_t debut = jeton.empty() ? 0 : std::stoul(jeton.substr(2));
    const auto& e = it->second.entrees;
    const std::size_t fin = std::min(e.size(), debut + pageMax);
    std::string corps = "{";
    // A token is given only while entries remain, so its absence ends the listing. Its slash and
    // equals sign would break the comparison of addresses if the caller sent them unescaped.
    if (fin < e.size()) corps += R"("nextPageToken":")" + std::string("t/") + std::to_string(fin) + R"(=",)";
    corps += R"("files":[)";
    // Compared with `debut`, not 0: a later page starts further in the list, and its first entry
    // must have no comma either.
    for (std::size_t i = debut; i < fin; ++i) corps += (i > debut ? "," : "") + e[i];
    return reponse(200, corps + "]}");
  }

  // The script keeps a pointer to this object, which must therefore stay in place for as long as
  // the bench may send requests.
  void installer(Banc& b) {
    b.http.script = [this](const RequeteHTTP& r) { return repondre(r); };
  }
};

// A bench connected, holding a valid grant "g1" on the shared folder "racine".
struct BancDirect : Banc {
  FauxDrive drive;
  // The grant has 3000 seconds left, so a listing starts at Google without asking the server for a
  // token first; the request counts in the tests below rely on it.
  BancDirect() {
    test::connecter(*this);
    test::accorder(*this, "g1", 3000s, "racine");
    // The root has a parent in Drive, yet the listing is expected to give it a null parentId: the
    // shared folder is the top of what can be browsed.
    drive.dossiers["racine"] = {"DEPANNAGE",
                                {"0AMonDrive"},
                                {itemDrive("sous", "Pilotes", "application/vnd.google-apps.folder"),
                                 itemDrive("f1", "outil.exe", "application/x-msdownload", "1234")}};
    // Two parents, of which the listing is expected to report "racine", the first.
    drive.dossiers["sous"] = {"Pilotes", {"racine", "autre"}, {}};
    drive.installer(*this);
  }
  // Returns the listing as unparsed text, so that tests can compare key order, escapes and number
  // format, which decoding would hide.
  Resultat<std::string> lister(const std::string& dossier) {
    json::Brut brut;
    if (auto s = listerUn(ctx, dossier, brut); !s) return std::unexpected(s.error());
    return brut.texte;
  }
};

// An empty folder id stands for the folder of the grant, so the first two rows expect the same
// text and the same addresses.
TEST(ListerGoogle, RacineEtSousDossier) {
  // Keys are in alphabetical order, and a folder, for which Drive gives no size, is listed with
  // size 0.
  const std::string itemsRacine =
      R"([{"folder":true,"id":"sous","mimeType":"application/vnd.google-apps.folder","modifiedTime":")" +
      std::string(kDate) +
      R"(","name":"Pilotes","size":0},{"folder":false,"id":"f1","mimeType":"application/x-msdownload","modifiedTime":")" +
      kDate + R"(","name":"outil.exe","size":1234}])";
  const struct {
    std::string dossier;
    std::string idListe;
    std::string attendu;
  } cas[] = {
      {"", "racine", R"({"folder":{"id":"racine","name":"DEPANNAGE","parentId":null},"items":)" + itemsRacine + "}"},
      {"racine", "racine",
       R"({"folder":{"id":"racine","name":"DEPANNAGE","parentId":null},"items":)" + itemsRacine + "}"},
      {"sous", "sous", R"({"folder":{"id":"sous","name":"Pilotes","parentId":"racine"},"items":[]})"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE("folder \"" + c.dossier + "\"");
    BancDirect b;
    auto texte = b.lister(c.dossier);
    ASSERT_TRUE(texte) << texte.error().texte();
    EXPECT_EQ(*texte, c.attendu);
    const auto rs = b.http.requetes();
    // The folder's own name and parents come from the first request and its entries from the
    // second; an empty folder still takes both.
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[0].url, std::string(kBase) + "/" + c.idListe + "?fields=id,name,parents&supportsAllDrives=true");
    EXPECT_EQ(rs[1].url, listeURL(c.idListe));
    for (const auto& r : rs) {
      EXPECT_EQ(r.methode, "GET");
      // The header lists are compared whole, so an added, missing or reordered header fails the
      // test.
      EXPECT_EQ(r.entetes, (EntetesHTTP{{"Authorization", "Bearer g1"}, {"User-Agent", kAgentGoogle}}));
    }
  }
}

// `itemDrive` with more fields of Drive's, given as JSON members.
std::string avec(std::string item, const std::string& champs) {
  // Takes off the closing brace to reopen the object. The item must already hold a member, since a
  // comma is put before the new ones.
  item.pop_back();
  return item + "," + champs + "}";
}

// Each kind of Drive entry as the listing writes it: exported documents named once with their
// extension, shortcuts as their targets, and what cannot be copied listed with its reason.
TEST(ListerGoogle, ChaqueGenreDEntreeEcritTelQuel) {
  const std::string interdit = R"("capabilities":{"canDownload":false})";
  const std::string md5 = R"("md5Checksum":"0cc175b9c0f1b6a831c399e269772661")";
  // Gives a bare member, not an object, so that it can be passed to `avec`, alone or joined to
  // others by a comma.
  auto raccourci = [](const std::string& cible, const std::string& type) {
    return R"("shortcutDetails":{"targetId":")" + cible + R"(","targetMimeType":")" + type + R"("})";
  };
  const std::string doc = "application/vnd.google-apps.document", feuille = "application/vnd.google-apps.spreadsheet",
                    dossier = "application/vnd.google-apps.folder", lien = "application/vnd.google-apps.shortcut";
  // The listed item from its folder flag on to its size, then what follows the size.
  auto attendu = [](const std::string& milieu, const std::string& fin = "") {
    // The date is spliced in just before the name, its alphabetical place, so that the rows need
    // not repeat it. `milieu` must contain `,"name"`: without it the position would be out of
    // range and the `append` below would throw.
    const auto nom = milieu.find(R"(,"name")");
    std::string item(1, '{');
    item.append(milieu, 0, nom).append(R"(,"modifiedTime":")").append(kDate).append(1, '"');
    return item.append(milieu, nom).append(fin).append(1, '}');
  };
  // `drive` is the entry as Drive sends it and `liste` the item expected from it. An exported
  // document has size 0 even when Drive gives one, as with "999" for the sheet d2. The extension
  // is added unless the name already ends with it, in either case: "Budget.XLSX" is kept,
  // "Budget.xlsx 2024" becomes "Budget.xlsx 2024.xlsx". A shortcut keeps its own name but takes
  // its target's id and type, so a ban on downloading the shortcut itself is not reported.
  const struct {
    const char* nom;
    std::string drive;
    std::string liste;
  } cas[] = {
      {"a document", itemDrive("d1", "Rapport", doc),
       attendu(R"("folder":false,"id":"d1","mimeType":")" + doc + R"(","name":"Rapport.docx","size":0)")},
      {"a sheet already named with its extension, whatever its case", itemDrive("d2", "Budget.XLSX", feuille, "999"),
       attendu(R"("folder":false,"id":"d2","mimeType":")" + feuille + R"(","name":"Budget.XLSX","size":0)")},
      {"a sheet whose name only holds the extension inside", itemDrive("d3", "Budget.xlsx 2024", feuille),
       attendu(R"("folder":false,"id":"d3","mimeType":")" + feuille + R"(","name":"Budget.xlsx 2024.xlsx","size":0)")},
      {"a drawing", itemDrive("d4", "Schéma", "application/vnd.google-apps.drawing"),
       attendu(
           R"("folder":false,"id":"d4","mimeType":"application/vnd.google-apps.drawing","name":"Schéma.pdf","size":0)")},
      {"a file with its checksum", avec(itemDrive("p1", "Notice.pdf", "application/pdf", "2048"), md5),
       attendu(R"("folder":false,"id":"p1",)" + md5 +
               R"(,"mimeType":"application/pdf","name":"Notice.pdf","size":2048)")},
      {"a file without size", itemDrive("p2", "sans-taille.bin", "application/octet-stream"),
       attendu(R"("folder":false,"id":"p2","mimeType":"application/octet-stream","name":"sans-taille.bin","size":0)")},
      {"a size that is no number", itemDrive("p3", "illisible.bin", "application/octet-stream", "12k"),
       attendu(R"("folder":false,"id":"p3","mimeType":"application/octet-stream","name":"illisible.bin","size":0)")},
      {"a file its owner keeps from download",
       avec(itemDrive("p4", "confidentiel.pdf", "application/pdf", "10"), md5 + "," + interdit),
       attendu(R"("folder":false,"id":"p4",)" + md5 +
                   R"(,"mimeType":"application/pdf","name":"confidentiel.pdf","size":10)",
               R"(,"unavailable":"téléchargement interdit par le propriétaire")")},
      {"a document its owner keeps from export", avec(itemDrive("d5", "Privé", doc), interdit),
       attendu(R"("folder":false,"id":"d5","mimeType":")" + doc + R"(","name":"Privé.docx","size":0)",
               R"(,"unavailable":"téléchargement interdit par le propriétaire")")},
      {"a folder, whatever its capabilities", avec(itemDrive("s1", "Archives", dossier), interdit),
       attendu(R"("folder":true,"id":"s1","mimeType":")" + dossier + R"(","name":"Archives","size":0)")},
      {"a form", itemDrive("x1", "Questionnaire", "application/vnd.google-apps.form"),
       attendu(
           R"("folder":false,"id":"x1","mimeType":"application/vnd.google-apps.form","name":"Questionnaire","size":0)",
           R"(,"unavailable":"formulaire Google sans export")")},
      {"a site", itemDrive("x2", "Intranet", "application/vnd.google-apps.site"),
       attendu(R"("folder":false,"id":"x2","mimeType":"application/vnd.google-apps.site","name":"Intranet","size":0)",
               R"(,"unavailable":"site Google sans export")")},
      {"a map", itemDrive("x3", "Tournée", "application/vnd.google-apps.map"),
       attendu(R"("folder":false,"id":"x3","mimeType":"application/vnd.google-apps.map","name":"Tournée","size":0)",
               R"(,"unavailable":"carte Google sans export")")},
      {"another Google type", itemDrive("x4", "Tableau blanc", "application/vnd.google-apps.jam"),
       attendu(
           R"("folder":false,"id":"x4","mimeType":"application/vnd.google-apps.jam","name":"Tableau blanc","size":0)",
           R"(,"unavailable":"document Google sans export")")},
      {"a shortcut to a file: the target's id and type, size unknown",
       avec(itemDrive("r1", "outil (lien).exe", lien), raccourci("f9", "application/x-msdownload")),
       attendu(R"("folder":false,"id":"f9","mimeType":"application/x-msdownload","name":"outil (lien).exe","size":0)")},
      {"a shortcut to a folder", avec(itemDrive("r2", "Pilotes partagés", lien), raccourci("sous", dossier)),
       attendu(R"("folder":true,"id":"sous","mimeType":")" + dossier + R"(","name":"Pilotes partagés","size":0)")},
      {"a shortcut to a document", avec(itemDrive("r3", "Rapport (lien)", lien), raccourci("d1", doc)),
       attendu(R"("folder":false,"id":"d1","mimeType":")" + doc + R"(","name":"Rapport (lien).docx","size":0)")},
      {"a shortcut to a form",
       avec(itemDrive("r4", "Sondage", lien), raccourci("x1", "application/vnd.google-apps.form")),
       attendu(R"("folder":false,"id":"x1","mimeType":"application/vnd.google-apps.form","name":"Sondage","size":0)",
               R"(,"unavailable":"formulaire Google sans export")")},
      {"a shortcut whose own capabilities forbid download: its target's are not those",
       avec(itemDrive("r5", "lien.pdf", lien), raccourci("p1", "application/pdf") + "," + interdit),
       attendu(R"("folder":false,"id":"p1","mimeType":"application/pdf","name":"lien.pdf","size":0)")},
      {"a shortcut without target", itemDrive("r6", "Cassé", lien),
       attendu(R"("folder":false,"id":"r6","mimeType":")" + lien + R"(","name":"Cassé","size":0)",
               R"(,"unavailable":"raccourci sans cible")")},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    BancDirect b;
    b.drive.dossiers["racine"].entrees = {c.drive};
    auto texte = b.lister("");
    ASSERT_TRUE(texte) << texte.error().texte();
    EXPECT_EQ(*texte, R"({"folder":{"id":"racine","name":"DEPANNAGE","parentId":null},"items":[)" + c.liste + "]}");
    // An entry that cannot be copied must not make the direct listing fail, which would send it to
    // the relay.
    EXPECT_EQ(test::compter(b, "tb-list"), 0u);
    contenu lu;
    ASSERT_TRUE(json::decoder(*texte, lu));
    ASSERT_EQ(lu.Items.size(), 1u);
    // Reads the written text back and requires the checksum to be empty exactly when the member is
    // absent; the next line does the same for the reason of refusal.
    EXPECT_EQ(lu.Items[0].Md5.empty(), c.liste.find("md5Checksum") == std::string::npos);
    EXPECT_EQ(lu.Items[0].Refus.empty(), c.liste.find("unavailable") == std::string::npos);
  }
}

// A Google 401 drops the grant; the listing is asked again, straight at Google, with the one
// the server hands out next, and goes to the relay only when that one is refused too.
TEST(ListerUn, UnRefusDuJetonGoogleLeRenouvelleEtReessaieEnDirect) {
  // Has no items, unlike the fake's root with its two entries, so the text alone shows which of
  // the two sources answered.
  const std::string relais = R"({"folder":{"id":"racine","name":"DEPANNAGE","parentId":null},"items":[]})";
  // The server hands out either a token the fake accepts or the refused one once more, which
  // covers a renewal that works and one that does not.
  for (const std::string suivant : {"g1", "g-perime"}) {
    SCOPED_TRACE("next token " + suivant);
    BancDirect b;
    test::accorder(b, "g-perime", 3000s, "racine");
    b.drive.relais = [&](const RequeteHTTP&) { return reponse(200, relais); };
    // Replaces the script set by the bench's constructor, because the fake alone has no answer for
    // "tb-token"; everything else is passed on to it.
    b.http.script = [&](const RequeteHTTP& r) {
      if (test::estAction(r, "tb-token"))
        return reponse(200, R"({"accessToken":")" + suivant + R"(","expiresIn":3600,"folderId":"racine"})");
      return b.drive.repondre(r);
    };
    auto texte = b.lister("");
    ASSERT_TRUE(texte) << texte.error().texte();
    EXPECT_EQ(test::compter(b, "tb-token"), 1u);
    std::vector<std::string> jetons;
    for (const auto& r : b.http.requetes())
      if (test::versGoogle(r)) jetons.push_back(*test::entete(r, "Authorization"));
    if (suivant == "g1") {
      EXPECT_NE(*texte, relais);
      EXPECT_EQ(test::compter(b, "tb-list"), 0u);
      // The refused files.get, then the whole listing from its start with the new token: files.get
      // again and files.list.
      EXPECT_EQ(jetons, (std::vector<std::string>{"Bearer g-perime", "Bearer g1", "Bearer g1"}));
      EXPECT_EQ(b.etat.sous([](ChampsEtat& e) { return e.accesCourant->jeton; }), "g1");
    } else {
      EXPECT_EQ(*texte, relais);
      EXPECT_EQ(test::compter(b, "tb-list"), 1u);
      // The second refusal is final: one renewal for a listing, then the relay, so a server that
      // keeps giving a bad token cannot cause a loop.
      EXPECT_EQ(jetons, (std::vector<std::string>{"Bearer g-perime", "Bearer g-perime"}));
      // The refused replacement is dropped as well, and does not remain for the next listing.
      EXPECT_FALSE(b.etat.sous([](ChampsEtat& e) { return e.accesCourant; }));
    }
  }
}

// Any other failure keeps the grant, and a single direct try.
TEST(ListerUn, UneAutrePanneGardeLeJetonEtNeReessaiePas) {
  BancDirect b;
  // Fails whatever is asked of Google, so the first request, files.get, already ends the direct
  // try and files.list is not sent.
  b.drive.panne = [](const RequeteHTTP&) -> std::optional<test::Reponse> { return reponse(403, "rate limit"); };
  b.drive.relais = [](const RequeteHTTP&) {
    return reponse(200, R"({"folder":{"id":"racine","name":"D","parentId":null},"items":[]})");
  };
  // The caller sees a success, since the relay answered; the failure at Google shows only in the
  // requests counted below.
  ASSERT_TRUE(b.lister(""));
  std::size_t google = 0;
  for (const auto& r : b.http.requetes()) google += test::versGoogle(r) ? 1 : 0;
  EXPECT_EQ(google, 1u);
  EXPECT_EQ(test::compter(b, "tb-token"), 0u);
  EXPECT_EQ(b.etat.sous([](ChampsEtat& e) { return e.accesCourant->jeton; }), "g1");
}

TEST(ListerGoogle, DeuxMilleCinqCentsEntreesEnTroisPages) {
  BancDirect b;
  auto& entrees = b.drive.dossiers["racine"].entrees;
  entrees.clear();
  // Ten folders and then files whose size equals their index, so an entry lost, repeated or out of
  // order at a page boundary is noticed.
  for (int i = 0; i < 2500; ++i) {
    const std::string n = std::to_string(i);
    entrees.push_back(i < 10 ? itemDrive("dos" + n, "Dossier " + n, "application/vnd.google-apps.folder")
                             : itemDrive("fic" + n, "fichier " + n, "text/plain", n));
  }
  json::Brut brut;
  ASSERT_TRUE(listerUn(b.ctx, "", brut));
  contenu lu;
  ASSERT_TRUE(json::decoder(brut.texte, lu));
  EXPECT_EQ(lu.Folder.ID, "racine");
  EXPECT_EQ(lu.Folder.Name, "DEPANNAGE");
  ASSERT_EQ(lu.Items.size(), 2500u);
  for (std::size_t i = 0; i < lu.Items.size(); ++i) {
    const std::string n = std::to_string(i);
    const bool dossier = i < 10;
    // One comparison per entry, stopping at the first mismatch, instead of thousands of failures
    // after a single shift.
    if (lu.Items[i].ID != (dossier ? "dos" : "fic") + n || lu.Items[i].Folder != dossier ||
        lu.Items[i].Size != (dossier ? 0 : static_cast<std::int64_t>(i)))
      FAIL() << "entry " << i << " is " << lu.Items[i].ID;
  }
  const auto rs = b.http.requetes();
  // One files.get, then the pages from 0, 1000 and 2000; the last holds 500 entries and no token.
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(rs[1].url, listeURL("racine"));
  // The token received as "t/1000=" must be sent back escaped.
  EXPECT_EQ(rs[2].url, listeURL("racine", "t%2F1000%3D"));
  EXPECT_EQ(rs[3].url, listeURL("racine", "t%2F2000%3D"));
}

TEST(ListerUn, EchecDirectRepriseParLeRelais) {
  const std::string relais = R"({"folder":{"id":"racine","name":"DEPANNAGE","parentId":null},"items":[]})";
  const struct {
    const char* nom;
    std::function<std::optional<test::Reponse>(const RequeteHTTP&)> panne;
    // How far the direct try gets, files.get included: 3 when the second page fails, 1 when
    // nothing answers, 2 when the first page cannot be decoded.
    std::size_t requetesGoogle;
  } cas[] = {
      {"second page fails",
       [](const RequeteHTTP& r) -> std::optional<test::Reponse> {
         if (r.url.find("pageToken=") != std::string::npos) return reponse(500, "backend error");
         return std::nullopt;
       },
       3},
      {"Google unreachable", [](const RequeteHTTP&) -> std::optional<test::Reponse> { return test::sansReponse(); }, 1},
      {"page does not decode",
       [](const RequeteHTTP& r) -> std::optional<test::Reponse> {
         if (r.url.find("&q=") != std::string::npos) return reponse(200, R"({"files":"pas une liste"})");
         return std::nullopt;
       },
       2},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    BancDirect b;
    b.drive.pageMax = 1;  // the root's two entries take two pages
    b.drive.panne = c.panne;
    // The blanks around the relay's text must be gone from the result, while the text inside is
    // passed on unchanged.
    b.drive.relais = [&](const RequeteHTTP&) { return reponse(200, "  " + relais + "\n"); };
    auto texte = b.lister("");
    ASSERT_TRUE(texte) << texte.error().texte();
    EXPECT_EQ(*texte, relais) << "the relay's listing, not a partial direct one";
    const auto rs = b.http.requetes();
    // The extra request is the relay's, and the checks below require it to come last.
    ASSERT_EQ(rs.size(), c.requetesGoogle + 1);
    for (std::size_t i = 0; i < c.requetesGoogle; ++i) EXPECT_TRUE(test::versGoogle(rs[i])) << rs[i].url;
    // The relay is given the empty id as the caller gave it, not the "racine" that the direct try
    // used in its place.
    EXPECT_EQ(rs.back().url, "https://serveur.test/api/session?action=tb-list&folder=");
    // The relay is asked with the session's token; Google's is not sent to it.
    EXPECT_EQ(test::entete(rs.back(), "Authorization"), "Bearer jeton-session");
  }
}

// A 404 from Drive is not taken as the final word: the relay is asked too, and its "error" member
// becomes the message.
TEST(ListerUn, DossierInconnuDeDriveDonneLErreurDuRelais) {
  BancDirect b;
  b.drive.relais = [](const RequeteHTTP&) { return reponse(404, R"({"error":"dossier introuvable"})"); };
  auto texte = b.lister("inconnu");
  ASSERT_FALSE(texte);
  EXPECT_EQ(texte.error().texte(), "dossier introuvable");
  const auto rs = b.http.requetes();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].url, std::string(kBase) + "/inconnu?fields=id,name,parents&supportsAllDrives=true");
  EXPECT_EQ(rs[1].url, "https://serveur.test/api/session?action=tb-list&folder=inconnu");
}

TEST(ListerUn, SansAccesDirectLeRelaisRecoitLIdEchappe) {
  // A plain bench, connected but without a grant, so the listing has to ask the server for one
  // first.
  Banc b;
  test::connecter(b);
  const std::string relais = R"({"folder":{"id":"a b&c/é","name":"X","parentId":"racine"},"items":[]})";
  b.http.script = [&](const RequeteHTTP& r) {
    // An empty token means that no direct access is offered; it is not an error, and the listing
    // goes on through the relay.
    if (test::estAction(r, "tb-token")) return reponse(200, R"({"accessToken":"","expiresIn":3600})");
    if (test::estAction(r, "tb-list")) return reponse(200, relais);
    return reponse(404);
  };
  json::Brut brut;
  ASSERT_TRUE(listerUn(b.ctx, "a b&c/é", brut));
  EXPECT_EQ(brut.texte, relais);
  const auto rs = b.http.requetes();
  ASSERT_EQ(rs.size(), 2u);
  // Form encoding: a space becomes a plus sign, and "é" is escaped as its two UTF-8 bytes, C3 and
  // A9.
  EXPECT_EQ(rs[1].url, "https://serveur.test/api/session?action=tb-list&folder=a+b%26c%2F%C3%A9");
}

TEST(ListerUn, RelaisMalFormeDonneLErreurDuDecodeur) {
  Banc b;
  test::connecter(b);
  b.http.script = [&](const RequeteHTTP& r) {
    // A successful status with a body cut short: the status alone must not make it a listing.
    if (test::estAction(r, "tb-list")) return reponse(200, R"({"folder":)");
    return reponse(200, R"({"accessToken":""})");
  };
  json::Brut brut;
  auto s = listerUn(b.ctx, "", brut);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().texte().empty());
}

// The page token a files.list request asks for ("" for the first page).
std::string jetonDemande(const RequeteHTTP& r) {
  // `Parametres` undoes the escaping, so the token compares equal to the one the page gave.
  return web::Parametres(r.url.substr(r.url.find('?') + 1))["pageToken"];
}

// A page of `n` files named after the token asked, whose next page is `suivant`.
test::Reponse pageDe(const RequeteHTTP& r, std::size_t n, const std::string& suivant, std::size_t tailleNom = 0) {
  // The next token is written even when empty, so an empty string must count as the end of the
  // list just as a missing member does.
  std::string corps = R"({"nextPageToken":)" + json::texte(suivant) + R"(,"files":[)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) corps += ',';
    corps +=
        itemDrive(std::string("f") + std::to_string(i),
                  tailleNom ? std::string(tailleNom, 'n') : jetonDemande(r) + std::to_string(i), "text/plain", "1");
  }
  return reponse(200, corps + "]}");
}

// Drives whose listing would never end, or never fit: each stops at its bound with its own text,
// after as many pages as that bound allows, and the listing then comes from the relay.
TEST(ListerGoogle, ListeSansFinOuTropGrandeArreteeASaBorne) {
  using Page = std::function<test::Reponse(const RequeteHTTP&)>;
  // Turns the token "p7" into 7 and no token into 0, so that a page can name a next one not seen
  // before.
  const auto numero = [](const RequeteHTTP& r) {
    const std::string j = jetonDemande(r);
    return j.empty() ? 0 : std::stoi(j.substr(1));
  };
  // `pages` counts the files.list requests made before the listing stops. A hundred pages of 1,000
  // entries make exactly 100000, which is still accepted, so the 101st is the one refused. Names
  // of 1 MiB pass 32 MiB on the 32nd page, because the other members of the entries come on top of
  // the names.
  const struct {
    const char* nom;
    Page page;
    std::string erreur;
    std::size_t pages;
  } cas[] = {
      {"the same token again", [](const RequeteHTTP& r) { return pageDe(r, 1, "encore"); },
       "Google Drive : liste sans fin (page déjà reçue)", 2},
      {"a cycle of three tokens",
       [](const RequeteHTTP& r) {
         // The requests carry no token, then A, B and C, and the fourth page gives A again.
         // Comparing with the previous token alone would miss this cycle.
         const std::string j = jetonDemande(r);
         return pageDe(r, 1, j == "" ? "A" : j == "A" ? "B" : j == "B" ? "C" : "A");
       },
       "Google Drive : liste sans fin (page déjà reçue)", 4},
      {"empty pages, a new token each time",
       [&](const RequeteHTTP& r) { return pageDe(r, 0, std::string("p") + std::to_string(numero(r) + 1)); },
       "Google Drive : liste sans fin (plus de 500 pages)", 500},
      {"1,000 entries a page, a new token each time",
       [&](const RequeteHTTP& r) { return pageDe(r, 1000, std::string("p") + std::to_string(numero(r) + 1)); },
       "dossier trop grand : plus de 100000 éléments", 101},
      {"names of 1 MiB",
       [&](const RequeteHTTP& r) { return pageDe(r, 1, std::string("p") + std::to_string(numero(r) + 1), 1 << 20); },
       "dossier trop grand : plus de 32 Mio de liste", 32},
      {"a page past its ceiling",
       [](const RequeteHTTP& r) {
         auto p = pageDe(r, 1, "");
         // The page is valid JSON, and the blanks would be harmless; it is refused for its length
         // alone.
         p->corps += std::string(kPageMax, ' ');
         return p;
       },
       "réponse illisible : JSON invalide", 1},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    BancDirect b;
    // Lets files.get through to the fake, since its address has no q parameter, and replaces the
    // pages only.
    b.drive.panne = [&](const RequeteHTTP& r) -> std::optional<test::Reponse> {
      if (r.url.find("&q=") == std::string::npos) return std::nullopt;
      return c.page(r);
    };
    // Calls the direct listing itself: through `listerUn` the relay would take over and hide the
    // error text checked here.
    auto texte = listerGoogle(b.ctx, *test::accesCourant(b), "");
    ASSERT_FALSE(texte);
    EXPECT_EQ(texte.error().texte(), c.erreur);
    const auto rs = b.http.requetes();
    ASSERT_EQ(rs.size(), 1 + c.pages) << "files.get, then the pages read";
    // The two calls have ceilings of their own: that of an ordinary JSON reply for files.get, and
    // a page's for files.list.
    EXPECT_EQ(rs[0].plafond(200), kReponseJSONMax);
    EXPECT_EQ(rs[1].plafond(200), kPageMax);
  }
  // The same endless list again, this time through `listerUn`, to show that a bound being reached
  // leads to the relay like any other direct failure.
  BancDirect b;
  b.drive.panne = [&](const RequeteHTTP& r) -> std::optional<test::Reponse> {
    if (r.url.find("&q=") == std::string::npos) return std::nullopt;
    return pageDe(r, 1, "encore");
  };
  const std::string relais = R"({"folder":{"id":"racine","name":"DEPANNAGE","parentId":null},"items":[]})";
  b.drive.relais = [&](const RequeteHTTP&) { return reponse(200, relais); };
  auto texte = b.lister("");
  ASSERT_TRUE(texte) << texte.error().texte();
  EXPECT_EQ(*texte, relais);
  EXPECT_EQ(b.http.requetes().size(), 4u) << "files.get, two pages, then the relay";
}

// The relay's listing is one reply, read up to the listing's ceiling: past it, it counts as no
// listing at all, even when its first part is one.
TEST(ListerUn, ListeDuRelaisAuDelaDuPlafond) {
  const std::string liste = R"({"folder":{"id":"racine","name":"DEPANNAGE","parentId":null},"items":[]})";
  // The second body is the same valid listing followed by enough blanks to pass the ceiling by the
  // listing's own length.
  for (const std::size_t blancs : {std::size_t{0}, static_cast<std::size_t>(kListeMax)}) {
    SCOPED_TRACE(blancs);
    Banc b;
    test::connecter(b);
    b.http.script = [&](const RequeteHTTP& r) {
      if (test::estAction(r, "tb-list")) return reponse(200, liste + std::string(blancs, ' '));
      return reponse(200, R"({"accessToken":""})");
    };
    json::Brut brut;
    auto s = listerUn(b.ctx, "", brut);
    if (blancs == 0) {
      ASSERT_TRUE(s) << s.error().texte();
      EXPECT_EQ(brut.texte, liste);
    } else {
      ASSERT_FALSE(s);
      // The same text as for broken JSON; the message does not say that the size was the cause.
      EXPECT_EQ(s.error().texte(), "réponse illisible : JSON invalide");
    }
    EXPECT_EQ(b.http.requetes().back().plafond(200), kListeMax);
  }
}

TEST(ListerGoogle, CaracteresSpeciauxEchappesEtRelus) {
  BancDirect b;
  b.drive.dossiers["racine"].entrees = {itemDrive("f1", "Son & Vidéo <1>.zip", "application/zip", "7")};
  auto texte = b.lister("");
  ASSERT_TRUE(texte);
  EXPECT_NE(texte->find(R"("name":"Son \u0026 Vidéo \u003c1\u003e.zip")"), std::string::npos) << *texte;
  // Looks through the whole text, so a raw ampersand outside the name would fail as well.
  EXPECT_EQ(texte->find('&'), std::string::npos) << *texte;
  contenu lu;
  ASSERT_TRUE(json::decoder(*texte, lu));
  ASSERT_EQ(lu.Items.size(), 1u);
  EXPECT_EQ(lu.Items[0].Name, "Son & Vidéo <1>.zip");
}

TEST(ActionListe, TexteDeLaListeOuErreur) {
  {
    BancDirect b;
    // The action reads the folder from the query string and passes the listing's text on as it is.
    auto r = web::actionListe(b.ctx, web::Parametres("folder=sous"));
    EXPECT_EQ(r.forme, web::ReponseApi::Forme::liste);
    EXPECT_EQ(r.texte, R"({"folder":{"id":"sous","name":"Pilotes","parentId":"racine"},"items":[]})");
  }
  {
    BancDirect b;
    // The fake does not know this folder, so the direct try fails first and the text returned is
    // the relay's own message.
    b.drive.relais = [](const RequeteHTTP&) { return reponse(403, R"({"error":"accès refusé"})"); };
    auto r = web::actionListe(b.ctx, web::Parametres("folder=inconnu"));
    EXPECT_EQ(r.forme, web::ReponseApi::Forme::erreur);
    EXPECT_EQ(r.texte, "accès refusé");
  }
}

}  // namespace
}  // namespace ardev
