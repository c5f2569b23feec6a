// The demo approval server keeps the protocol promises the toolbox relies on: the approval
// exchange and its tokens, the relay's listing form and pieces, the Drive stand-in's listing
// pages, ranges and exports, and the scripted faults. Spoken to over real loopback HTTP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/arbre.h"
#include "demo/documents.h"
#include "demo/md5.h"
#include "demo/serveur_demo.h"
#include "plateforme/http.h"
#include "tests/demo_echange.h"

namespace ardev::demo {
namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::string_literals;

// A CRC-32 computed bit by bit, independent of the table the server uses.
std::uint32_t crcBitABit(std::string_view s) {
  // The register starts with all bits set and is complemented at the end, as the zip format's
  // CRC-32 requires; leaving out either step gives another value for the same bytes.
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char o : s) {
    c ^= o;
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only when a 1 is shifted out. This does the work of a branch in unsigned
    // arithmetic, where the wraparound is well defined.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Zip fields are little-endian, so the first byte is the low one. The casts matter where char is
// signed: a byte 0xFF would otherwise widen to -1 and fill the upper bits. There is no bounds
// check, so the caller must make sure that p + 1 is inside the view.
std::uint32_t lire16(std::string_view s, std::size_t p) {
  return static_cast<unsigned char>(s[p]) | (static_cast<unsigned char>(s[p + 1]) << 8);
}
// The low half comes first: the bytes 50 4B 05 06 read as 0x4B50 and 0x0605, which join into
// 0x06054B50. The halves are already 32-bit unsigned, so the shift by 16 loses nothing.
std::uint32_t lire32(std::string_view s, std::size_t p) { return lire16(s, p) | (lire16(s, p + 2) << 16); }

// Reads a zip archive the way an unzipping tool does (end record, central directory, each
// local header and its data) and checks every entry's CRC. Returns name -> contents.
std::map<std::string, std::string> lireZip(std::string_view z) {
  std::map<std::string, std::string> entrees;
  EXPECT_GE(z.size(), 22u);
  // ASSERT macros need a function returning void, so the failed expectation above does not stop
  // this one. Without the explicit return, z.size() - 22 would wrap around to a huge position.
  if (z.size() < 22) return entrees;
  // The end record is 22 bytes long when the archive carries no comment. This reader counts on
  // that and takes the last 22 bytes instead of searching backwards for the signature.
  const std::size_t fin = z.size() - 22;
  EXPECT_EQ(lire32(z, fin), 0x06054B50u) << "end of central directory";
  const std::uint32_t nombre = lire16(z, fin + 10), tailleCentral = lire32(z, fin + 12);
  std::size_t p = lire32(z, fin + 16);
  // The central directory must end exactly where the end record begins, so a wrong offset or size,
  // or stray bytes between the two, shows here.
  EXPECT_EQ(p + tailleCentral, fin);
  // 46 is the fixed part of a central entry. The second condition stops the walk before a header
  // that would run into the end record when the entry count or a length is wrong; the count check
  // after the loop then reports the shortfall.
  for (std::uint32_t i = 0; i < nombre && p + 46 <= fin; ++i) {
    EXPECT_EQ(lire32(z, p), 0x02014B50u);
    const std::uint32_t methode = lire16(z, p + 10), crc = lire32(z, p + 16), taille = lire32(z, p + 20);
    const std::uint32_t longNom = lire16(z, p + 28), extra = lire16(z, p + 30), commentaire = lire16(z, p + 32);
    const std::size_t local = lire32(z, p + 42);
    const std::string nom(z.substr(p + 46, longNom));
    // Method 0 means stored: the bytes in the archive are the contents themselves. The reader
    // depends on it, since it cuts the data out and computes its CRC without inflating anything.
    EXPECT_EQ(methode, 0u) << nom;
    EXPECT_EQ(lire32(z, local), 0x04034B50u) << nom;
    // The CRC stands in both the central entry and the local header. The two copies are compared
    // here, and the data is checked against them further down, so all three must agree.
    EXPECT_EQ(lire32(z, local + 14), crc) << nom;
    EXPECT_EQ(std::string(z.substr(local + 30, lire16(z, local + 26))), nom);
    // The data follows the 30 fixed bytes of the local header, its name and its extra field. The
    // lengths are read from the local header because its extra field may differ in size from the
    // one in the central directory.
    const std::size_t donnees = local + 30 + lire16(z, local + 26) + lire16(z, local + 28);
    const std::string contenu(z.substr(donnees, taille));
    EXPECT_EQ(crcBitABit(contenu), crc) << nom;
    entrees[nom] = contenu;
    // The next central entry starts after this one's three variable fields; leaving one out would
    // put the following signature check on the wrong bytes.
    p += 46 + longNom + extra + commentaire;
  }
  // This catches a walk that stopped early and also a name used twice, because a second entry of
  // the same name overwrites the first in the map and leaves the size one short.
  EXPECT_EQ(entrees.size(), nombre);
  return entrees;
}

// Checks a PDF's frame: header, every cross-reference offset landing on its object, the
// trailer's pointer landing on the table, and the end marker.
void verifierPdf(const std::string& pdf) {
  // The function returns void so that it can use ASSERT. A fatal failure leaves this function
  // only: the calling test goes on with its next line.
  EXPECT_THAT(pdf, StartsWith("%PDF-1."));
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
  // The search runs from the end because the valid pointer is the last one in the file.
  const auto pointeur = pdf.rfind("startxref\n");
  ASSERT_NE(pointeur, std::string::npos);
  // The marker and its newline take 10 characters; stoul then reads the digits and stops at the
  // next newline.
  const std::size_t xref = std::stoul(pdf.substr(pointeur + 10));
  ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  // Seven characters are skipped, "xref\n" and "0 ", to reach the number of entries. That number
  // includes the free entry 0, so a table headed "0 6" gives 5 objects.
  const std::size_t objets = std::stoul(pdf.substr(xref + 7)) - 1;
  // The search from xref + 5 finds the end of the "0 n" line. Entries are exactly 20 bytes each,
  // which lets the loop below reach entry i by multiplication instead of parsing.
  const std::size_t table = pdf.find('\n', xref + 5) + 1 + 20;  // after the free entry
  ASSERT_GE(objets, 5u);
  for (std::size_t i = 0; i < objets; ++i) {
    const std::string ligne = pdf.substr(table + 20 * i, 20);
    // An entry is a 10-digit offset followed by these 10 characters. Checking them first also
    // proves that the fixed 20-byte step has stayed aligned, before the offset is trusted as a
    // number.
    ASSERT_EQ(ligne.substr(10), " 00000 n \n") << ligne;
    const std::size_t position = std::stoul(ligne.substr(0, 10));
    // The table starts after the free entry, so index i belongs to object i + 1.
    const std::string attendu = std::to_string(i + 1) + " 0 obj";
    EXPECT_EQ(pdf.substr(position, attendu.size()), attendu) << "object " << i + 1;
  }
  // Only the first stream of the document is measured. Its /Length must be written as a plain
  // number, since stoul reads it in place.
  const auto longueur = pdf.find("/Length ");
  ASSERT_NE(longueur, std::string::npos);
  const std::size_t n = std::stoul(pdf.substr(longueur + 8));
  const std::size_t debut = pdf.find("stream\n", longueur) + 7;
  // The stated length must end right before the newline and "endstream", 10 characters together. A
  // length off by one byte in either direction fails the comparison.
  EXPECT_EQ(pdf.compare(debut + n, 10, "\nendstream"), 0) << "stream length";
}

// The export test sends these as the mimeType asked for and expects them back as Content-Type. It
// also looks for them inside the package's [Content_Types].xml, as a part of the longer type
// declared there.
constexpr std::string_view kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr std::string_view kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view kPptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// Three requests share one clock: d is approved, autre is refused and tardive is left to run out.
// The order matters, because the clock is moved only after everything that needs a living request
// has been checked.
TEST_F(DemoEchanges, DemandeDApprobationDeLAttenteAApprouveeRefuseeOuExpiree) {
  // The computer name holds characters that HTML gives a meaning to; the phone page further down
  // must show them escaped.
  const json d = creer("PC <Dupont> & fils");
  // MatchesRegex must match the whole text, so these patterns fix the length as well as the
  // alphabet. The brackets and repetition counts need GoogleTest to run on a full regular
  // expression library, as its own simple syntax has neither.
  EXPECT_THAT(d["id"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{16}"));
  EXPECT_THAT(d["secret"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_THAT(d["code"].get<std::string>(), ::testing::MatchesRegex("[0-9]{2}"));
  EXPECT_EQ(d["approveUrl"], serveur_->url() + "/approuver?id=" + d["id"].get<std::string>());
  EXPECT_EQ(d["expiresInSeconds"], 300);
  const json autre = creer();
  EXPECT_NE(autre["id"], d["id"]);
  EXPECT_NE(autre["secret"], d["secret"]);

  // The secret guards the request; an unknown id is no request at all.
  Echange refus = action("tb-poll", {{"id", d["id"]}, {"secret", "mauvais"}});
  // The id is known and the secret is wrong, which gives 403. The reversed case below, a true
  // secret under an unknown id, gives 404, so the id is what decides whether there is a request at
  // all.
  EXPECT_EQ(refus.statut, 403);
  EXPECT_FALSE(refus.objet()["error"].get<std::string>().empty());
  EXPECT_EQ(action("tb-notify", {{"id", d["id"]}, {"secret", ""}}).statut, 403);
  EXPECT_EQ(action("tb-poll", {{"id", "inconnue"}, {"secret", d["secret"]}}).statut, 404);

  // Comparing the whole object also proves that a waiting request carries its token and expiry
  // fields, empty and zero, and no further field.
  EXPECT_EQ(sonder(d), json({{"etat", "attente"}, {"token", ""}, {"expiresAt", 0}}));

  // The push reaches the phone once; it is then marked on the phone's page.
  const json ids = {{"id", d["id"]}, {"secret", d["secret"]}};
  EXPECT_EQ(action("tb-notify", ids).objet(), json({{"etat", "envoye"}}));
  EXPECT_EQ(action("tb-notify", ids).objet(), json({{"etat", "deja"}}));
  const Echange telephone = get("/telephone");
  EXPECT_EQ(telephone.statut, 200);
  EXPECT_THAT(telephone.corps, HasSubstr("PC &lt;Dupont&gt; &amp; fils"));
  EXPECT_THAT(telephone.corps, HasSubstr("Notification push"));
  EXPECT_THAT(telephone.corps, HasSubstr(">Approuver</button>"));
  EXPECT_THAT(telephone.corps, HasSubstr(">Refuser</button>"));

  // The owner's button, as the phone page posts it.
  const Echange choix = post("/decision", "id=" + d["id"].get<std::string>() + "&choix=approuver",
                             {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(choix.statut, 200);
  EXPECT_THAT(choix.corps, HasSubstr("Demande approuvée."));
  const json approuve = sonder(d);
  EXPECT_EQ(approuve["etat"], "approuve");
  EXPECT_THAT(approuve["token"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{48}"));
  // The exact equality needs a clock that stands still between the approval and this line. The
  // expiry is in milliseconds: 3600 seconds after the approval.
  EXPECT_EQ(approuve["expiresAt"], murMs() + 3600 * 1000);
  // The second poll must return the same token and the same expiry, so reading an approved request
  // neither uses it up nor starts a new session.
  EXPECT_EQ(sonder(d), approuve) << "a lost reply can be asked again";
  // A push makes sense only while the request waits: once it is decided the answer is 409, and
  // once it has run out it is 410, as checked below.
  EXPECT_EQ(action("tb-notify", ids).statut, 409);

  // Refused and expired requests both answer "expire".
  ASSERT_TRUE(serveur_->refuser(autre["id"].get<std::string>()));
  EXPECT_EQ(sonder(autre)["etat"], "expire");
  const json tardive = creer();
  // One second more than the 300 announced in expiresInSeconds.
  avancer(std::chrono::seconds(301));
  EXPECT_EQ(sonder(tardive), json({{"etat", "expire"}, {"token", ""}, {"expiresAt", 0}}));
  EXPECT_EQ(action("tb-notify", {{"id", tardive["id"]}, {"secret", tardive["secret"]}}).statut, 410);
  // The owner's approval of a request that has run out changes nothing and says so by returning
  // false.
  EXPECT_FALSE(serveur_->approuver(tardive["id"].get<std::string>()));
  // None is left waiting: d was approved, autre refused and tardive has expired.
  EXPECT_THAT(get("/telephone").corps, HasSubstr("Aucune demande en attente."));
}

TEST_F(DemoEchanges, ApprobationAutomatiqueOuScripteeEtLienAvecEsperluette) {
  // The approval is scripted before the request exists and is spent by the first one created. The
  // second creation below must therefore wait for a decision.
  serveur_->approuverProchaine();
  EXPECT_EQ(sonder(creer())["etat"], "approuve");
  EXPECT_EQ(sonder(creer())["etat"], "attente") << "only the next request";

  // The settings are replaced as a whole, so they are read first, changed and put back. Starting
  // from a fresh Reglages would drop the values already in place.
  Reglages r = serveur_->reglages();
  r.lien = FormeLien::avecCode;
  r.dureeDemande = std::chrono::seconds(30);
  serveur_->fixerReglages(r);
  const json d = creer("Poste & Co");
  const std::string id = d["id"], code = d["code"];
  EXPECT_EQ(d["approveUrl"], serveur_->url() + "/approuver?id=" + id + "&code=" + code);
  EXPECT_EQ(d["expiresInSeconds"], 30);
  // approveUrl is absolute while get() takes a target on the server's own port, so the leading
  // server address is cut off by its length.
  const Echange page = get(d["approveUrl"].get<std::string>().substr(serveur_->url().size()));
  EXPECT_EQ(page.statut, 200);
  EXPECT_THAT(page.corps, HasSubstr("Poste &amp; Co"));
  EXPECT_THAT(page.corps, HasSubstr(">" + code + "<"));
  EXPECT_THAT(page.corps, HasSubstr("value=\"" + id + "\""));
  EXPECT_EQ(get("/approuver?id=inconnue").statut, 404);

  // The same through the control routes, as a test in another process drives it.
  EXPECT_EQ(post("/demo/approuver", "{}").statut, 200) << "the latest waiting request";
  // Two requests were waiting, an older one and d. An empty body picks the more recent, so d is
  // approved and the older one is still waiting when the list is read below.
  EXPECT_EQ(sonder(d)["etat"], "approuve");
  EXPECT_EQ(post("/demo/reglages", R"({"autoApprobation":true,"dureeSession":60})").statut, 200);
  const json automatique = sonder(creer());
  EXPECT_EQ(automatique["etat"], "approuve");
  // The session length set over HTTP is in seconds: 60 gives an expiry 60,000 ms after the
  // approval.
  EXPECT_EQ(automatique["expiresAt"], murMs() + 60 * 1000);
  EXPECT_EQ(post("/demo/reglages", R"({"inconnu":1})").statut, 400);
  const json demandes = get("/demo/demandes").objet();
  // One entry for each creer() of this test, in order of creation: the scripted approval, the one
  // still waiting, "Poste & Co" and the automatic one. The indexes below rely on that order.
  ASSERT_EQ(demandes.size(), 4u);
  EXPECT_EQ(demandes[2]["computer"], "Poste & Co");
  EXPECT_EQ(demandes[2]["etat"], "approuve");
  EXPECT_EQ(demandes[1]["etat"], "attente");
}

// Every target is tried with every faulty header, and then once with a living token. The final
// success shows that the refusals came from the token and not from the target.
TEST_F(DemoEchanges, ActionsAuthentifieesRefusentToutSaufUnJetonDeSessionVivant) {
  ecrire("a.txt", "abc");
  const std::string fichier = "&file=" + serveur_->idDe("a.txt") + "&offset=0";
  const Entetes valide = session();
  // The header value is "Bearer " followed by the token; dropping 7 characters leaves the bare
  // token for use under other schemes.
  const std::string jeton = valide[0].second.substr(7);
  // Opened before the clock moves, so that its age at each later check is exactly the time added
  // by avancer.
  const Entetes expire = session();

  struct Cas {
    const char* nom;
    Entetes entetes;
  };
  const std::vector<Cas> refus = {
      {"no header", {}},
      {"empty token", {{"Authorization", "Bearer "}}},
      {"unknown token", {{"Authorization", "Bearer 0123456789abcdef"}}},
      {"other scheme", {{"Authorization", "Basic " + jeton}}},
  };
  const std::vector<std::string> cibles = {
      "/api/session?action=tb-token", "/api/session?action=tb-list&folder=", "/api/session?action=tb-chunk" + fichier};
  for (const auto& cible : cibles) {
    for (const auto& c : refus) {
      const Echange e = get(cible, c.entetes);
      EXPECT_EQ(e.statut, 401) << cible << ", " << c.nom;
      // The accented letter is written as its two UTF-8 bytes in an ordinary literal, because a
      // raw string does not read escapes. The literal must end before the next "e": that letter is
      // a hexadecimal digit and would be taken as part of the escape.
      EXPECT_EQ(e.corps, R"({"error":"session inconnue ou expir)"
                         "\xC3\xA9"
                         R"(e"})")
          << cible << ", " << c.nom;
    }
    EXPECT_EQ(get(cible, valide).statut, 200) << cible;
  }
  // Lowercase scheme is the same scheme.
  EXPECT_EQ(get("/api/session?action=tb-token", {{"Authorization", "bearer " + jeton}}).statut, 200);

  // 3599 seconds is the last whole second at which the session is accepted. One more makes 3600,
  // and the request is refused at that very instant, so the end of the session is exclusive.
  avancer(std::chrono::seconds(3599));
  EXPECT_EQ(get("/api/session?action=tb-token", expire).statut, 200);
  avancer(std::chrono::seconds(1));
  EXPECT_EQ(get("/api/session?action=tb-token", expire).statut, 401) << "the session ends at expiresAt";

  // A fresh session is needed here, since the clock has already ended the others and their refusal
  // would prove nothing about the revocation.
  const Entetes autre = session();
  serveur_->revoquerSessions();
  EXPECT_EQ(get("/api/session?action=tb-token", autre).statut, 401);
  // No session is supplied, yet the answers are 405 and 400 rather than 401: a wrong method or an
  // unknown action is reported before any question of a token.
  EXPECT_EQ(get("/api/session?action=tb-create").statut, 405) << "tb-create is a POST";
  EXPECT_EQ(get("/api/session?action=tb-inconnue").statut, 400);
}

// There are two kinds of token. The session token buys a Google token through tb-token, and only
// the latter opens the Drive routes. The test ends Google tokens in both ways, by the clock and by
// revocation.
TEST_F(DemoEchanges, JetonsGoogleOuvrentDriveJusquALeurExpiration) {
  const Entetes s = session();
  const json t = get("/api/session?action=tb-token", s).objet();
  EXPECT_EQ(t["expiresIn"], 3600);
  EXPECT_EQ(t["folderId"], serveur_->idRacine());
  const Entetes g = {{"Authorization", "Bearer " + t["accessToken"].get<std::string>()}};
  const std::string racine =
      "/drive/v3/files/" + serveur_->idRacine() + "?fields=id,name,parents&supportsAllDrives=true";
  const Echange e = get(racine, g);
  EXPECT_EQ(e.statut, 200);
  // The body is compared as text, so the order of its fields counts too.
  EXPECT_EQ(e.corps,
            R"({"id":")" + serveur_->idRacine() + R"(","name":"DEPANNAGE","parents":["0AProprietaireArdevin"]})");

  // Each refusal must carry 401 twice, as the HTTP status and as the code inside the error object,
  // along with a message. A refusal in the relay's own form, where error is a plain text, would
  // fail here.
  const auto refuse = [&](const Entetes& h, const char* cas) {
    const Echange r = get(racine, h);
    EXPECT_EQ(r.statut, 401) << cas;
    EXPECT_EQ(r.objet()["error"]["code"], 401) << cas << ": " << r.corps;
    EXPECT_FALSE(r.objet()["error"]["message"].get<std::string>().empty()) << cas;
  };
  refuse({}, "no token");
  refuse(s, "the session token is not a Google token");
  refuse({{"Authorization", "Bearer faux"}}, "unknown token");
  // Exactly the expiresIn given with the token, so g is refused at the instant it ends.
  avancer(std::chrono::seconds(3600));
  refuse(g, "expired");

  const Entetes g2 = google();  // the first session has ended meanwhile
  EXPECT_EQ(get(racine, g2).statut, 200);
  serveur_->revoquerGoogle();
  refuse(g2, "revoked");
  // The session is opened after the clock has moved, and it goes on working although the Google
  // tokens have just been revoked. The two token checks below need it alive.
  const Entetes s2 = session();

  Reglages r = serveur_->reglages();
  r.dureeGoogle = std::chrono::seconds(120);
  serveur_->fixerReglages(r);
  EXPECT_EQ(get("/api/session?action=tb-token", s2).objet()["expiresIn"], 120);
  r.accesDirect = AccesDirect::refuse;
  serveur_->fixerReglages(r);
  // With direct access refused, the reply keeps its form: the token is empty, but the folder id is
  // still given.
  const json aucun = get("/api/session?action=tb-token", s2).objet();
  EXPECT_EQ(aucun["accessToken"], "");
  EXPECT_EQ(aucun["folderId"], serveur_->idRacine());
}

// The replies are compared byte for byte with expected text assembled from the lambdas below, so
// key order, escapes and spacing are all part of the check.
TEST_F(DemoEchanges, ListeDuRelaisALaFormeExacteQueLaBoiteRelaie) {
  ecrire("b.txt", "12345");
  ecrire("A <x> & y.pdf", "pdf");
  ecrire("Rapport.gdoc", "texte");
  ecrire("Budget.xlsx.gsheet", "texte");
  // This file appears in none of the expected lists below: the relay leaves a form out.
  ecrire("Sondage.gform", "texte");
  dossier("zeta");
  ecrire("Alpha/c.bin", "c");
  dossier("Alpha/Vide");
  // The 8250 milliseconds are 8 seconds and 250 milliseconds, which makes the time 06:07:08.250
  // and checks that the fraction is kept.
  const auto date =
      std::chrono::file_clock::from_sys(std::chrono::sys_days{std::chrono::March / 5 / 2024} + std::chrono::hours(6) +
                                        std::chrono::minutes(7) + std::chrono::milliseconds(8250));
  // The dates are set once the whole tree exists. Creating an entry changes the modification time
  // of its folder, so a folder dated earlier would lose its date.
  for (const auto& e : fs::recursive_directory_iterator(racine_)) fs::last_write_time(e.path(), date);
  const std::string t = R"("modifiedTime":"2024-03-05T06:07:08.250Z")";
  const auto id = [&](const char* r) { return std::string(serveur_->idDe(r)); };
  // The keys stand in alphabetical order here and in the file lambda below; the comparison is on
  // text, so another order would fail even with equal values.
  const auto dossierJSON = [&](const char* r, const char* nom) {
    return R"({"folder":true,"id":")" + id(r) + R"(","mimeType":"application/vnd.google-apps.folder",)" + t +
           R"(,"name":")" + nom + R"(","size":0})";
  };
  const auto fichierJSON = [&](const char* r, const char* type, const char* nom, int taille) {
    return R"({"folder":false,"id":")" + id(r) + R"(","mimeType":")" + type + "\"," + t + R"(,"name":")" + nom +
           R"(","size":)" + std::to_string(taille) + "}";
  };
  const Entetes s = session();

  struct Cas {
    std::string dossier;
    std::string attendu;
  };
  const Cas cas[] = {
      {"", R"({"folder":{"id":")" + id("") + R"(","name":"DEPANNAGE","parentId":null},"items":[)" +
               dossierJSON("Alpha", "Alpha") + "," + dossierJSON("zeta", "zeta") + "," +
               fichierJSON("A <x> & y.pdf", "application/pdf", R"(A \u003cx\u003e \u0026 y.pdf)", 3) + "," +
               fichierJSON("b.txt", "text/plain", "b.txt", 5) + "," +
               fichierJSON("Budget.xlsx.gsheet", "application/vnd.google-apps.spreadsheet", "Budget.xlsx.xlsx", 0) +
               "," + fichierJSON("Rapport.gdoc", "application/vnd.google-apps.document", "Rapport.docx", 0) + "]}"},
      {id(""), cas[0].attendu},
      {id("Alpha"), R"({"folder":{"id":")" + id("Alpha") + R"(","name":"Alpha","parentId":")" + id("") +
                        R"("},"items":[)" + dossierJSON("Alpha/Vide", "Vide") + "," +
                        fichierJSON("Alpha/c.bin", "application/octet-stream", "c.bin", 1) + "]}"},
      {id("Alpha/Vide"), R"({"folder":{"id":")" + id("Alpha/Vide") + R"(","name":"Vide","parentId":")" + id("Alpha") +
                             R"("},"items":[]})"},
  };
  for (const auto& c : cas) {
    const Echange e = get("/api/session?action=tb-list&folder=" + c.dossier, s);
    EXPECT_EQ(e.statut, 200) << "folder=" << c.dossier;
    EXPECT_EQ(e.entete("content-type"), "application/json");
    EXPECT_EQ(e.corps, c.attendu) << "folder=" << c.dossier;
  }
  const Echange inconnu = get("/api/session?action=tb-list&folder=inconnu", s);
  EXPECT_EQ(inconnu.statut, 404);
  EXPECT_TRUE(inconnu.objet()["error"].is_string());
  // The id exists but belongs to a file, so the answer is 400, unlike the 404 for an id that names
  // nothing.
  EXPECT_EQ(get("/api/session?action=tb-list&folder=" + id("b.txt"), s).statut, 400);
}

TEST_F(DemoEchanges, ListeDriveDecodeSaRequeteEtVientParPages) {
  // The two names differ in their first letter's case. Ordered by byte value, the capital S would
  // come first; the check further down expects "sous-dossier 1" first, so case must be ignored.
  dossier("Beaucoup/Sous-dossier 2");
  dossier("Beaucoup/sous-dossier 1");
  std::vector<std::string> noms;
  for (int i = 0; i < 2500; ++i) {
    char nom[16];
    // The zero padding makes the order by name equal to the order by number, so noms can be
    // compared index by index with the listing.
    std::snprintf(nom, sizeof nom, "f%04d.bin", i);
    noms.push_back(nom);
    ecrire(std::string("Beaucoup/") + nom);
  }
  ecrire("Beaucoup/doc.gdoc", "texte");
  const Entetes g = google();
  const std::string id = serveur_->idDe("Beaucoup");
  const std::string requete = "'" + id + "' in parents and trashed = false";
  const std::string champs = "nextPageToken, files(id,name,mimeType,size,modifiedTime)";
  // q is inserted as it is given, already escaped, so that the callers can try other spellings of
  // a query. An empty f stands for the usual fields.
  const auto page = [&](const std::string& q, const std::string& jeton, const std::string& f = "") {
    std::string cible = "/drive/v3/files?fields=" + echapper(f.empty() ? champs : f) +
                        "&includeItemsFromAllDrives=true&orderBy=folder%2Cname&pageSize=1000";
    if (!jeton.empty()) cible += "&pageToken=" + echapper(jeton);
    return get(cible + "&q=" + q + "&supportsAllDrives=true", g);
  };

  std::vector<json> fichiers;
  std::vector<std::size_t> pages;
  std::string jeton;
  // The loop follows the tokens as a client would, until a page comes without one. value() turns
  // the missing field into an empty text, which ends the loop.
  do {
    const Echange e = page(echapper(requete), jeton);
    ASSERT_EQ(e.statut, 200) << e.corps;
    const json p = e.objet();
    pages.push_back(p["files"].size());
    for (const auto& f : p["files"]) fichiers.push_back(f);
    jeton = p.value("nextPageToken", "");
    // Three pages are expected. Without this limit, a server that kept handing out tokens would
    // hold the test here without end.
    ASSERT_LE(pages.size(), 4u);
  } while (!jeton.empty());
  // Two folders, one document and 2500 files make 2503 entries: two full pages of 1000 and the
  // remaining 503.
  EXPECT_EQ(pages, (std::vector<std::size_t>{1000, 1000, 503}));
  ASSERT_EQ(fichiers.size(), 2503u);
  EXPECT_EQ(fichiers[0]["name"], "sous-dossier 1") << "folders first, then by name";
  EXPECT_EQ(fichiers[1]["name"], "Sous-dossier 2");
  EXPECT_FALSE(fichiers[0].contains("size"));
  // The time is copied from the reply itself, which takes it out of the comparison. What is left
  // to prove is that a Google document has no size and loses its .gdoc ending.
  EXPECT_EQ(fichiers[2], json({{"id", serveur_->idDe("Beaucoup/doc.gdoc")},
                               {"name", "doc"},
                               {"mimeType", "application/vnd.google-apps.document"},
                               {"modifiedTime", fichiers[2]["modifiedTime"]}}));
  // The first three places are taken by the two folders and "doc", so the files start at index 3.
  // Drive gives sizes as text, hence "0" between quotes.
  for (int i = 0; i < 2500; ++i) {
    ASSERT_EQ(fichiers[3 + i]["name"], noms[i]) << i;
    ASSERT_EQ(fichiers[3 + i]["size"], "0") << i;
  }
  EXPECT_THAT(fichiers[3]["modifiedTime"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));

  // Other spellings of the same query; the fields asked for are the fields given.
  const std::string debut = "%27" + id + "%27";
  // In a query string both %20 and + stand for a space, so the two spellings must reach the same
  // 1000 entries.
  EXPECT_EQ(page(debut + "%20in%20parents%20and%20trashed%20%3D%20false", "").objet()["files"].size(), 1000u);
  EXPECT_EQ(page(debut + "+in+parents", "").objet()["files"].size(), 1000u);
  EXPECT_EQ(page(echapper(requete), "", "files(name)").objet()["files"][0], json({{"name", "sous-dossier 1"}}));
  // There are further pages, but the token was not among the fields asked for, so it is left out.
  EXPECT_FALSE(page(echapper(requete), "", "files(name)").objet().contains("nextPageToken"));
  // A clause that is not supported, an id with no operator and an "or" are refused instead of
  // being partly applied, which would return a listing other than the one asked for.
  for (const std::string& mauvaise :
       std::vector<std::string>{"name+contains+%27x%27", debut, echapper("'" + id + "' in parents or x")})
    EXPECT_EQ(page(mauvaise, "").statut, 400) << mauvaise;
  EXPECT_EQ(page(echapper(requete), "p5.autre").statut, 400);
  EXPECT_EQ(page(echapper(requete), "", "files(id,couleur)").statut, 400);
  EXPECT_EQ(page(echapper("'inconnu' in parents"), "").statut, 404);

  // The server's own page limit caps what is asked for.
  Reglages r = serveur_->reglages();
  r.pageMax = 2;
  serveur_->fixerReglages(r);
  // The request asks for 1000, the server gives 2. They are the two folders, so the page after
  // them must begin with "doc".
  const json petite = page(echapper(requete), "").objet();
  EXPECT_EQ(petite["files"].size(), 2u);
  EXPECT_EQ(page(echapper(requete), petite["nextPageToken"]).objet()["files"][0]["name"], "doc");
}

TEST_F(DemoEchanges, AttributsDuDossierServiCorbeilleInterditsRaccourcisEtEmpreintesRelusAChaud) {
  ecrire("outil.exe", "outil");
  ecrire("vieux.exe", "vieux");
  ecrire("secret.pdf", "secret");
  ecrire("Rapport.gdoc", "texte");
  // A shortcut file holds its target's path within the served folder. This one ends with a newline
  // and the next does not; both must resolve.
  ecrire("Vers outil.gshortcut", "outil.exe\n");
  ecrire("Vers Pilotes.gshortcut", "Pilotes");
  ecrire("Vers rien.gshortcut", "parti.exe");
  dossier("Pilotes");
  const Entetes g = google(), s = session();
  // Checks the status inside the lambda and returns the names in the order received, so that a
  // single comparison covers both the content and the order.
  const auto liste = [&](const std::string& q, const std::string& champs = "files(name)") {
    const Echange e = get("/drive/v3/files?q=" + echapper(q) + "&fields=" + echapper(champs) + "&orderBy=name", g);
    EXPECT_EQ(e.statut, 200) << q << ": " << e.corps;
    const json page = e.objet();
    std::vector<std::string> noms;
    for (const auto& f : page["files"]) noms.push_back(f.value("name", ""));
    return noms;
  };
  const auto relaye = [&] {
    const json liste = get("/api/session?action=tb-list&folder=", s).objet();
    std::vector<std::string> noms;
    for (const auto& i : liste["items"]) noms.push_back(i["name"]);
    return noms;
  };
  const std::string dansRacine = "'" + serveur_->idRacine() + "' in parents";
  const auto media = [&](const char* fichier) {
    return get("/drive/v3/files/" + serveur_->idDe(fichier) + "?alt=media", g);
  };
  const auto morceau = [&](const char* fichier) {
    return get("/api/session?action=tb-chunk&file=" + serveur_->idDe(fichier) + "&offset=0", s);
  };

  // Without the attributes file: nothing trashed, everything downloadable.
  EXPECT_EQ(liste(dansRacine + " and trashed = true"), std::vector<std::string>{});
  EXPECT_EQ(media("secret.pdf").corps, "secret");

  // The keys are paths within the served folder. "absent.txt" names no file and "mal" has a number
  // where an object belongs: both must be passed over without losing the entries around them.
  ecrire(std::string(kFichierAttributs),
         R"({"vieux.exe":{"trashed":true},"secret.pdf":{"canDownload":false},"outil.exe":{"md5Checksum":"0123"},)"
         R"("Rapport.gdoc":{"canDownload":false},"absent.txt":{"trashed":true},"mal":3})");
  EXPECT_EQ(liste(dansRacine + " and trashed = true"), std::vector<std::string>{"vieux.exe"});
  EXPECT_EQ(liste(dansRacine + " and trashed = false"),
            (std::vector<std::string>{"outil.exe", "Pilotes", "Rapport", "secret.pdf", "Vers outil", "Vers Pilotes",
                                      "Vers rien"}))
      << "the attributes file itself is never listed";
  // The seven entries above plus vieux.exe, which is in the trash.
  EXPECT_EQ(liste(dansRacine).size(), 8u) << "without a clause on the trash, Drive lists trashed items too";
  EXPECT_EQ(get("/statique/" + echapper(std::string(kFichierAttributs)), {}).statut, 404);

  const json fichiers = get("/drive/v3/files?q=" + echapper(dansRacine) + "&orderBy=name&fields=" +
                                echapper("files(name,md5Checksum,trashed,capabilities,shortcutDetails)"),
                            g)
                            .objet()["files"];
  std::map<std::string, json> parNom;
  // Indexed by name so that the checks below do not depend on the position of an entry.
  for (const auto& f : fichiers) parNom[f["name"]] = f;
  EXPECT_EQ(parNom["outil.exe"]["md5Checksum"], "0123") << "the attributes' own checksum, not the bytes'";
  EXPECT_EQ(parNom["vieux.exe"]["md5Checksum"], "c6ac09a86485b00d312161f09ea3117a") << "md5 of \"vieux\"";
  EXPECT_EQ(parNom["vieux.exe"]["trashed"], true);
  EXPECT_EQ(parNom["secret.pdf"]["capabilities"], json({{"canDownload", false}}));
  EXPECT_FALSE(parNom["Rapport"].contains("md5Checksum")) << "no checksum for a Google document";
  EXPECT_EQ(parNom["Vers outil"]["shortcutDetails"],
            json({{"targetId", serveur_->idDe("outil.exe")}, {"targetMimeType", "application/x-msdownload"}}));
  EXPECT_EQ(parNom["Vers Pilotes"]["shortcutDetails"],
            json({{"targetId", serveur_->idDe("Pilotes")}, {"targetMimeType", std::string(kTypeDossier)}}));
  // idDe gives an id even for a path where nothing lies, which is what allows this comparison.
  EXPECT_EQ(parNom["Vers rien"]["shortcutDetails"], json({{"targetId", serveur_->idDe("parti.exe")}}))
      << "a target gone gives its id only";
  EXPECT_FALSE(parNom["outil.exe"].contains("shortcutDetails"));

  // What Drive refuses, the relay refuses too; it lists neither trashed items nor shortcuts.
  EXPECT_EQ(media("secret.pdf").objet()["error"]["errors"][0]["reason"], "cannotDownloadFile");
  EXPECT_EQ(morceau("secret.pdf").statut, 403);
  EXPECT_EQ(get("/drive/v3/files/" + serveur_->idDe("Rapport.gdoc") + "/export?mimeType=application%2Fpdf", g)
                .objet()["error"]["errors"][0]["reason"],
            "cannotExportFile");
  EXPECT_EQ(media("Vers outil.gshortcut").objet()["error"]["errors"][0]["reason"], "fileNotDownloadable");
  // secret.pdf stays in the list although its download is refused. The trashed vieux.exe and the
  // three shortcuts are missing, and the folder comes first.
  EXPECT_EQ(relaye(), (std::vector<std::string>{"Pilotes", "outil.exe", "Rapport.docx", "secret.pdf"}));

  // A checksum of the bytes follows the file when it changes.
  const auto md5Vieux = [&] {
    return get("/drive/v3/files/" + serveur_->idDe("vieux.exe") + "?fields=md5Checksum", g).objet()["md5Checksum"];
  };
  EXPECT_EQ(md5Vieux(), "c6ac09a86485b00d312161f09ea3117a");
  // The new content also has 5 bytes, so the size does not reveal the change; the checksum must
  // still be that of the new bytes.
  ecrire("vieux.exe", "vieuX");
  EXPECT_EQ(md5Vieux(), md5Hex("vieuX"));

  // The file rewritten, or gone, is read again.
  ecrire(std::string(kFichierAttributs), R"({"vieux.exe":{"trashed":false}})");
  // secret.pdf is no longer named in the rewritten file, so the check below also shows that an
  // earlier refusal does not linger.
  EXPECT_EQ(liste(dansRacine + " and trashed = true"), std::vector<std::string>{});
  EXPECT_EQ(media("secret.pdf").corps, "secret");
  ecrire(std::string(kFichierAttributs), "pas du JSON");
  // Unreadable attributes count as none at all: the eight entries are listed, vieux.exe among
  // them, instead of the listing failing.
  EXPECT_EQ(liste(dansRacine + " and trashed = false").size(), 8u);
  fs::remove(racine_ / kFichierAttributs);
  EXPECT_EQ(morceau("secret.pdf").corps, "secret");
}

TEST_F(DemoEchanges, JetonsDePageLiesASaRequeteEtBornesDeLaTailleDePage) {
  for (int i = 0; i < 5; ++i) ecrire("f" + std::to_string(i) + ".txt", "x");
  const Entetes g = google();
  const std::string q = "&q=" + echapper("'" + serveur_->idRacine() + "' in parents");
  const auto page = [&](const std::string& suite) {
    return get("/drive/v3/files?fields=nextPageToken,files(name)" + suite, g);
  };
  const json premiere = page(q + "&orderBy=name&pageSize=2").objet();
  const std::string jeton = premiere["nextPageToken"];
  // Two of the five files were on the first page, so the three asked for are exactly the rest. The
  // page size is thus not part of what ties a token to its query.
  EXPECT_EQ(page(q + "&orderBy=name&pageSize=3&pageToken=" + echapper(jeton)).objet()["files"].size(), 3u)
      << "the same query with another page size goes on";
  struct Cas {
    std::string suite;
    const char* lieu;
  };
  // The first two rows reuse a good token after changing the order or the query. The sizes 0, 1001
  // and -1 lie just outside the accepted range of 1 to 1000. Each row names the parameter that the
  // error must point at.
  const Cas cas[] = {
      {q + "&orderBy=name%20desc&pageToken=" + echapper(jeton), "pageToken"},
      {"&q=" + echapper("'" + serveur_->idRacine() + "' in parents and trashed = false") +
           "&orderBy=name&pageToken=" + echapper(jeton),
       "pageToken"},
      {q + "&pageSize=0", "pageSize"},
      {q + "&pageSize=1001", "pageSize"},
      {q + "&pageSize=-1", "pageSize"},
      {q + "&orderBy=taille", "orderBy"},
      {"&q=" + echapper("name contains 'f'"), "q"},
  };
  for (const auto& c : cas) {
    const Echange e = page(c.suite);
    EXPECT_EQ(e.statut, 400) << c.suite;
    const json erreur = e.objet()["error"]["errors"][0];
    EXPECT_EQ(erreur["reason"], "invalid") << c.suite;
    EXPECT_EQ(erreur["location"], c.lieu) << c.suite;
  }
  EXPECT_EQ(page(q + "&pageSize=1000").objet()["files"].size(), 5u);
  EXPECT_EQ(page(q).objet()["files"].size(), 5u) << "at most 100 by default";
  // Without a query: every item of the tree, the shared folder included.
  const json tout = get("/drive/v3/files?fields=files(name)&orderBy=name", g).objet()["files"];
  // The five files and the shared folder itself. It comes first because D sorts before f.
  ASSERT_EQ(tout.size(), 6u);
  EXPECT_EQ(tout[0]["name"], "DEPANNAGE");
}

// Four faults are queued, two by direct call and two over HTTP. Both ways feed the same queue, so
// the expected replies follow in the order in which the faults were added.
TEST_F(DemoEchanges, RefusDeDriveScriptesParRaisonAvecOuSansRetryAfter) {
  ecrire("outil.exe", "outil");
  const Entetes g = google();
  const std::string media = "/drive/v3/files/" + serveur_->idDe("outil.exe") + "?alt=media";
  serveur_->ajouterPannes(Route::driveMedia, {Panne::google("userRateLimitExceeded", 0, std::chrono::seconds(3)),
                                              Panne::google("backendError", 503)});
  EXPECT_EQ(post("/demo/pannes", R"({"route":"drive-media","pannes":[{"google":"notFound"},)"
                                 R"({"google":"rateLimitExceeded","statut":429,"retryAfter":0}]})")
                .statut,
            200);
  struct Attendu {
    int statut;
    const char* raison;
    const char* domaine;
    const char* retryAfter;
  };
  // The first fault was given status 0 and the third none, and each receives the status that
  // belongs to its reason, 403 and 404. The empty text means no Retry-After header, which differs
  // from the "0" of the last row, where the header is present.
  const Attendu suite[] = {{403, "userRateLimitExceeded", "usageLimits", "3"},
                           {503, "backendError", "global", ""},
                           {404, "notFound", "global", ""},
                           {429, "rateLimitExceeded", "usageLimits", "0"}};
  for (const auto& a : suite) {
    const Echange e = get(media, g);
    EXPECT_EQ(e.statut, a.statut) << a.raison;
    EXPECT_EQ(e.entete("retry-after"), a.retryAfter) << a.raison;
    const json erreur = e.objet()["error"];
    EXPECT_EQ(erreur["code"], a.statut) << a.raison;
    EXPECT_EQ(erreur["errors"][0]["reason"], a.raison);
    EXPECT_EQ(erreur["errors"][0]["domain"], a.domaine) << a.raison;
    if (std::string(a.raison) == "notFound") {
      EXPECT_EQ(erreur["message"], "File not found: " + serveur_->idDe("outil.exe") + ".") << "the id of the path";
    }
  }
  EXPECT_EQ(get(media, g).corps, "outil") << "each fault taken by one request";
  // One mistake in each: a reason that does not exist, one of the wrong type, a status out of
  // range, two kinds of fault in one entry, a Retry-After on a cut connection, and a negative
  // delay.
  for (const char* mauvais : {R"({"route":"drive-media","pannes":[{"google":"inventee"}]})",
                              R"({"route":"drive-media","pannes":[{"google":3}]})",
                              R"({"route":"drive-media","pannes":[{"google":"backendError","statut":99}]})",
                              R"({"route":"drive-media","pannes":[{"google":"backendError","coupure":true}]})",
                              R"({"route":"drive-media","pannes":[{"coupure":true,"retryAfter":3}]})",
                              R"({"route":"drive-media","pannes":[{"statut":503,"retryAfter":-1}]})"})
    EXPECT_EQ(post("/demo/pannes", mauvais).statut, 400) << mauvais;
  EXPECT_EQ(post("/demo/pannes", R"({"route":"tb-chunk","pannes":[{"statut":503,"retryAfter":9}]})").statut, 200);
  // The file asked for does not exist, yet the scripted 503 is what comes back: the fault is taken
  // before the file is looked up.
  const Echange relais = get("/api/session?action=tb-chunk&file=x&offset=0", session());
  EXPECT_EQ(relais.statut, 503);
  EXPECT_EQ(relais.entete("retry-after"), "9");
}

TEST_F(DemoEchanges, MediaRespecteLesPlagesAvecContentRange) {
  std::string contenu;
  // The letters repeat every 26 bytes, so the slices expected below differ according to where they
  // start.
  for (int i = 0; i < 100; ++i) contenu += static_cast<char>('A' + i % 26);
  ecrire("outil.exe", contenu);
  ecrire("doc.gdoc", "texte");
  const Entetes g = google();
  const std::string cible = "/drive/v3/files/" + serveur_->idDe("outil.exe") + "?alt=media&supportsAllDrives=true";

  struct Cas {
    const char* plage;  // empty: no Range header
    int statut;
    const char* contentRange;
    std::size_t debut, longueur;
  };
  // An end past the last byte is brought back to it: 90-199 gives 90-99, 10 bytes. "-4" means the
  // last four, 96 to 99. A start at 100 or beyond gives 416. A reversed range or an unknown unit
  // is ignored, and the whole file comes with 200.
  const Cas cas[] = {
      {"", 200, "", 0, 100},
      {"bytes=0-9", 206, "bytes 0-9/100", 0, 10},
      {"bytes=90-199", 206, "bytes 90-99/100", 90, 10},
      {"bytes=99-99", 206, "bytes 99-99/100", 99, 1},
      {"bytes=95-", 206, "bytes 95-99/100", 95, 5},
      {"bytes=-4", 206, "bytes 96-99/100", 96, 4},
      {"bytes=100-120", 416, "bytes */100", 0, 0},
      {"bytes=100-", 416, "bytes */100", 0, 0},
      {"bytes=0-", 206, "bytes 0-99/100", 0, 100},
      {"bytes=5-2", 200, "", 0, 100},
      {"octets=0-9", 200, "", 0, 100},
  };
  for (const auto& c : cas) {
    Entetes h = g;
    // The empty text stands for a request with no Range header at all, which is not the same as
    // sending an empty one.
    if (*c.plage) h.emplace_back("Range", c.plage);
    const Echange e = get(cible, h);
    EXPECT_EQ(e.statut, c.statut) << c.plage;
    EXPECT_EQ(e.entete("content-range"), c.contentRange) << c.plage;
    if (c.statut != 416) {
      EXPECT_EQ(e.corps, contenu.substr(c.debut, c.longueur)) << c.plage;
    }
  }

  // The fault makes the server disregard the Range header for one request: the client asked for 10
  // bytes and must cope with a 200 and all 100.
  serveur_->ajouterPannes(Route::driveMedia, {Panne::sansPlage()});
  Entetes h = g;
  h.emplace_back("Range", "bytes=10-19");
  const Echange entier = get(cible, h);
  EXPECT_EQ(entier.statut, 200);
  EXPECT_EQ(entier.corps, contenu);
  EXPECT_EQ(get(cible, h).statut, 206) << "the fault was consumed";

  // The two ways of fetching exclude each other: a Google document has no bytes to download, and
  // an ordinary file has no export. Both are refused with 403.
  EXPECT_EQ(get("/drive/v3/files/" + serveur_->idDe("doc.gdoc") + "?alt=media", g).statut, 403);
  EXPECT_EQ(get("/drive/v3/files/" + serveur_->idDe("outil.exe") + "/export?mimeType=application%2Fpdf", g).statut,
            403);
  const Echange inconnu = get("/drive/v3/files/inconnu?alt=media", g);
  EXPECT_EQ(inconnu.statut, 404);
  EXPECT_EQ(inconnu.objet()["error"]["code"], 404);
}

TEST_F(DemoEchanges, ExportsEnVraisFichiersOfficeEtPdf) {
  // This checks the server's own crc32 function. The archives are checked separately with the bit
  // by bit version above, so an error in the table cannot hide itself.
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u) << "the standard check value";
  ecrire("Rapport.gdoc", "Client : Dupont & fils\nR\xC3\xA9paration <MBR>\n");
  ecrire("Budget.gsheet", "Total : 105 \xE2\x82\xAC\n");
  ecrire("Bilan.gslides", "Recommandations\n");
  ecrire("Schema.gdraw", "Box (salon) \\ routeur\n");
  ecrire("Sondage.gform", "Question\n");
  const Entetes g = google();
  const auto exporter = [&](const char* fichier, std::string_view type) {
    return get("/drive/v3/files/" + serveur_->idDe(fichier) + "/export?mimeType=" + echapper(type), g);
  };

  struct Cas {
    const char* fichier;
    std::string_view type;
    const char* partie;  // the main part of the package
    const char* texte;   // a line of the stand-in, as the part holds it
  };
  const Cas cas[] = {
      {"Rapport.gdoc", kDocx, "word/document.xml", "R\xC3\xA9paration &lt;MBR&gt;"},
      {"Budget.gsheet", kXlsx, "xl/worksheets/sheet1.xml", "Total : 105 \xE2\x82\xAC"},
      {"Bilan.gslides", kPptx, "ppt/slides/slide1.xml", "Recommandations"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.fichier);
    const Echange e = exporter(c.fichier, c.type);
    ASSERT_EQ(e.statut, 200) << e.corps;
    EXPECT_EQ(e.entete("content-type"), c.type);
    // lireZip also checks the structure and the CRC of every entry, so the lines below need only
    // look at which parts exist and what they hold.
    const auto parties = lireZip(e.corps);
    ASSERT_TRUE(parties.contains("[Content_Types].xml"));
    ASSERT_TRUE(parties.contains("_rels/.rels"));
    ASSERT_TRUE(parties.contains(c.partie));
    EXPECT_THAT(parties.at(c.partie), HasSubstr(c.texte));
    EXPECT_THAT(parties.at("[Content_Types].xml"), HasSubstr(c.type));
    // Every part a relationship names is in the package.
    for (const auto& [nom, contenu] : parties) {
      if (!nom.ends_with(".rels")) continue;
      // Targets are relative to the folder that holds _rels: "word/_rels/document.xml.rels" gives
      // "word/", while the package's own "_rels/.rels" starts from the root.
      const std::string dossierBase = nom == "_rels/.rels" ? "" : nom.substr(0, nom.find("_rels/"));
      // The opening text Target=" is 8 characters long, and the target runs from there to the next
      // quote.
      for (std::size_t p = contenu.find("Target=\""); p != std::string::npos; p = contenu.find("Target=\"", p + 1)) {
        std::string cible = contenu.substr(p + 8, contenu.find('"', p + 8) - p - 8);
        std::string chemin = dossierBase + cible;
        while (chemin.find("/../") != std::string::npos) {
          const auto r = chemin.find("/../");
          // Removes one folder together with the "../" after it. For
          // "ppt/slides/../slideLayouts/a.xml", r is 10 and the slash before it is at 3, so 10
          // characters go from position 4 and "ppt/slideLayouts/a.xml" remains. With no earlier
          // slash, rfind gives npos, the additions wrap to 0, and the removal starts at the
          // beginning.
          chemin.erase(chemin.rfind('/', r - 1) + 1, r + 4 - chemin.rfind('/', r - 1) - 1);
        }
        EXPECT_TRUE(parties.contains(chemin)) << nom << " names " << chemin;
      }
    }
  }

  const Echange dessin = exporter("Schema.gdraw", "application/pdf");
  ASSERT_EQ(dessin.statut, 200);
  verifierPdf(dessin.corps);
  // Parentheses delimit a text in PDF and the backslash escapes, so all three must come out with a
  // backslash before them.
  EXPECT_THAT(dessin.corps, HasSubstr("(Box \\(salon\\) \\\\ routeur)"));
  verifierPdf(exporter("Rapport.gdoc", "application/pdf").corps);

  // A type that the document does not offer, a form with no export and a missing mimeType are all
  // 400, unlike the 403 for an ordinary file.
  EXPECT_EQ(exporter("Rapport.gdoc", kXlsx).statut, 400);
  EXPECT_EQ(exporter("Sondage.gform", "application/pdf").statut, 400);
  EXPECT_EQ(get("/drive/v3/files/" + serveur_->idDe("Rapport.gdoc") + "/export", g).statut, 400);

  // The relay serves the same export, in pieces of its own size.
  Reglages r = serveur_->reglages();
  r.morceau = 1000;
  serveur_->fixerReglages(r);
  const std::string docx = exporter("Rapport.gdoc", kDocx).corps;
  const Entetes s = session();
  std::string relaye;
  // The offset of each request is what has been received so far. The limit of 10 turns stops the
  // loop if the pieces come back empty; it also means that the export must fit in 10 pieces of
  // 1000 bytes.
  for (int i = 0; i < 10 && relaye.size() < docx.size(); ++i) {
    const Echange e = get("/api/session?action=tb-chunk&file=" + serveur_->idDe("Rapport.gdoc") +
                              "&offset=" + std::to_string(relaye.size()),
                          s);
    ASSERT_EQ(e.statut, 200);
    // The header gives the size of the whole export, not of the piece, and it must be the same on
    // each piece.
    EXPECT_EQ(e.entete("x-file-size"), std::to_string(docx.size()));
    relaye += e.corps;
  }
  // The reference came from an earlier request, so this holds only if exporting the same document
  // twice gives the same bytes.
  EXPECT_EQ(relaye, docx);
}

TEST_F(DemoEchanges, PiecesDuRelaisDepuisLaPositionPuisVides) {
  // Five bytes more than the default piece of 3 MiB, so that a full piece is followed by a very
  // short one.
  std::string grand(3 * 1024 * 1024 + 5, '\0');
  // 251 does not divide the piece size, so a wrong offset changes the bytes: position 0 holds 0,
  // while position 3 MiB holds 117.
  for (std::size_t i = 0; i < grand.size(); ++i) grand[i] = static_cast<char>(i * 7 % 251);
  ecrire("Images/grand.iso", grand);
  const Entetes s = session();
  const auto morceau = [&](const std::string& fichier, const std::string& decalage) {
    return get("/api/session?action=tb-chunk&file=" + fichier + "&offset=" + decalage, s);
  };
  const std::string id = serveur_->idDe("Images/grand.iso");

  struct Cas {
    std::string decalage;
    std::size_t debut, longueur;
  };
  const Cas parDefaut[] = {{"0", 0, 3 << 20}, {std::to_string(3 << 20), 3 << 20, 5}};
  for (const auto& c : parDefaut) {
    const Echange e = morceau(id, c.decalage);
    EXPECT_EQ(e.statut, 200) << c.decalage;
    EXPECT_EQ(e.entete("x-file-size"), std::to_string(grand.size())) << c.decalage;
    EXPECT_EQ(e.entete("content-type"), "application/octet-stream");
    // Comparing inside EXPECT_TRUE keeps a failure from printing 3 MiB of binary data.
    EXPECT_TRUE(e.corps == grand.substr(c.debut, c.longueur)) << c.decalage;
  }

  Reglages r = serveur_->reglages();
  r.morceau = 4;
  serveur_->fixerReglages(r);
  ecrire("petit.bin", "0123456789");
  // With pieces of 4 bytes, offset 8 leaves 2 of the 10. At the end or past it the answer is an
  // empty 200, not an error. The row for 99 has 10 as its start because substr throws beyond the
  // size but accepts the size itself.
  const Cas petits[] = {{"0", 0, 4}, {"8", 8, 2}, {"10", 10, 0}, {"99", 10, 0}};
  for (const auto& c : petits) {
    const Echange e = morceau(serveur_->idDe("petit.bin"), c.decalage);
    EXPECT_EQ(e.statut, 200) << c.decalage;
    EXPECT_EQ(e.entete("x-file-size"), "10") << c.decalage;
    EXPECT_EQ(e.corps, std::string("0123456789").substr(c.debut, c.longueur)) << c.decalage;
  }
  // A missing number, a sign, letters and a fraction are refused, instead of being read as far as
  // they go: "1.5" must not become 1.
  for (const char* mauvais : {"-1", "abc", "", "1.5"}) {
    const Echange e = morceau(id, mauvais);
    EXPECT_EQ(e.statut, 400) << mauvais;
    EXPECT_TRUE(e.objet()["error"].is_string()) << mauvais;
  }
  const Echange inconnu = morceau("inconnu", "0");
  EXPECT_EQ(inconnu.statut, 404);
  EXPECT_EQ(inconnu.objet()["error"], "fichier introuvable");
  EXPECT_EQ(morceau(serveur_->idDe("Images"), "0").statut, 400);
}

TEST_F(DemoEchanges, PannesScripteesPrisesUneParRequeteDansLOrdre) {
  ecrire("a.bin", std::string(1000, 'x'));
  const Entetes s = session();
  const std::string cible = "/api/session?action=tb-chunk&file=" + serveur_->idDe("a.bin") + "&offset=0";
  // One fault for each request, in this order; the list of expected replies below has one more row
  // for the request that finds the queue empty.
  serveur_->ajouterPannes(Route::tbChunk,
                          {
                              Panne::erreur(503, R"({"error":"surcharge"})"),
                              Panne::erreur(503, "<html><body>Service Unavailable</body></html>", "text/html"),
                              Panne::erreur(502, "", ""),
                              Panne::erreur(204, "ignoré"),
                              Panne::attente(std::chrono::milliseconds(20)),
                              Panne::coupure(),
                              Panne::coupure(10),
                          });
  struct Attendu {
    int statut;
    std::string corps;
    std::string type;
    bool complet;
  };
  // A 204 has no body, so the text given to it is dropped. A cut without a count stops halfway, at
  // 500 of the 1000 bytes, while the second cut stops at the 10 it was given. The last row shows
  // normal service again.
  const Attendu suite[] = {
      {503, R"({"error":"surcharge"})", "application/json", true},
      {503, "<html><body>Service Unavailable</body></html>", "text/html", true},
      {502, "", "", true},
      {204, "", "application/json", true},
      {200, std::string(1000, 'x'), "application/octet-stream", true},
      {200, std::string(500, 'x'), "application/octet-stream", false},
      {200, std::string(10, 'x'), "application/octet-stream", false},
      {200, std::string(1000, 'x'), "application/octet-stream", true},
  };
  for (std::size_t i = 0; i < std::size(suite); ++i) {
    const Echange e = get(cible, s);
    EXPECT_EQ(e.statut, suite[i].statut) << "request " << i;
    EXPECT_EQ(e.corps, suite[i].corps) << "request " << i;
    EXPECT_EQ(e.entete("content-type"), suite[i].type) << "request " << i;
    EXPECT_EQ(e.complet, suite[i].complet) << "request " << i;
    if (!suite[i].complet) {
      // The length announced is still that of the whole file. It is what lets a client notice that
      // the body stopped too early.
      EXPECT_EQ(e.entete("content-length"), "1000") << "request " << i;
    }
  }

  // Another route's queue, filled over HTTP; a scripted status comes before any check.
  const json d = creer();
  EXPECT_EQ(post("/demo/pannes", R"({"route":"tb-poll","pannes":[{"statut":500,"corps":"oups","type":"text/plain"},)"
                                 R"({"statut":401}]})")
                .statut,
            200);
  // The id is unknown and would give 404 on its own, so a 500 proves that the fault came first.
  // The next request has a valid id and secret and still gets the scripted 401.
  const Echange p1 = action("tb-poll", {{"id", "n'importe"}, {"secret", ""}});
  EXPECT_EQ(p1.statut, 500);
  EXPECT_EQ(p1.corps, "oups");
  EXPECT_EQ(action("tb-poll", {{"id", d["id"]}, {"secret", d["secret"]}}).statut, 401);
  EXPECT_EQ(sonder(d)["etat"], "attente");
  for (const char* mauvais :
       {R"({"route":"tb-inconnue","pannes":[]})", R"({"route":"tb-poll","pannes":[{"statut":42}]})",
        R"({"route":"tb-poll","pannes":[{"statut":500,"coupure":true}]})", "pas du JSON"})
    EXPECT_EQ(post("/demo/pannes", mauvais).statut, 400) << mauvais;

  serveur_->ajouterPannes(Route::tbCreate, {Panne::erreur(500)});
  EXPECT_EQ(post("/demo/reinitialiser", "").statut, 200);
  // This request would have met the 500 queued above. d was created before the reset and is still
  // polled further down, so the reset does not forget the requests.
  EXPECT_EQ(action("tb-create", {{"computer", "PC"}}).statut, 200) << "the queues were emptied";

  // Emptied alone, the queues leave the journal as it was.
  serveur_->ajouterPannes(Route::tbCreate, {Panne::erreur(500)});
  serveur_->ajouterPannes(Route::tbPoll, {Panne::erreur(500)});
  EXPECT_EQ(post("/demo/vider-pannes", "").statut, 200);
  EXPECT_EQ(action("tb-create", {{"computer", "PC"}}).statut, 200) << "the queues were emptied";
  EXPECT_EQ(sonder(d)["etat"], "attente") << "every queue was emptied";
  // The three requests made since the reset: two creations and one poll. The calls to the control
  // routes do not count, and neither do the requests from before the reset.
  EXPECT_EQ(serveur_->journal().size(), 3u) << "the journal was kept";
}

TEST_F(DemoEchanges, PannesQuiRefaconnentUnCorpsOuUnePlageEtPannesPourCertainesRequetes) {
  std::string contenu;
  for (int i = 0; i < 1000; ++i) contenu += static_cast<char>('A' + i % 26);
  ecrire("outil.exe", contenu);
  const Entetes s = session();
  const Entetes g = google();
  const std::string morceau = "/api/session?action=tb-chunk&file=" + serveur_->idDe("outil.exe") + "&offset=";
  const std::string media = "/drive/v3/files/" + serveur_->idDe("outil.exe") + "?alt=media";
  Entetes plage = g;
  // Ten bytes from position 10. The two faults on ranges below are read against this request.
  plage.emplace_back("Range", "bytes=10-19");

  struct Cas {
    const char* nom;
    Route route;
    Panne panne;
    int statut;
    std::string corps;  // as it arrived, to the close
    std::string contentLength, contentRange;
    bool complet, reinitialisee = false;
  };
  // "bytes=10-19" moved by 5 becomes 15-24, with the header and the bytes moved together. A total
  // off by 3 announces 1003 while the bytes stay right. Announcing 500 and sending 1000 counts as
  // incomplete, as the length and the body disagree. The slow sending arrives whole, in ten parts.
  const Cas cas[] = {
      {"reset after 10 bytes", Route::tbChunk, Panne::reinitialisation(10), 200, contenu.substr(0, 10), "1000", "",
       false, true},
      {"500 bytes announced, all sent", Route::tbChunk, Panne::excedent(500), 200, contenu, "500", "", false},
      {"sent 100 bytes at a time", Route::tbChunk, Panne::goutte(100, std::chrono::milliseconds(1)), 200, contenu,
       "1000", "", true},
      {"range moved 5 bytes on", Route::driveMedia, Panne::plageDecalee(5), 206, contenu.substr(15, 10), "10",
       "bytes 15-24/1000", true},
      {"total 3 bytes larger", Route::driveMedia, Panne::totalFaux(3), 206, contenu.substr(10, 10), "10",
       "bytes 10-19/1003", true},
      {"a status with headers", Route::tbChunk, Panne::erreur(429, "{}", "application/json", {{"Retry-After", "7"}}),
       429, "{}", "2", "", true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    serveur_->ajouterPannes(c.route, {c.panne});
    // The range faults need a request that carries a Range, so the Drive rows use the media target
    // and the relay rows a piece at offset 0.
    const Echange e = c.route == Route::tbChunk ? get(morceau + "0", s) : get(media, plage);
    EXPECT_EQ(e.statut, c.statut);
    EXPECT_EQ(e.corps, c.corps);
    EXPECT_EQ(e.entete("content-length"), c.contentLength);
    EXPECT_EQ(e.entete("content-range"), c.contentRange);
    EXPECT_EQ(e.complet, c.complet);
    EXPECT_EQ(e.reinitialisee, c.reinitialisee);
    if (c.statut == 429) {
      EXPECT_EQ(e.entete("retry-after"), "7");
    }
    // Nothing left over: a fault still queued here would strike the next row that uses the same
    // route.
    EXPECT_EQ(serveur_->pannesEnAttente(c.route), 0u);
  }

  // A fault for some requests waits for the first of them; the others pass it by, and a fault
  // queued after it still goes to the next request.
  serveur_->ajouterPannes(Route::tbChunk, {Panne::erreur(503).visant("offset=500"), Panne::erreur(502)});
  // This request does not match "offset=500", so it passes the 503 by and takes the 502 behind it.
  // The same request then succeeds, and the 503 is still waiting for its own.
  EXPECT_EQ(get(morceau + "0", s).statut, 502);
  EXPECT_EQ(get(morceau + "0", s).statut, 200);
  EXPECT_EQ(serveur_->pannesEnAttente(Route::tbChunk), 1u);
  EXPECT_EQ(get(morceau + "500", s).statut, 503);
  EXPECT_EQ(serveur_->pannesEnAttente(Route::tbChunk), 0u);
  // A header value names the request too.
  serveur_->ajouterPannes(Route::driveMedia, {Panne::erreur(500).visant("bytes=10-")});
  Entetes autre = g;
  autre.emplace_back("Range", "bytes=0-9");
  // "bytes=0-9" does not contain "bytes=10-", so the fault leaves this request alone and strikes
  // the next.
  EXPECT_EQ(get(media, autre).statut, 206);
  EXPECT_EQ(get(media, plage).statut, 500);
}

// The faults of hostile servers: replies padded or inflating far past their size, a reply
// trickled without end, listings whose next page never ends, listings with names of one's
// choosing, and faults that every request on their route takes.
TEST_F(DemoEchanges, PannesDeServeurHostileRembourrerGonflerGoutterRenommerSansFin) {
  ecrire("a.txt", "aaa");
  ecrire("b.txt", "bbb");
  const Entetes s = session();
  const Entetes g = google();

  serveur_->ajouterPannes(Route::tbToken, {Panne::rembourrage(1000)});
  const Echange rembourree = get("/api/session?action=tb-token", s);
  EXPECT_EQ(rembourree.statut, 200);
  EXPECT_TRUE(rembourree.complet);
  EXPECT_THAT(rembourree.corps, StartsWith(R"({"accessToken":")"));
  // JSON allows blanks after the closing brace, so the padded reply is still valid and its size is
  // the only thing out of the ordinary.
  EXPECT_TRUE(rembourree.corps.ends_with("}" + std::string(1000, ' ')));

  // Through the real client, which undoes the compression as it comes.
  serveur_->ajouterPannes(Route::tbList, {Panne::rembourrage(50u << 20, Panne::Compression::gzip)});
  const auto client = creerClientHTTP();
  RequeteHTTP q{"GET", serveur_->url() + "/api/session?action=tb-list&folder=", s, std::nullopt};
  const auto gonflee = client->envoyer(q);
  ASSERT_TRUE(gonflee.has_value());
  EXPECT_EQ(gonflee->entete("Content-Encoding"), "gzip");
  EXPECT_LT(std::stoul(gonflee->entete("Content-Length").value_or("0")), 1u << 20) << "50 MiB from less than 1 MiB";
  // The fault was spent by the request above, so this second listing comes plain and gives the
  // normal size, to which the 50 MiB of padding are added.
  EXPECT_EQ(gonflee->corps.size(), get("/api/session?action=tb-list&folder=", s).corps.size() + (50u << 20));
  EXPECT_THAT(gonflee->corps, StartsWith(R"({"folder":{)"));
  EXPECT_TRUE(gonflee->corpsComplet);

  // A trickle: the head at once, announcing the whole length, then one byte a millisecond.
  serveur_->ajouterPannes(Route::tbPoll, {Panne::goutteSansFin(std::chrono::milliseconds(1))});
  {
    // A bare socket is used because the reply would take far too long to finish: 8 MiB at one byte
    // a millisecond is about 2 hours and 20 minutes. The test reads the start of the body and then
    // closes the connection on leaving the block.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock(io);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    const std::string corps = R"({"id":"x","secret":"y"})";
    boost::asio::write(sock, boost::asio::buffer("POST /api/session?action=tb-poll HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                 "Content-Length: " +
                                                 std::to_string(corps.size()) + "\r\n\r\n" + corps));
    std::string recu;
    boost::system::error_code ec;
    // Reads until the blank line after the headers and 10 more bytes of body. One byte is taken at
    // a time, so that nothing beyond the tenth is in recu when the ending is checked.
    while (!ec && (recu.find("\r\n\r\n") == std::string::npos || recu.size() < recu.find("\r\n\r\n") + 4 + 10)) {
      char c;
      boost::asio::read(sock, boost::asio::buffer(&c, 1), ec);
      recu += c;
    }
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_THAT(recu, StartsWith("HTTP/1.1 404 "));
    EXPECT_THAT(recu,
                HasSubstr("Content-Length: " + std::to_string(R"({"error":"demande inconnue"})"s.size() + (8u << 20))));
    // These are the first 10 characters of the error object, those the loop above waited for.
    EXPECT_TRUE(recu.ends_with(R"({"error":")")) << recu;
  }

  // Listings without end: the same token again, or a new one each time with empty pages.
  const std::string dossier = serveur_->idDe("");
  const auto page = [&](const std::string& jeton) {
    std::string cible = "/drive/v3/files?fields=nextPageToken%2Cfiles(name)&orderBy=folder%2Cname&q=" +
                        echapper("'" + dossier + "' in parents");
    if (!jeton.empty()) cible += "&pageToken=" + jeton;
    return get(cible, g).objet();
  };
  // toujours() keeps the fault in the queue, so that every request on the route takes it and it
  // does not go after the first. It must be removed with viderPannes before the next case.
  serveur_->ajouterPannes(Route::driveList, {Panne::pagesSansFin(Panne::Jeton::meme).toujours()});
  for (int i = 0; i < 3; ++i) {
    // The token that the server gave is sent back, and it answers with the same token and the same
    // files, so a client that trusts tokens alone would loop.
    const json p = page(i == 0 ? "" : "sansfin");
    EXPECT_EQ(p["nextPageToken"], "sansfin") << i;
    EXPECT_EQ(p["files"], json::parse(R"([{"name":"a.txt"},{"name":"b.txt"}])")) << i;
  }
  serveur_->viderPannes();
  serveur_->ajouterPannes(Route::driveList,
                          {Panne::pagesSansFin(Panne::Jeton::nouveau, Panne::Pages::vides).toujours()});
  std::string jeton;
  for (int i = 1; i <= 3; ++i) {
    const json p = page(jeton);
    jeton = p["nextPageToken"];
    // Here the token changes each time, numbered from 1, and the pages are empty: comparing a
    // token with the one before does not reveal the loop.
    EXPECT_EQ(jeton, "sansfin" + std::to_string(i));
    EXPECT_EQ(p["files"], json::array());
  }
  serveur_->viderPannes();
  EXPECT_FALSE(page("").contains("nextPageToken")) << "emptied: the listing ends again";

  // Names of one's choosing, in the listing's order, on both sides; only one listing takes them.
  const std::string nul("x\0y", 3);
  serveur_->ajouterPannes(Route::tbList, {Panne::renommage({"../../evade", nul})});
  const json relais = get("/api/session?action=tb-list&folder=", s).objet();
  EXPECT_EQ(relais["items"][0]["name"], "../../evade");
  // Only the name is replaced; the id is still that of the real file, so the entry can still be
  // downloaded under its invented name.
  EXPECT_EQ(relais["items"][0]["id"], serveur_->idDe("a.txt"));
  EXPECT_EQ(relais["items"][1]["name"], nul);
  EXPECT_EQ(get("/api/session?action=tb-list&folder=", s).objet()["items"][0]["name"], "a.txt");
  serveur_->ajouterPannes(Route::driveList, {Panne::renommage({"CON"})});
  EXPECT_EQ(page("")["files"][0]["name"], "CON");

  // A tree without end: each folder holds one more, made up, and every made-up one a file.
  serveur_->ajouterPannes(Route::tbList, {Panne::arbreSansFin().toujours()});
  const json racine = get("/api/session?action=tb-list&folder=", s).objet();
  EXPECT_EQ(racine["items"][0], json::parse(R"({"folder":true,"id":")" + dossier +
                                            R"(-1","mimeType":)"
                                            R"("application/vnd.google-apps.folder","modifiedTime":)"
                                            R"("2024-01-01T00:00:00.000Z","name":"niveau 1","size":0})"));
  EXPECT_EQ(racine["items"][1]["name"], "a.txt") << "the folder's own entries follow";
  // Level 2 is asked for although level 1 was never listed: the id by itself is enough for the
  // server to make up the folder and its parent.
  const json niveau2 = get("/api/session?action=tb-list&folder=" + dossier + "-2", s).objet();
  EXPECT_EQ(niveau2["folder"],
            json::parse(R"({"id":")" + dossier + R"(-2","name":"niveau 2","parentId":")" + dossier + R"(-1"})"));
  ASSERT_EQ(niveau2["items"].size(), 2u);
  EXPECT_EQ(niveau2["items"][0]["id"], dossier + "-3");
  EXPECT_EQ(niveau2["items"][0]["name"], "niveau 3");
  EXPECT_EQ(niveau2["items"][1]["name"], "fichier 2.txt");
  EXPECT_EQ(niveau2["items"][1]["folder"], false);
  EXPECT_EQ(get("/api/session?action=tb-list&folder=" + dossier + "-2-f", s).statut, 404) << "a file is no folder";
  serveur_->viderPannes();
  EXPECT_EQ(get("/api/session?action=tb-list&folder=" + dossier + "-1", s).statut, 404) << "emptied: no made-up folder";

  // The same faults from another process.
  EXPECT_EQ(post("/demo/pannes", R"({"route":"tb-token","pannes":[{"rembourrage":10,"gzip":true,"persistante":true}]})")
                .statut,
            200);
  // Two requests, because persistante is the HTTP form of toujours(): the second must be padded
  // like the first.
  for (int i = 0; i < 2; ++i) {
    const auto r = client->envoyer({"GET", serveur_->url() + "/api/session?action=tb-token", s, std::nullopt});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->corps.ends_with("}" + std::string(10, ' '))) << i;
  }
  serveur_->viderPannes();
  // Three faults in one call. The two listings below take the first two, and the slow one stays in
  // the queue: what is checked for it is that the route accepts its description.
  EXPECT_EQ(post("/demo/pannes", R"({"route":"drive-list","pannes":[{"pagesSansFin":"nouveau","pagesVides":true},)"
                                 R"({"noms":["..","NUL"]},{"goutteMs":5}]})")
                .statut,
            200);
  EXPECT_EQ(page("")["nextPageToken"], "sansfin1");
  EXPECT_EQ(page("")["files"], json::parse(R"([{"name":".."},{"name":"NUL"}])"));
  EXPECT_EQ(post("/demo/pannes", R"({"route":"tb-list","pannes":[{"arbreSansFin":true}]})").statut, 200);
  EXPECT_EQ(get("/api/session?action=tb-list&folder=", s).objet()["items"][0]["name"], "niveau 1");
  // An unknown word or a wrong type in a field, and in the last row two kinds of fault in one
  // entry, are refused with 400.
  for (const char* mauvais :
       {R"({"route":"drive-list","pannes":[{"pagesSansFin":"autre"}]})",
        R"({"route":"drive-list","pannes":[{"pagesSansFin":1}]})", R"({"route":"tb-list","pannes":[{"noms":"a"}]})",
        R"({"route":"tb-list","pannes":[{"noms":[1]}]})",
        R"({"route":"tb-list","pannes":[{"rembourrage":5,"goutteMs":5}]})"})
    EXPECT_EQ(post("/demo/pannes", mauvais).statut, 400) << mauvais;
}

TEST_F(DemoEchanges, ArretCoupeUneReponseRetardeeSansLaDonner) {
  serveur_->ajouterPannes(Route::tbCreate, {Panne::attente(std::chrono::hours(1))});
  // Declared before the thread that writes to it and read only after join(), so the two threads do
  // not touch it at the same time.
  Echange e;
  std::thread client([&] { e = action("tb-create", {{"computer", "PC"}}); });
  // The journal notes a request on arrival: then it is inside its delay.
  while (serveur_->journal().empty()) std::this_thread::yield();
  EXPECT_EQ(serveur_->journal()[0].statut, 0) << "still being answered";
  serveur_.reset();  // returns at once, not in an hour
  client.join();
  // Status 0 with the client back from its call means that the connection ended without an answer,
  // neither the delayed one nor an error page.
  EXPECT_EQ(e.statut, 0) << e.corps;
}

TEST_F(DemoEchanges, JournalGardeChaqueRequeteHorsDesRoutesDeControle) {
  const Echange e = post("/api/session?action=tb-create", R"({"computer":"PC"})",
                         {{"Content-Type", "application/json"}, {"User-Agent", "ardev.exe/1.5"}});
  ASSERT_EQ(e.statut, 200);
  get("/demo/demandes");
  get("/drive/v3/files/inconnu?fields=id", {{"Authorization", "Bearer x"}});
  const auto journal = serveur_->journal();
  // Three requests were made, and the one to /demo/demandes is missing from the count.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].route, "tb-create");
  EXPECT_EQ(journal[0].methode, "POST");
  EXPECT_EQ(journal[0].cible, "/api/session?action=tb-create");
  EXPECT_EQ(journal[0].corps, R"({"computer":"PC"})");
  EXPECT_EQ(journal[0].statut, 200);
  EXPECT_THAT(journal[0].entetes,
              ::testing::Contains(std::pair<std::string, std::string>("User-Agent", "ardev.exe/1.5")));
  EXPECT_EQ(journal[1].route, "drive-get");
  // A refused request is recorded too, with the status it was answered with.
  EXPECT_EQ(journal[1].statut, 401);

  const json distant = get("/demo/journal").objet();
  ASSERT_EQ(distant.size(), 2u);
  EXPECT_EQ(distant[0]["route"], "tb-create");
  EXPECT_EQ(distant[0]["corps"], R"({"computer":"PC"})");
  // Each header is a pair in an array, so repeated names and the order of arrival can be kept,
  // which an object would not allow.
  EXPECT_THAT(distant[0]["entetes"].dump(), HasSubstr(R"(["Content-Type","application/json"])"));
  EXPECT_EQ(distant[1]["cible"], "/drive/v3/files/inconnu?fields=id");
  serveur_->viderJournal();
  EXPECT_TRUE(serveur_->journal().empty());
}

TEST_F(DemoEchanges, EchantillonContientCeQueMontreLaDemo) {
  const fs::path echantillon = racine_ / "DEPANNAGE";
  ASSERT_TRUE(ecrireEchantillon(echantillon.string()));
  EXPECT_FALSE(ecrireEchantillon(echantillon.string())) << "an existing folder is left alone";
  // No partial folder may remain beside the finished one after the two calls.
  EXPECT_FALSE(fs::exists(racine_ / "DEPANNAGE.partiel"));

  std::int64_t plusGrand = 0;
  std::size_t dossiersVides = 0, nomsWindowsRefuses = 0;
  std::set<std::string> extensions;
  // One pass over the sample gathers all the figures checked below: the largest file, the empty
  // folders, the names that Windows would refuse and the extensions met.
  for (const auto& e : fs::recursive_directory_iterator(echantillon)) {
    const std::string nom = e.path().filename().string();
    if (e.is_directory() && fs::is_empty(e.path())) ++dossiersVides;
    if (nom.find_first_of(":?*<>|\"") != std::string::npos) ++nomsWindowsRefuses;
    if (e.is_regular_file()) plusGrand = std::max<std::int64_t>(plusGrand, static_cast<std::int64_t>(e.file_size()));
    extensions.insert(e.path().extension().string());
  }
  // 200 MiB. The braces make the value 64 bits wide before the shift, the same type as the figure
  // it is compared with.
  EXPECT_GE(plusGrand, std::int64_t{200} << 20);
  EXPECT_GE(dossiersVides, 1u);
  EXPECT_GE(nomsWindowsRefuses, 3u);
  for (const char* ext : {".gdoc", ".gsheet", ".gslides", ".gdraw", ".gform"})
    EXPECT_TRUE(extensions.contains(ext)) << ext;

  // Served, it shows accents, an ampersand, nested folders and each export under its name.
  auto s = ServeurDemo::demarrer(echantillon.string());
  ASSERT_TRUE(s);
  const auto lister = [&](const std::string& id) {
    // Called on the spot: it creates a request, approves it and polls for the token, so each
    // listing has a session of its own.
    const auto session = [&] {
      const json d = json::parse(echanger((*s)->port(), http::verb::post, "/api/session?action=tb-create", "{}").corps);
      EXPECT_TRUE((*s)->approuver(d["id"].get<std::string>()));
      return json::parse(echanger((*s)->port(), http::verb::post, "/api/session?action=tb-poll",
                                  json({{"id", d["id"]}, {"secret", d["secret"]}}).dump())
                             .corps)["token"]
          .get<std::string>();
    }();
    const Echange e = echanger((*s)->port(), http::verb::get, "/api/session?action=tb-list&folder=" + id, "",
                               {{"Authorization", "Bearer " + session}});
    EXPECT_EQ(e.statut, 200) << e.corps;
    const json liste = e.objet();
    std::vector<std::string> noms;
    for (const auto& i : liste["items"]) noms.push_back(i["name"]);
    return noms;
  };
  EXPECT_THAT(lister((*s)->idDe("Documents")),
              ::testing::IsSupersetOf({"Rapport d'intervention.docx", "Budget.xlsx.xlsx", "Présentation client.pptx",
                                       "Schéma du réseau.pdf"}));
  EXPECT_THAT(lister((*s)->idDe("Pilotes")), ::testing::Contains("Son & Vidéo.zip"));
  EXPECT_THAT(lister((*s)->idDe("Pilotes/Réseau")), ::testing::Contains("Intel"));
  EXPECT_THAT(lister((*s)->idDe("Outils système")), ::testing::Not(::testing::Contains("Ancien nettoyage.cmd")))
      << "trashed";

  // Through Drive: shortcuts to a file and to a folder, a form, a site and a map without
  // export, a document too large to export, a file its owner forbids downloading, one whose
  // checksum is not that of its bytes, one in the trash.
  const Entetes g = [&] {
    // The same exchange once more, followed by tb-token, since the Drive routes want a Google
    // token and not the session's.
    const json d = json::parse(echanger((*s)->port(), http::verb::post, "/api/session?action=tb-create", "{}").corps);
    EXPECT_TRUE((*s)->approuver(d["id"].get<std::string>()));
    const std::string jeton = json::parse(echanger((*s)->port(), http::verb::post, "/api/session?action=tb-poll",
                                                   json({{"id", d["id"]}, {"secret", d["secret"]}}).dump())
                                              .corps)["token"];
    const json t = echanger((*s)->port(), http::verb::get, "/api/session?action=tb-token", "",
                            {{"Authorization", "Bearer " + jeton}})
                       .objet();
    return Entetes{{"Authorization", "Bearer " + t["accessToken"].get<std::string>()}};
  }();
  const auto drive = [&](const std::string& cible) { return echanger((*s)->port(), http::verb::get, cible, "", g); };
  // No clause on the trash is given, so that trashed items come too; the last check of this test
  // needs one. Indexing by name makes the order of the reply irrelevant.
  const auto dossierDrive = [&](const char* relatif) {
    const Echange e = drive("/drive/v3/files?q=" + echapper("'" + (*s)->idDe(relatif) + "' in parents") + "&fields=" +
                            echapper("files(id,name,mimeType,size,md5Checksum,trashed,capabilities,shortcutDetails)"));
    EXPECT_EQ(e.statut, 200) << e.corps;
    const json page = e.objet();
    std::map<std::string, json> parNom;
    for (const auto& f : page["files"]) parNom[f["name"]] = f;
    return parNom;
  };
  // Not const, because operator[] on a map may insert. A name missing from the sample therefore
  // yields a null value, and the comparison fails instead of the lookup.
  auto documents = dossierDrive("Documents");
  EXPECT_EQ(documents["Raccourci vers Son & Vidéo"]["shortcutDetails"],
            json({{"targetId", (*s)->idDe("Pilotes/Son & Vidéo.zip")}, {"targetMimeType", "application/zip"}}));
  EXPECT_EQ(documents["Raccourci vers Réseau"]["shortcutDetails"],
            json({{"targetId", (*s)->idDe("Pilotes/Réseau")}, {"targetMimeType", std::string(kTypeDossier)}}));
  EXPECT_EQ(documents["Contrat de maintenance.pdf"]["capabilities"]["canDownload"], false);
  for (const char* type : {"form", "site", "map"}) {
    const auto it = std::ranges::find_if(documents, [&](const auto& d) {
      return d.second["mimeType"] == std::string("application/vnd.google-apps.") + type;
    });
    // The iterator is used just below, so a type that was not found must end the test here.
    ASSERT_NE(it, documents.end()) << type;
    EXPECT_EQ(
        drive("/drive/v3/files/" + it->second["id"].get<std::string>() + "/export?mimeType=application%2Fpdf").statut,
        400)
        << type;
  }
  const Echange inventaire = drive("/drive/v3/files/" + (*s)->idDe("Documents/Inventaire du parc.gdoc") +
                                   "/export?mimeType=application%2Fpdf");
  // The document does have a PDF export, but it is too large: 403 with this reason, where the
  // types without any export above gave 400.
  EXPECT_EQ(inventaire.statut, 403);
  EXPECT_EQ(inventaire.objet()["error"]["errors"][0]["reason"], "exportSizeLimitExceeded");
  EXPECT_GE(fs::file_size(echantillon / "Documents/Inventaire du parc.gdoc"), 12'000'000u);
  const Echange contrat = drive("/drive/v3/files/" + (*s)->idDe("Documents/Contrat de maintenance.pdf") + "?alt=media");
  EXPECT_EQ(contrat.objet()["error"]["errors"][0]["reason"], "cannotDownloadFile");

  auto antivirus = dossierDrive("Antivirus");
  // A reference into the map. The lookup further down may insert a node, but a std::map keeps
  // references to its other elements valid.
  const json& alteree = antivirus["Signatures altérées.zip"];
  const Echange octets = drive("/drive/v3/files/" + (*s)->idDe("Antivirus/Signatures altérées.zip") + "?alt=media");
  ASSERT_EQ(octets.statut, 200);
  // The size is right and the checksum is not, so a client that compares lengths alone would
  // accept this file.
  EXPECT_EQ(std::to_string(octets.corps.size()), alteree["size"]);
  EXPECT_NE(md5Hex(octets.corps), alteree["md5Checksum"]) << "a checksum that its bytes do not match";
  const json& definitions = antivirus["Définitions à jour.zip"];
  // The counterpart to the altered archive: here the bytes received give the announced checksum,
  // so the mismatch above belongs to that one file and not to the way the sum is computed.
  EXPECT_EQ(md5Hex(drive("/drive/v3/files/" + definitions["id"].get<std::string>() + "?alt=media").corps),
            definitions["md5Checksum"]);
  EXPECT_EQ(dossierDrive("Outils système")["Ancien nettoyage.cmd"]["trashed"], true);
}

}  // namespace
}  // namespace ardev::demo
