/*
 * Exercises the reading of one piece of a remote file, directly from Google Drive with a granted
 * token or through the session server's relay, and the assembly of pieces into a longer range. The
 * tables run each case on a bench built afresh: the script answers the HTTP requests, the read is
 * called, then the bytes, the error text, the recorded requests and the recorded sleeps are
 * compared. Because tokens, pauses and the clock live in that bench, a case inherits nothing from
 * the one before. `morceauGoogle` makes a single attempt, while `lireMorceau` adds the retries,
 * the token renewal and the choice of the relay, and `lirePlage` calls for pieces until its range
 * is full or the source has no more. The last tests also replace the platform, to fix the random
 * part of the pauses or to hold a sleeping thread while others arrive.
 */
#include "drive/morceaux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session/appel.h"
#include "session/demande.h"
#include "tests/faux_drive.h"
#include "tests/faux_relais.h"

namespace ardev {
namespace {

using namespace std::chrono_literals;
using test::Banc;
using test::BancGoogle;
using test::BancRelais;
using test::kMio;
using test::kTypeFeuille;
using test::motif;
using test::offsetDe;
using test::reponse;
using test::reponse206;

// The end of a Range header is inclusive, so 8 MiB from 0 ends at 8388607. In a listed file of 10
// MiB, 8 MiB asked at 8388608 are cut to the 2 MiB that remain and end at 10485759. A listed size
// of 0 means unknown and cuts nothing: the same request then ends at 8388608 + 8388608 - 1 =
// 16777215.
TEST(MorceauGoogle, PlagesDemandees) {
  const struct {
    std::int64_t taille, offset, longueur;
    const char* plage;
    // Number of bytes the scripted reply carries; it is smaller than `longueur` when the range is
    // cut at the listed end.
    std::int64_t taillePlage;
  } cas[] = {
      {10 * kMio, 0, 8 * kMio, "bytes=0-8388607", 8 * kMio},
      {10 * kMio, 8 * kMio, 2 * kMio, "bytes=8388608-10485759", 2 * kMio},
      {10 * kMio, 8 * kMio, 8 * kMio, "bytes=8388608-10485759", 2 * kMio},
      {0, 8 * kMio, 8 * kMio, "bytes=8388608-16777215", 8 * kMio},
      {100, 99, 1, "bytes=99-99", 1},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE("size " + std::to_string(c.taille) + " offset " + std::to_string(c.offset) + " length " +
                 std::to_string(c.longueur));
    BancGoogle b;
    // The bytes depend on their offset in the file, which lets the comparison below notice a piece
    // taken from elsewhere.
    const std::string plage = motif(c.offset, c.taillePlage);
    b.http.script = [&](const RequeteHTTP& r) { return reponse206(r, plage, c.taille); };
    // The space and the slash in the id must come out percent-encoded in the URL as %20 and %2F; a
    // bare slash would add a path segment.
    const distant f{"id x/1", "a\\b.bin", c.taille, "application/octet-stream"};
    auto m = morceauGoogle(b.ctx, *test::accesCourant(b), f, c.offset, c.longueur);
    ASSERT_TRUE(m) << m.error().texte();
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(m->octets == plage);
    EXPECT_EQ(m->total, c.taille) << "a media download reports the listed size";
    const auto rs = b.http.requetes();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].url, "https://google.test/drive/v3/files/id%20x%2F1?alt=media&supportsAllDrives=true");
    // The complete set of headers is compared, so a header added to the request fails this test as
    // surely as a wrong range.
    EXPECT_EQ(
        rs[0].entetes,
        (EntetesHTTP{{"Authorization", "Bearer g1"}, {"User-Agent", "ardev.exe/1.5 (gzip)"}, {"Range", c.plage}}));
  }
}

// A source may ignore the Range header and send the file from its first byte with a 200; the range
// must then be cut out of the body. With 100 bytes, offset 95 and length 10 give the five bytes 95
// to 99, and offset 0 with length 200 gives all 100. At offset 100 or beyond nothing is left, and
// the attempt fails instead of giving an empty piece or the file's start.
TEST(MorceauGoogle, Reponse200SansPlageNeDonneJamaisLeDebutPourLaPlage) {
  const std::string fichier = motif(0, 100);
  const struct {
    std::int64_t offset, longueur;
    std::optional<std::string> attendu;  // none: the attempt fails
  } cas[] = {
      {0, 10, fichier.substr(0, 10)},  {0, 200, fichier},       {40, 10, fichier.substr(40, 10)},
      {95, 10, fichier.substr(95, 5)}, {100, 10, std::nullopt}, {150, 10, std::nullopt},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.longueur));
    BancGoogle b;
    b.http.script = [&](const RequeteHTTP&) { return reponse(200, fichier); };
    // The listed size of 0 is unknown, so the length of the body is the only measure of where the
    // file ends.
    auto m = morceauGoogle(b.ctx, *test::accesCourant(b), distant{"f", "", 0, "text/plain"}, c.offset, c.longueur);
    if (c.attendu) {
      ASSERT_TRUE(m) << m.error().texte();
      EXPECT_EQ(m->octets, *c.attendu);
    } else {
      ASSERT_FALSE(m);
      // The status is named although it is a success, since no byte of the range could be drawn
      // from that reply.
      EXPECT_EQ(m.error().texte(), "Google Drive : erreur 200");
    }
  }
}

// A 200 to a range is the whole file from its first byte, whatever its length: one that holds
// fewer bytes than the listed size is another version of the file (the range's bytes alone, or a
// file that shrank), never the range, with or without its length announced. Without a listed
// size its length is the file's, and one that ends at or before the offset has nothing to give.
TEST(MorceauGoogle, Reponse200EstToujoursLeFichierEntier) {
  const std::string fichier = motif(0, 10000);
  const std::string modifie = "fichier modifié pendant la copie, relancez la copie";
  // With a listed size, the body must reach what the listing promises. Listed 1000, offset 900,
  // length 300: the range is cut to 900-999, a body of 1000 bytes yields its last 100, and a body
  // of just those 100 bytes is refused. Without a listed size, the same 1000-byte body gives the
  // same 100 bytes and its own length becomes the total.
  const struct {
    const char* nom;
    std::int64_t taille, offset, longueur;
    // Body sent with the 200, to be read as starting at byte 0 of the file even where a case fills
    // it with the range's bytes alone.
    std::string corps;
    std::optional<std::string> octets;  // none: the error below
    std::int64_t total = 0;
    std::string erreur = "";
  } cas[] = {
      {"listed 10000, a file of 5000 for the whole range", 10000, 0, 10000, fichier.substr(0, 5000), {}, 0, modifie},
      {"listed 10000, a file of 5000 for its second half", 10000, 5000, 5000, fichier.substr(0, 5000), {}, 0, modifie},
      {"the range's bytes alone, at 0", 1000, 0, 100, fichier.substr(0, 100), {}, 0, modifie},
      {"the range's bytes alone, later", 1000, 100, 100, fichier.substr(100, 100), {}, 0, modifie},
      {"the range's bytes alone, to the end", 1000, 900, 300, fichier.substr(900, 100), {}, 0, modifie},
      {"the listed file, range to its end", 1000, 900, 300, fichier.substr(0, 1000), fichier.substr(900, 100), 1000},
      {"the listed file, whole range", 1000, 0, 1000, fichier.substr(0, 1000), fichier.substr(0, 1000), 1000},
      {"size unknown: a file shorter than the range", 0, 0, 8000, fichier.substr(0, 5000), fichier.substr(0, 5000),
       5000},
      {"size unknown: a file as long as the range", 0, 0, 1000, fichier.substr(0, 1000), fichier.substr(0, 1000), 1000},
      {"size unknown: the range's bytes alone",
       0,
       200,
       100,
       fichier.substr(200, 100),
       {},
       0,
       "Google Drive : erreur 200"},
      {"size unknown: a file that ends at the offset",
       0,
       1000,
       100,
       fichier.substr(0, 1000),
       {},
       0,
       "Google Drive : erreur 200"},
      {"size unknown: the rest of the file", 0, 900, 300, fichier.substr(0, 1000), fichier.substr(900, 100), 1000},
  };
  for (const auto& c : cas) {
    // Each case runs with and without a Content-Length equal to the body's size, and the outcome
    // must be the same.
    for (const bool annonce : {false, true}) {
      SCOPED_TRACE(std::string(c.nom) + (annonce ? ", length announced" : ""));
      BancGoogle b;
      const EntetesHTTP entetes =
          annonce ? EntetesHTTP{{"Content-Length", std::to_string(c.corps.size())}} : EntetesHTTP{};
      b.http.script = [&](const RequeteHTTP&) { return reponse(200, c.corps, entetes); };
      auto m =
          morceauGoogle(b.ctx, *test::accesCourant(b), distant{"f", "", c.taille, "text/plain"}, c.offset, c.longueur);
      if (c.octets) {
        ASSERT_TRUE(m) << m.error().texte();
        EXPECT_TRUE(m->octets == *c.octets);
        EXPECT_EQ(m->total, c.total);
      } else if (m) {
        // Reached when a piece came back where an error was due. The failure is recorded without
        // leaving the test, so the remaining cases still run, and the two numbers show what was
        // wrongly accepted.
        ADD_FAILURE() << m->octets.size() << " bytes taken, total " << m->total;
      } else {
        EXPECT_EQ(m.error().texte(), c.erreur);
      }
    }
  }
}

// The listing says 10,000 bytes; the file now holds 5,000 and the source ignores the range: each
// attempt fails, and the chunk is never made of the short file twice over.
TEST(LirePlage, Reponses200DUnFichierDevenuPlusCourt) {
  BancGoogle b;
  const std::string court = motif(0, 5000);
  // The announced length agrees with the body, so the reply is complete: what gives the change
  // away is the 5000 bytes against the 10000 listed, not a cut connection.
  b.http.script = [&](const RequeteHTTP&) { return reponse(200, court, {{"Content-Length", "5000"}}); };
  auto r = lirePlage(b.ctx, b.rythme, distant{"f", "", 10000, "application/octet-stream"}, 0, 10000);
  ASSERT_FALSE(r) << r->size() << " bytes taken";
  EXPECT_EQ(r.error().texte(), "fichier modifié pendant la copie, relancez la copie");
  EXPECT_EQ(b.versGoogle().size(), 4u) << "four attempts, each of the whole range";
  // Three pauses separate four attempts; no sleep follows the last one, whose error is returned.
  EXPECT_EQ(b.plateforme.sommeils(), (std::vector<Duree>{2s, 4s, 6s}));
}

TEST(MorceauGoogle, Reponse206PriseSeulementPourLaPlageDemandee) {
  // A file of 1000 bytes; bytes 100 to 199 are asked.
  const std::string fichier = motif(0, 1000);
  // Builds a 206 whose Content-Range and body are chosen separately, so that a case can make them
  // disagree.
  const auto avec = [&](std::string plage, std::string octets) {
    return reponse(206, std::move(octets), {{"Content-Range", std::move(plage)}});
  };
  const std::string modifie = "fichier modifié pendant la copie, relancez la copie";
  // A Content-Range is accepted when it starts at the byte asked, stays inside the range, matches
  // the body's length and fits the total. `bytes 100-149/1000` announces 149 - 100 + 1 = 50 bytes,
  // so a body of 50 is a valid shorter piece and a body of 100 is refused. In `bytes 100-199/150`
  // the last byte lies past the total, so the header contradicts itself. A well-formed header with
  // a total of 1001 against 1000 listed is a different case: the file has changed.
  const struct {
    const char* nom;
    test::Reponse rep;
    std::int64_t taille;                // listed size
    std::optional<std::string> erreur;  // none: the piece is taken
    // Size the piece must report: the listed one when the reply gives `*`, the reply's own when
    // nothing is listed, and 0 when neither is known.
    std::int64_t total = 1000;
  } cas[] = {
      {"the range asked", avec("bytes 100-199/1000", fichier.substr(100, 100)), 1000, {}},
      {"fewer bytes than asked", avec("bytes 100-149/1000", fichier.substr(100, 50)), 1000, {}},
      {"unit in capitals, total unknown", avec("BYTES 100-199/*", fichier.substr(100, 100)), 1000, {}},
      {"size unknown: the reply's total", avec("bytes 100-199/1000", fichier.substr(100, 100)), 0, {}},
      {"size unknown, total unknown", avec("bytes 100-199/*", fichier.substr(100, 100)), 0, {}, 0},
      {"no Content-Range", reponse(206, fichier.substr(100, 100)), 1000, "Google Drive : erreur 206"},
      {"another start", avec("bytes 101-200/1000", fichier.substr(101, 100)), 1000, "Google Drive : erreur 206"},
      {"past the last byte asked", avec("bytes 100-299/1000", fichier.substr(100, 200)), 1000,
       "connexion coupée"},  // read no further than the range's length
      {"fewer bytes than announced", avec("bytes 100-199/1000", fichier.substr(100, 60)), 1000,
       "Google Drive : erreur 206"},
      {"more bytes than announced", avec("bytes 100-149/1000", fichier.substr(100, 100)), 1000,
       "Google Drive : erreur 206"},
      {"another unit", avec("octets 100-199/1000", fichier.substr(100, 100)), 1000, "Google Drive : erreur 206"},
      {"a signed start", avec("bytes +100-199/1000", fichier.substr(100, 100)), 1000, "Google Drive : erreur 206"},
      {"last before first", avec("bytes 199-100/1000", fichier.substr(100, 100)), 1000, "Google Drive : erreur 206"},
      {"a total within the range", avec("bytes 100-199/150", fichier.substr(100, 100)), 1000,
       "Google Drive : erreur 206"},
      {"no total", avec("bytes 100-199", fichier.substr(100, 100)), 1000, "Google Drive : erreur 206"},
      {"another total", avec("bytes 100-199/1001", fichier.substr(100, 100)), 1000, modifie},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    BancGoogle b;
    b.http.script = [&](const RequeteHTTP&) { return c.rep; };
    auto m = morceauGoogle(b.ctx, *test::accesCourant(b), distant{"f", "", c.taille, "text/plain"}, 100, 100);
    if (c.erreur) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().texte(), *c.erreur);
    } else {
      ASSERT_TRUE(m) << m.error().texte();
      // An accepted body is handed over as it came: 50 bytes received for 100 asked stay 50, and
      // the caller has to ask for the rest.
      EXPECT_TRUE(m->octets == c.rep->corps);
      EXPECT_EQ(m->total, c.total);
    }
  }
}

// The whole file of 100 bytes for a range: read whole when the range runs to the listed end,
// otherwise stopped at the range's end, where only its announced length tells its size.
TEST(MorceauGoogle, Reponse200DUnAutreFichierQueCeluiListe) {
  const std::string fichier = motif(0, 100);
  // Listed 99 and range 0-49: reading stops at byte 50, and only the announced length of 100 shows
  // the difference. Listed 99, offset 50, length 50: the range is cut to the listed end, the body
  // is read whole and its 100 bytes are one too many. Listed 101, offset 50, length 51: the range
  // also runs to the listed end, and the 100 bytes are one too few.
  const struct {
    std::int64_t liste, offset, longueur;
    EntetesHTTP entetes;
  } cas[] = {
      {99, 0, 50, {{"Content-Length", "100"}}},
      {101, 0, 50, {{"Content-Length", "100"}}},
      {99, 50, 50, {}},
      {101, 50, 51, {}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE("listed " + std::to_string(c.liste) + " offset " + std::to_string(c.offset));
    BancGoogle b;
    b.http.script = [&](const RequeteHTTP&) { return reponse(200, fichier, c.entetes); };
    auto m =
        morceauGoogle(b.ctx, *test::accesCourant(b), distant{"f", "", c.liste, "text/plain"}, c.offset, c.longueur);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().texte(), "fichier modifié pendant la copie, relancez la copie");
  }
}

TEST(MorceauGoogle, Echecs) {
  // One attempt per case, with the text it must give. For an ordinary file, a lost connection and
  // a cut body keep their own texts and other failures name the status. For an export, a body cut
  // under a 200 gives `export impossible (200)`, and a 206 is refused too, because an export is
  // asked for whole.
  const struct {
    const char* nom;
    const char* mime;
    test::Reponse rep;
    const char* texte;
    // Whether the failure drops the current Google grant. Only the 401 cases do: a 403 or 404
    // concerns the file and leaves the token usable.
    bool accesEfface;
  } cas[] = {
      {"media, no reply", "text/plain", test::sansReponse(), "connexion perdue", false},
      {"media, body cut", "text/plain", test::corpsCoupe(206, "abc"), "connexion coupée", false},
      {"media, 404", "text/plain", reponse(404, "not found"), "Google Drive : erreur 404", false},
      {"media, 500", "text/plain", reponse(500), "Google Drive : erreur 500", false},
      {"media, 401", "text/plain", reponse(401), "Google Drive : erreur 401", true},
      {"media, 401 with 2 MiB of body", "text/plain", reponse(401, std::string(2 << 20, ' ')),
       "Google Drive : erreur 401", true},
      {"media, 403 with 2 MiB of body", "text/plain", reponse(403, std::string(2 << 20, 'x')),
       "Google Drive : erreur 403", false},
      {"export, no reply", kTypeFeuille, test::sansReponse(), "connexion perdue", false},
      {"export, 403", kTypeFeuille, reponse(403, R"({"error":{}})"), "export impossible (403)", false},
      {"export, body cut", kTypeFeuille, test::corpsCoupe(200, "PK"), "export impossible (200)", false},
      {"export, 206", kTypeFeuille, reponse(206, "PK"), "export impossible (206)", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    BancGoogle b;
    b.http.script = [&](const RequeteHTTP&) { return c.rep; };
    auto m = morceauGoogle(b.ctx, *test::accesCourant(b), distant{"f", "", 10, c.mime}, 0, 10);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().texte(), c.texte);
    // A null grant is what makes the next attempt of a retrying reader ask the server for a new
    // token.
    EXPECT_EQ(test::accesCourant(b) == nullptr, c.accesEfface);
  }
}

// After a 401 from Google the grant is dropped, the reader pauses 2 s and asks for another token.
// If one is granted, the piece is read again from Google; if the token comes back empty, the same
// piece is fetched from the relay.
TEST(LireMorceau, Google401PuisNouveauJetonOuRelais) {
  for (const bool nouveauJeton : {true, false}) {
    SCOPED_TRACE(nouveauJeton ? "a new token is granted" : "no token is granted");
    BancGoogle b;
    b.http.script = [&](const RequeteHTTP& r) {
      if (test::estAction(r, "tb-token"))
        return reponse(200, nouveauJeton ? R"({"accessToken":"g2","expiresIn":3600,"folderId":"racine"})"
                                         : R"({"accessToken":""})");
      // Both `du relais` and `de Google` are nine bytes long, the listed size; a body of another
      // length would be taken for a changed file.
      if (test::estAction(r, "tb-chunk")) return reponse(200, "du relais", {{"X-File-Size", "9"}});
      // Only the first token is refused, so a reader that went on using it would never get its
      // bytes.
      if (test::entete(r, "Authorization") == "Bearer g1") return reponse(401, R"({"error":{"code":401}})");
      return reponse206(r, "de Google", 9);
    };
    auto m = lireMorceau(b.ctx, b.rythme, distant{"f", "", 9, "text/plain"}, 0, 9);
    ASSERT_TRUE(m) << m.error().texte();
    EXPECT_EQ(m->octets, nouveauJeton ? "de Google" : "du relais");
    // One pause in both outcomes: going over to the relay costs no further wait.
    EXPECT_EQ(b.plateforme.sommeils(), (std::vector<Duree>{2s}));
    std::vector<std::string> suite;
    // Reduces each request to a label, the action for the session server and the Authorization
    // value for Google, so that a single comparison checks both the order and the number of
    // requests.
    for (const auto& r : b.http.requetes())
      suite.push_back(test::estAction(r, "tb-token")   ? "tb-token"
                      : test::estAction(r, "tb-chunk") ? "tb-chunk"
                                                       : *test::entete(r, "Authorization"));
    EXPECT_EQ(suite, nouveauJeton ? (std::vector<std::string>{"Bearer g1", "tb-token", "Bearer g2"})
                                  : (std::vector<std::string>{"Bearer g1", "tb-token", "tb-chunk"}));
  }
}

TEST(Relais, RequeteEtTailleAnnoncee) {
  // `taille` is the X-File-Size header the relay sends, left out when none. A missing, empty or
  // non-numeric value counts as an unknown size, reported as 0, and the piece is still taken.
  const struct {
    std::optional<std::string> taille;
    std::int64_t total;
  } cas[] = {{"20971520", 20971520}, {std::nullopt, 0}, {"abc", 0}, {"", 0}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.taille.value_or("(missing)"));
    BancRelais b(100);
    b.relais.taille = c.taille;
    // Listed without a size, so that whatever the relay reports is taken.
    auto m = lireMorceau(b.ctx, b.rythme, distant{"a/b c", "", 0, "text/plain"}, 12, 100);
    ASSERT_TRUE(m) << m.error().texte();
    // 100 bytes are asked at offset 12 of a 100-byte file, which leaves 88; the short piece is a
    // success.
    EXPECT_EQ(m->octets, motif(12, 88)) << "the server chooses the piece's length";
    EXPECT_EQ(m->total, c.total);
    const auto rs = b.http.requetes();
    // The token request comes first even for a relay read: the relay is used because that request
    // brought no Google token.
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_TRUE(test::estAction(rs[0], "tb-token"));
    EXPECT_EQ(rs[1].methode, "GET");
    // Here the id is encoded as a form value, with the space as `+`, unlike the %20 in the path of
    // a Drive URL. The request gives an offset and no length.
    EXPECT_EQ(rs[1].url, "https://serveur.test/api/session?action=tb-chunk&file=a%2Fb+c&offset=12");
    // The relay is sent the session token, not a Google one, and no Range header.
    EXPECT_EQ(rs[1].entetes, (EntetesHTTP{{"Authorization", "Bearer jeton-session"}, {"User-Agent", "ardev.exe/1.5"}}));
    EXPECT_FALSE(rs[1].corps.has_value());
  }
}

TEST(Relais, StatutsEtReprises) {
  const test::Reponse indispo = reponse(503, R"({"error":"indisponible"})");
  // The file's bytes, but a whole size other than the listed one: another version of the file.
  const test::Reponse autreTaille = reponse(200, motif(0, 1000), {{"X-File-Size", "1001"}});
  // A 5xx, a lost connection, a cut body and a size other than the listed one are tried again, up
  // to four attempts in all. A 4xx and a success status other than 200 end the read at once. The
  // server's text precedes the status in the message, so an empty body leaves ` (403)` with its
  // leading space.
  const struct {
    const char* nom;
    // Replies the relay gives first, in order; once they are used up it serves the file's real
    // bytes.
    std::vector<test::Reponse> avant;
    const char* erreur;  // nullptr: the piece arrives
    std::vector<Duree> pauses;
  } cas[] = {
      {"503 three times then 200", {indispo, indispo, indispo}, nullptr, {2s, 4s, 6s}},
      {"503 four times", {indispo, indispo, indispo, indispo}, "indisponible (503)", {2s, 4s, 6s}},
      {"500 with a page, then 200", {reponse(500, "<html>panne</html>")}, nullptr, {2s}},
      {"404 at once", {reponse(404, R"({"error":"fichier introuvable"})")}, "fichier introuvable (404)", {}},
      {"403 with an empty body", {reponse(403)}, " (403)", {}},
      {"206 is not a piece", {reponse(206, "abc")}, " (206)", {}},
      {"204", {reponse(204)}, " (204)", {}},
      {"no reply",
       {test::sansReponse(), test::sansReponse(), test::sansReponse(), test::sansReponse()},
       "connexion perdue",
       {2s, 4s, 6s}},
      {"body cut once", {test::corpsCoupe(200, "ab")}, nullptr, {2s}},
      {"body cut four times",
       {test::corpsCoupe(200, "a"), test::corpsCoupe(200, "a"), test::corpsCoupe(200, "a"), test::corpsCoupe(503, "")},
       "connexion coupée",
       {2s, 4s, 6s}},
      {"last error wins",
       {test::sansReponse(), indispo, test::corpsCoupe(200, ""), indispo},
       "indisponible (503)",
       {2s, 4s, 6s}},
      {"another size once", {autreTaille}, nullptr, {2s}},
      {"another size every time",
       {autreTaille, autreTaille, autreTaille, autreTaille},
       "fichier modifié pendant la copie, relancez la copie",
       {2s, 4s, 6s}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    BancRelais b(1000);
    // Replaces the relay's queue, whose first entry answers the first request for a piece.
    b.relais.avant.assign(c.avant.begin(), c.avant.end());
    const Instant debut = b.plateforme.maintenant();
    auto m = lireMorceau(b.ctx, b.rythme, distant{"f", "", 1000, "text/plain"}, 0, 1000);
    if (c.erreur == nullptr) {
      ASSERT_TRUE(m) << m.error().texte();
      EXPECT_EQ(m->octets, motif(0, 1000));
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().texte(), c.erreur);
    }
    EXPECT_EQ(b.plateforme.sommeils(), c.pauses);
    // The clock must have moved by exactly the sum of the pauses: 2 + 4 + 6 = 12 s for a read that
    // used its four attempts.
    Duree total{};
    for (Duree d : c.pauses) total += d;
    EXPECT_EQ(ecoule(debut, b.plateforme.maintenant()), total) << "fake time only";
    // Each pause is followed by one more request, so three pauses mean four requests and no pause
    // means one.
    EXPECT_EQ(b.offsetsDemandes().size(), std::min<std::size_t>(c.pauses.size() + 1, 4));
  }
}

// Also when the refusal comes with a body past the ceiling of an error reply.
TEST(Relais, Refus401TermineLaSession) {
  // One body is the server's usual JSON text, the other 2 MiB of spaces. The status alone must
  // decide, since the second cannot be read in full.
  for (const std::string& corps :
       {std::string(R"({"error":"session inconnue ou expirée"})"), std::string(2 << 20, ' ')})
    for (const bool plage : {false, true}) {
      SCOPED_TRACE(std::string(plage ? "lirePlage" : "lireMorceau") + ", body of " + std::to_string(corps.size()));
      BancRelais b(1000);
      b.relais.avant = {reponse(401, corps)};
      const distant f{"f", "", 1000, "text/plain"};
      // Declared outside the branches because the two calls return results of different types that
      // share only their error type.
      std::optional<Erreur> e;
      if (plage) {
        e = lirePlage(b.ctx, b.rythme, f, 0, 1000).error();
      } else {
        e = lireMorceau(b.ctx, b.rythme, f, 0, 1000).error();
      }
      // `est` checks which error it is and the next line its text: a caller must recognise the end
      // of the session whichever of the two readers met it.
      EXPECT_TRUE(e->est(errSessionTerminee()));
      EXPECT_EQ(e->texte(), errSessionTerminee().texte()) << "never wrapped";
      EXPECT_TRUE(b.plateforme.sommeils().empty());
      EXPECT_EQ(b.offsetsDemandes().size(), 1u);
      // Emptying the token and setting its end to 0 keeps later calls from going out with a
      // session the server has refused.
      b.etat.sous([](ChampsEtat& s) {
        EXPECT_EQ(s.jetonSession, "");
        EXPECT_EQ(s.expiresAt, 0);
      });
    }
}

// A relay read and a JSON call refused with 401 end the session by the same rule: the token and
// its end are cleared and nothing else, and both errors are the session-ended error, the JSON
// call's keeping the server's text for the user.
TEST(Relais, Refus401TermineLaSessionCommeUnAppelJSON) {
  const struct {
    const char* nom;
    bool relais;
    // The relay error carries the fixed text of the session-ended error, the JSON call's the text
    // found in the reply. Both must still satisfy `est(errSessionTerminee())`, so code that reacts
    // to the end of a session should test the kind and not the text.
    const char* texte;
  } cas[] = {
      {"relay piece (tb-chunk)", true, "session terminée : faites valider à nouveau par Ardevin"},
      {"JSON call (tb-list)", false, "session inconnue ou expirée"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    Rythme rythme;
    test::connecter(b);
    auto d = std::make_shared<const demande>(demande{"d1", "s1", "C1", "https://a.test/", 300});
    // Gives the neighbouring fields recognisable values, so that a clean-up reaching further than
    // the token and its end would show below.
    b.etat.sous([&](ChampsEtat& e) {
      e.demande = d;
      e.erreur = "ancienne";
      e.notifie = "envoye";
    });
    // No Google grant is given, so that the piece goes through the relay.
    b.http.script = [](const RequeteHTTP& r) {
      if (test::estAction(r, "tb-token")) return reponse(200, R"({"accessToken":""})");
      // Every request other than the one for a Google token is refused, so the relay read and the
      // JSON call receive the same reply.
      return reponse(401, R"({"error":"session inconnue ou expirée"})");
    };
    std::optional<Erreur> e;
    if (c.relais) {
      auto m = lireMorceau(b.ctx, rythme, distant{"f", "", 10, "text/plain"}, 0, 10);
      ASSERT_FALSE(m);
      e = m.error();
    } else {
      auto s =
          appelJSON(b.ctx, "GET", "/api/session?action=tb-list&folder=r", nullptr, nullptr, Authentification::avec);
      ASSERT_FALSE(s);
      e = s.error();
    }
    EXPECT_TRUE(e->est(errSessionTerminee()));
    EXPECT_EQ(e->texte(), c.texte);
    EXPECT_TRUE(b.plateforme.sommeils().empty()) << "never retried";
    EXPECT_EQ(test::compter(b, c.relais ? "tb-chunk" : "tb-list"), 1u);
    // Inside this lambda `e` is the state and hides the error of the same name checked above.
    b.etat.sous([&](ChampsEtat& e) {
      EXPECT_EQ(e.jetonSession, "");
      EXPECT_EQ(e.expiresAt, 0);
      // `d` is a shared pointer, so the equality asks for the very same request object and not for
      // an equal copy.
      EXPECT_EQ(e.demande, d);
      EXPECT_EQ(e.erreur, "ancienne");
      EXPECT_EQ(e.notifie, "envoye");
      EXPECT_EQ(e.accesCourant, nullptr);
    });
  }
}

TEST(LirePlage, MorceauxDuRelaisPlusGrandsOuPlusPetits) {
  // The next offset is the previous one plus the bytes received. With 700000-byte pieces and 1 MiB
  // asked at 1048576, the second request goes to 1748576 and only 348576 of its bytes are kept. A
  // short piece does not end the read, but an empty one does: a 1.5 MiB file gives 1 MiB, then 0.5
  // MiB, then nothing, and the result is those 1.5 MiB without an error.
  const struct {
    const char* nom;
    // `piece` is the most the relay gives per request and `fichier` the size of the file; `offset`
    // and `longueur` are the range asked.
    std::int64_t piece, offset, longueur, fichier;
    std::vector<std::int64_t> offsets;
    std::int64_t rendu;
  } cas[] = {
      {"4 MiB piece for 3 MiB", 4 * kMio, 0, 3 * kMio, 10 * kMio, {0}, 3 * kMio},
      {"1 MiB pieces", kMio, 5 * kMio, 3 * kMio, 10 * kMio, {5 * kMio, 6 * kMio, 7 * kMio}, 3 * kMio},
      {"uneven pieces cut", 700000, kMio, kMio, 10 * kMio, {kMio, kMio + 700000}, kMio},
      {"empty piece ends early", kMio, 0, 3 * kMio, kMio + kMio / 2, {0, kMio, kMio + kMio / 2}, kMio + kMio / 2},
      {"nothing at the end", kMio, 2 * kMio, kMio, 2 * kMio, {2 * kMio}, 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    BancRelais b(c.fichier, c.piece);
    auto r = lirePlage(b.ctx, b.rythme, distant{"f", "", c.fichier, "text/plain"}, c.offset, c.longueur);
    ASSERT_TRUE(r) << r.error().texte();
    EXPECT_EQ(static_cast<std::int64_t>(r->size()), c.rendu);
    EXPECT_TRUE(*r == motif(c.offset, c.rendu)) << "bytes taken from the wrong place";
    // The exact list of offsets shows that no byte is asked for twice and that no request is sent
    // once the range is full.
    EXPECT_EQ(b.offsetsDemandes(), c.offsets);
  }
}

// The first MiB arrives and the request at 1 MiB gets a 404. The whole range fails with that
// error, so a caller never takes a partial result for a complete one.
TEST(LirePlage, ErreurEnCoursAbandonneCeQuiEtaitLu) {
  BancRelais b(10 * kMio, kMio);
  b.http.script = [&b](const RequeteHTTP& r) {
    if (test::estAction(r, "tb-chunk") && offsetDe(r) > 0) return reponse(404, R"({"error":"disparu"})");
    // The token request and the first piece still get the bench's ordinary answers.
    return b.relais.repondre(r);
  };
  auto r = lirePlage(b.ctx, b.rythme, distant{"f", "", 10 * kMio, "text/plain"}, 0, 3 * kMio);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texte(), "disparu (404)");
}

// The ceiling each kind of read asks of the client, by the reply's status.
TEST(Plafonds, ChaqueLectureDemandeLePlafondDeSonGenre) {
  const std::uint64_t json = kReponseJSONMax;
  // A 206 holds just the range, while a 200 starts at byte 0 and must be read as far as the
  // range's end: offset 1000 and length 3000 give 3000 and 1000 + 3000 = 4000. At offset 95 of a
  // 100-byte file the 10 bytes asked are cut to 5, which gives 5 and 100. An error status gets the
  // JSON ceiling whatever the range.
  const struct {
    const char* nom;
    distant f;
    std::int64_t offset, longueur;
    bool google;
    std::vector<std::pair<int, std::uint64_t>> plafonds;
  } cas[] = {
      {"a range: its length for a 206, up to its end for a 200",
       {"f", "", 10000, "text/plain"},
       1000,
       3000,
       true,
       {{206, 3000}, {200, 4000}, {404, json}}},
      {"a range cut at the file's end", {"f", "", 100, "text/plain"}, 95, 10, true, {{206, 5}, {200, 100}}},
      {"an export", {"f", "", 0, kTypeFeuille}, 0, 8 * kMio, true, {{200, 32u << 20}, {403, json}}},
      {"a relay piece: the length asked", {"f", "", 10000, "text/plain"}, 12, 50, false, {{200, 50}, {503, json}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    Rythme rythme;
    test::connecter(b);
    // With a grant the piece is asked of Google; without one, the empty token given by the script
    // sends it to the relay.
    if (c.google) test::accorder(b, "g1", 3000s);
    b.http.script = [](const RequeteHTTP& r) {
      if (test::estAction(r, "tb-token")) return reponse(200, R"({"accessToken":""})");
      // Every read fails, so the result is ignored and the last recorded request is a read whose
      // ceiling can be questioned.
      return reponse(500);
    };
    (void)lireMorceau(b.ctx, rythme, c.f, c.offset, c.longueur);
    const auto rs = b.http.requetes();
    ASSERT_FALSE(rs.empty());
    const RequeteHTTP& lecture = rs.back();
    // The ceiling is a function of the status carried by the request; it must be set before it is
    // called below.
    ASSERT_TRUE(lecture.plafond) << lecture.url;
    for (const auto& [statut, plafond] : c.plafonds) EXPECT_EQ(lecture.plafond(statut), plafond) << statut;
  }
}

// Replies that go on past their ceiling: the bytes wanted when they are all there, the error of
// a cut reply otherwise; never more than the ceiling held.
TEST(Plafonds, ReponsesAuDelaDuPlafond) {
  const std::string fichier = motif(0, 4 * kMio);
  const std::string gros(2 * kMio, 'e');
  // What happens past the ceiling depends on whether the wanted bytes have already arrived. A 200
  // for the range 2-3 MiB is read up to 3 MiB and its last MiB kept, but a 206 longer than its
  // range contradicts the request and is an error. An export has no listed size to be cut to, so
  // going past 32 MiB fails it.
  const struct {
    const char* nom;
    distant f;
    std::int64_t offset, longueur;
    bool google;
    test::Reponse rep;
    std::optional<std::string> octets;  // none: the error below
    // When the relay gives no size and still has bytes after the length asked, the total is set
    // one byte past what was read: 1 MiB of offset, 1 MiB taken, plus 1 = 2097153. A caller can
    // thus tell that the file goes on, although its real size stays unknown.
    std::int64_t total;
    std::string erreur;
  } cas[] = {
      {"relay piece longer than asked",
       {"f", "", 4 * kMio, ""},
       kMio,
       kMio,
       false,
       reponse(200, fichier.substr(kMio), {{"X-File-Size", std::to_string(4 * kMio)}}),
       fichier.substr(kMio, kMio),
       4 * kMio,
       ""},
      {"the same without a size: the file goes on",
       {"f", "", 0, ""},
       kMio,
       kMio,
       false,
       reponse(200, fichier.substr(kMio)),
       fichier.substr(kMio, kMio),
       2 * kMio + 1,
       ""},
      // An error is its status, however long: the text past the ceiling is not read.
      {"relay error of 2 MiB", {"f", "", 4 * kMio, ""}, 0, kMio, false, reponse(404, gros), std::nullopt, 0, " (404)"},
      {"206 longer than its range",
       {"f", "", 4 * kMio, "text/plain"},
       0,
       kMio,
       true,
       reponse(206, fichier),
       std::nullopt,
       0,
       "connexion coupée"},
      {"200 with the whole file for a range at 0",
       {"f", "", 4 * kMio, "text/plain"},
       0,
       kMio,
       true,
       reponse(200, fichier),
       fichier.substr(0, kMio),
       4 * kMio,
       ""},
      {"200 with the whole file for a later range",
       {"f", "", 4 * kMio, "text/plain"},
       2 * kMio,
       kMio,
       true,
       reponse(200, fichier),
       fichier.substr(2 * kMio, kMio),
       4 * kMio,
       ""},
      {"media error of 2 MiB",
       {"f", "", 4 * kMio, "text/plain"},
       0,
       kMio,
       true,
       reponse(404, gros),
       std::nullopt,
       0,
       "Google Drive : erreur 404"},
      {"export of 33 MiB",
       {"f", "", 0, kTypeFeuille},
       0,
       8 * kMio,
       true,
       reponse(200, std::string(33 * kMio, 'x')),
       std::nullopt,
       0,
       "export impossible (200)"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    Rythme rythme;
    test::connecter(b);
    b.http.script = [&](const RequeteHTTP& r) {
      if (test::estAction(r, "tb-token")) return reponse(200, R"({"accessToken":""})");
      return c.rep;
    };
    // Google cases make a single attempt with a grant given on the spot. Relay cases go through
    // `lireMorceau`, whose empty token leads to the relay.
    auto m = c.google ? morceauGoogle(b.ctx, *test::accorder(b, "g1", 3000s), c.f, c.offset, c.longueur)
                      : lireMorceau(b.ctx, rythme, c.f, c.offset, c.longueur);
    if (c.octets) {
      ASSERT_TRUE(m) << m.error().texte();
      EXPECT_TRUE(m->octets == *c.octets);
      EXPECT_EQ(m->total, c.total);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().texte(), c.erreur);
    }
  }
}

}  // namespace
}  // namespace ardev

namespace ardev {
namespace {

using namespace std::chrono_literals;
using test::BancGoogle;
using test::BancRelais;
using test::reponse;
using test::reponse206;

// Makes the JSON body of a Google error, with the reason in the first entry of `errors`. `raison`
// is inserted as it is, so it must hold no quote or backslash.
std::string erreurGoogle(int code, const std::string& raison) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":"m","errors":[{"reason":")" + raison +
         R"(","domain":"usageLimits","message":"m"}]}})";
}

// Google's error replies by their reason: what is refused fails at once with its own text, a
// rate limit or a 5xx is tried again with growing pauses until the piece's two minutes, and any
// other status keeps its four attempts after 2, 4 and 6 s. The fake wall clock reads 2026-12-31 00:00:00 GMT.
TEST(LireMorceau, ErreursGoogleParRaison) {
  // Uses one number for both the HTTP status and the `code` in the body, so the two cannot
  // disagree in a case.
  const auto google = [](int statut, const std::string& raison, EntetesHTTP entetes = {}) {
    return reponse(statut, erreurGoogle(statut, raison), entetes);
  };
  const test::Reponse limite = google(403, "rateLimitExceeded");
  // Rate limits and 5xx double their pause up to 32 s: 1 + 2 + 4 + 8 + 16 + 32 + 32 = 95 s over
  // eight attempts, and another 32 s would pass the 120 s bound. A readable Retry-After replaces
  // the pause, a date being counted from the fake clock: 00:00:30 gives 30 s, a past date gives no
  // sleep, and 3600 s is cut to 120 s, followed by one last attempt. For a 403 of some other
  // reason the header changes nothing.
  const struct {
    const char* nom;
    const char* mime;
    std::vector<test::Reponse> avant;  // Google's first replies, before the file's bytes
    bool toujours;                     // the first of `avant` for every request
    const char* erreur;                // nullptr: the piece arrives
    std::vector<Duree> pauses;         // whole seconds (`sansHasard`)
    std::size_t tentatives;
  } cas[] = {
      {"404 notFound",
       "text/plain",
       {google(404, "notFound")},
       true,
       "fichier introuvable sur Google Drive (supprimé ou déplacé)",
       {},
       1},
      {"403 cannotDownloadFile",
       "text/plain",
       {google(403, "cannotDownloadFile")},
       true,
       "le propriétaire interdit le téléchargement de ce fichier",
       {},
       1},
      {"403 fileNotDownloadable",
       "text/plain",
       {google(403, "fileNotDownloadable")},
       true,
       "le propriétaire interdit le téléchargement de ce fichier",
       {},
       1},
      {"403 cannotDownloadAbusiveFile",
       "text/plain",
       {google(403, "cannotDownloadAbusiveFile")},
       true,
       "fichier bloqué par Google (signalé comme abusif)",
       {},
       1},
      {"403 exportSizeLimitExceeded on an export",
       test::kTypeFeuille,
       {google(403, "exportSizeLimitExceeded")},
       true,
       "document Google trop volumineux pour être exporté (limite de 10 Mo)",
       {},
       1},
      {"403 downloadQuotaExceeded",
       "text/plain",
       {google(403, "downloadQuotaExceeded")},
       true,
       "quota de téléchargement de ce fichier dépassé, réessayez plus tard",
       {},
       1},
      {"403 rateLimitExceeded once", "text/plain", {limite}, false, nullptr, {1s}, 2},
      {"429 userRateLimitExceeded three times",
       "text/plain",
       {google(429, "userRateLimitExceeded"), google(429, "userRateLimitExceeded"),
        google(429, "userRateLimitExceeded")},
       false,
       nullptr,
       {1s, 2s, 4s},
       4},
      {"403 userRateLimitExceeded on an export",
       test::kTypeFeuille,
       {google(403, "userRateLimitExceeded")},
       false,
       nullptr,
       {1s},
       2},
      {"a rate limit every time: until the two minutes",
       "text/plain",
       {limite},
       true,
       "Google Drive : erreur 403",
       {1s, 2s, 4s, 8s, 16s, 32s, 32s},
       8},
      {"503 every time: as long",
       "text/plain",
       {reponse(503)},
       true,
       "Google Drive : erreur 503",
       {1s, 2s, 4s, 8s, 16s, 32s, 32s},
       8},
      {"429 without a body, Retry-After in seconds",
       "text/plain",
       {reponse(429, "", {{"Retry-After", "7"}})},
       false,
       nullptr,
       {7s},
       2},
      {"503 with a Retry-After date",
       "text/plain",
       {reponse(503, "", {{"Retry-After", "Thu, 31 Dec 2026 00:00:30 GMT"}})},
       false,
       nullptr,
       {30s},
       2},
      {"a Retry-After date already past",
       "text/plain",
       {reponse(503, "", {{"Retry-After", "Wed, 30 Dec 2026 23:58:20 GMT"}})},
       false,
       nullptr,
       {},
       2},
      {"a Retry-After of an hour, cut to the two minutes",
       "text/plain",
       {google(403, "rateLimitExceeded", {{"Retry-After", "3600"}})},
       true,
       "Google Drive : erreur 403",
       {120s},
       2},
      {"an unreadable Retry-After: the rule's pause",
       "text/plain",
       {google(429, "rateLimitExceeded", {{"Retry-After", "bientôt"}})},
       false,
       nullptr,
       {1s},
       2},
      {"403 of another reason: four attempts",
       "text/plain",
       {google(403, "insufficientFilePermissions")},
       true,
       "Google Drive : erreur 403",
       {2s, 4s, 6s},
       4},
      {"403 of another reason with Retry-After: not waited for",
       "text/plain",
       {google(403, "forbidden", {{"Retry-After", "60"}})},
       true,
       "Google Drive : erreur 403",
       {2s, 4s, 6s},
       4},
      {"404 without a reason: four attempts",
       "text/plain",
       {reponse(404, "Not Found")},
       true,
       "Google Drive : erreur 404",
       {2s, 4s, 6s},
       4},
      {"refused export of another reason",
       test::kTypeFeuille,
       {google(400, "badRequest")},
       true,
       "export impossible (400)",
       {2s, 4s, 6s},
       4},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    BancGoogle b;
    std::size_t servies = 0;
    b.http.script = [&](const RequeteHTTP& r) {
      // Zero-based rank of this request, used as the index into `avant`.
      const std::size_t n = servies++;
      if (c.toujours) return c.avant.front();
      if (n < c.avant.size()) return c.avant[n];
      // An export is recognised by its URL and answered with a plain 200; other reads get the
      // range they asked for from a 100-byte file.
      if (r.url.find("/export?") != std::string::npos) return reponse(200, "classeur");
      return reponse206(r, motif(0, 100), 100);
    };
    const Instant debut = b.plateforme.maintenant();
    // A Google document is listed without a size, hence 0, and the plain file with its 100 bytes.
    // The conversion to std::string makes this a comparison of contents rather than of pointers.
    auto m =
        lireMorceau(b.ctx, b.rythme, distant{"f", "", c.mime == std::string("text/plain") ? 100 : 0, c.mime}, 0, 100);
    if (c.erreur == nullptr) {
      ASSERT_TRUE(m) << m.error().texte();
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().texte(), c.erreur);
    }
    EXPECT_EQ(b.versGoogle().size(), c.tentatives);
    const auto sommeils = b.plateforme.sommeils();
    // The random part, under a second per pause, is taken off before comparing; the total below
    // keeps it, so the two-minute bound covers the real waits.
    EXPECT_EQ(test::sansHasard(sommeils), c.pauses);
    Duree total{};
    for (Duree d : sommeils) total += d;
    EXPECT_EQ(ecoule(debut, b.plateforme.maintenant()), total) << "fake time only";
    EXPECT_LE(total, 120s) << "the piece's bound";
  }
}

// The random part of the pauses comes from the platform: a source that gives zeros leaves the
// rule's pauses exact, a source that gives 0xff adds 535 ms (65535 mod 1000) but never goes past 32 s.
TEST(LireMorceau, HasardDesPausesVenuDeLaPlateforme) {
  // Fills every random request with one repeated byte, which makes the pauses predictable to the
  // millisecond.
  struct PlateformeConstante : test::FaussePlateforme {
    unsigned char octet = 0;
    void aleas(std::span<unsigned char> octets) override {
      for (auto& o : octets) o = octet;
    }
  };
  for (const unsigned char octet : {0x00, 0xff}) {
    SCOPED_TRACE(octet);
    BancGoogle b;
    PlateformeConstante p;
    p.octet = octet;
    // Joins the bench's HTTP client, state and values to the replaced platform. The sleeps are
    // therefore recorded in `p`, and the bench's own platform sees none.
    Contexte ctx{p, b.http, b.etat, b.ctx.valeurs};
    b.http.script = [](const RequeteHTTP&) { return reponse(500); };
    auto m = lireMorceau(ctx, b.rythme, distant{"f", "", 100, "text/plain"}, 0, 100);
    ASSERT_FALSE(m);
    // Two bytes of 0xff read as one number are 65535, and 65535 mod 1000 leaves 535.
    const Duree plus = octet == 0 ? Duree::zero() : Duree(535ms);
    // The random part is added before the cap: 16 s becomes 16.535 s, while 32 s plus 535 ms is
    // brought back to 32 s. The attempts stay at eight in both cases, as the sum is 97.675 s at
    // most and one more 32 s would pass 120 s.
    EXPECT_EQ(p.sommeils(), (std::vector<Duree>{1s + plus, 2s + plus, 4s + plus, 8s + plus, 16s + plus, 32s, 32s}));
  }
}

// A platform whose first sleep holds the sleeper until `attendus` calls of `maintenant` have
// been made by the others meanwhile, the clock still at the start of the pause: they are then
// all inside `Rythme::attendre`, having seen the pause.
class PlateformeRetenue : public test::FaussePlateforme {
 public:
  // Number of clock reads to wait for while the first sleeper is held; set before any read starts.
  int attendus = 0;
  std::function<void()> auPremierSommeil;  // starts the others

  // Counts the call only while a sleeper is held, then wakes it to check the count. The lock is
  // released before the notification, so the woken thread does not run into it.
  Instant maintenant() override {
    {
      std::lock_guard v(mu_);
      if (retenu_) ++vus_;
    }
    cv_.notify_all();
    return FaussePlateforme::maintenant();
  }
  // The first caller starts the other readers and waits until they have read the clock often
  // enough; later callers go straight to the fake sleep.
  void dormir(Duree d) override {
    bool premier = false;
    {
      std::lock_guard v(mu_);
      premier = !dejaDormi_;
      dejaDormi_ = true;
      // Set before the others are started, so that their very first clock reads are counted.
      retenu_ = premier;
    }
    if (premier) {
      // Called with `mu_` free, since the readers it starts take that mutex in `maintenant`.
      auPremierSommeil();
      std::unique_lock v(mu_);
      // Bounded, so that readers that never wait (no shared pause) fail the test, not hang it.
      cv_.wait_for(v, std::chrono::seconds(10), [&] { return vus_ >= attendus; });
      retenu_ = false;
    }
    // The clock moves forward only here, after the wait; moved earlier, it would let the others
    // find the pause already over and prove nothing.
    FaussePlateforme::dormir(d);
  }

 private:
  // Guards the two flags and the counter below, which the sleeper and the other readers use from
  // different threads.
  std::mutex mu_;
  std::condition_variable cv_;
  bool dejaDormi_ = false, retenu_ = false;
  int vus_ = 0;
};

// Eight readers of one job: the first gets a rate limit; the seven others, started while it
// sleeps, send nothing before the pause is over, and the pause is one sleep for all eight.
TEST(Rythme, HuitLecteursUnePause) {
  constexpr int kLecteurs = 8;
  BancGoogle b;
  PlateformeRetenue p;
  // Each of the seven reads the clock twice before its first request: the piece's start, and
  // the pace's check.
  p.attendus = 2 * (kLecteurs - 1);
  Contexte ctx{p, b.http, b.etat, b.ctx.valeurs};
  // The script runs on the threads of all the readers; this mutex protects `envois` and makes one
  // request, and only one, the first.
  std::mutex mu;
  std::vector<Duree> envois;  // the fake clock at each request to Google
  b.http.script = [&](const RequeteHTTP& r) {
    // Calls the base class by name so that this read of the clock is not counted among those the
    // held sleeper waits for.
    const Duree t = p.FaussePlateforme::maintenant().mono;
    std::lock_guard v(mu);
    envois.push_back(t);
    // Tested after the insertion and under the lock, so only the first request meets the rate
    // limit.
    if (envois.size() == 1) return reponse(403, erreurGoogle(403, "rateLimitExceeded"));
    return reponse206(r, motif(0, 100), 8 * 100);
  };
  const distant f{"f", "", 8 * 100, "text/plain"};
  const Duree debut = p.FaussePlateforme::maintenant().mono;
  // Each slot starts as a failure, so a reader that never ran is reported. The vector has its full
  // size from the start, which lets each thread write its own element without any reallocation.
  std::vector<Resultat<morceau>> resultats(kLecteurs, echoue("pas lu"));
  std::vector<std::thread> autres;
  // Reader i takes the 100 bytes from 100 * i, so reader 3 asks for bytes 300 to 399 of the 800.
  const auto lire = [&](int i) { resultats[i] = lireMorceau(ctx, b.rythme, f, 100 * i, 100); };
  p.auPremierSommeil = [&] {
    for (int i = 1; i < kLecteurs; ++i) autres.emplace_back(lire, i);
  };
  // The test's own thread is the first reader. Its refused request leads to the sleep that starts
  // the seven others, so `autres` is filled by the time this returns and must be joined after it.
  lire(0);
  for (auto& t : autres) t.join();

  for (int i = 0; i < kLecteurs; ++i)
    EXPECT_TRUE(resultats[i]) << "reader " << i << ": " << resultats[i].error().texte();
  const auto sommeils = p.sommeils();
  ASSERT_EQ(sommeils.size(), 1u) << "one pause for the job";
  EXPECT_EQ(test::sansHasard(sommeils), (std::vector<Duree>{1s}));
  // Eight successful requests plus the one refused make nine: no other reader met the limit.
  ASSERT_EQ(envois.size(), static_cast<std::size_t>(kLecteurs + 1));
  EXPECT_EQ(envois[0], debut);
  // Compared with the recorded sleep rather than a flat 1 s, because the real pause includes its
  // random part.
  for (std::size_t i = 1; i < envois.size(); ++i)
    EXPECT_GE(envois[i], debut + sommeils[0]) << "request " << i << " sent inside the pause";
}

// The relay keeps its statuses' rules, and a busy relay's Retry-After is waited for by the job.
TEST(Relais, RetryAfterSur429Et503) {
  // From the relay, a 429 is tried again only when it says how long to wait; without the header it
  // fails at once. A 503 is retried in any case, and here its 3 s replace the usual first pause of
  // 2 s. A 403 stays final even with the header.
  const struct {
    const char* nom;
    test::Reponse rep;
    const char* erreur;
    std::vector<Duree> pauses;
  } cas[] = {
      {"429 with Retry-After", reponse(429, R"({"error":"trop de requêtes"})", {{"Retry-After", "5"}}), nullptr, {5s}},
      {"503 with Retry-After", reponse(503, R"({"error":"surcharge"})", {{"Retry-After", "3"}}), nullptr, {3s}},
      {"429 without Retry-After: at once",
       reponse(429, R"({"error":"trop de requêtes"})"),
       "trop de requêtes (429)",
       {}},
      {"403 with Retry-After: at once",
       reponse(403, R"({"error":"refusé"})", {{"Retry-After", "5"}}),
       "refusé (403)",
       {}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    BancRelais b(1000);
    // A single refusal, after which the relay serves the file: a retry succeeds on the second
    // request.
    b.relais.avant = {c.rep};
    auto m = lireMorceau(b.ctx, b.rythme, distant{"f", "", 1000, "text/plain"}, 0, 1000);
    if (c.erreur == nullptr) {
      ASSERT_TRUE(m) << m.error().texte();
      EXPECT_EQ(m->octets, motif(0, 1000));
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().texte(), c.erreur);
    }
    // Compared without removing a random part: the relay's pauses are exact.
    EXPECT_EQ(b.plateforme.sommeils(), c.pauses);
  }
}

}  // namespace
}  // namespace ardev
