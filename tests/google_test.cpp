/*
 * Checks how Drive access is obtained and used, with a scripted HTTP client and a clock the tests
 * move by hand, both held by a `Banc`. A test connects the bench or grants it an access directly,
 * installs `b.http.script` to answer requests, then calls `direct`, `appelGoogle` or `jsonGoogle`
 * and looks at the requests recorded and the grant left in the slot. The script has to be in place
 * before the call it answers. The last tests cover the export table and the reading of decimal
 * sizes, which need no bench.
 */
#include "drive/google.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/faux_drive.h"

namespace ardev {
namespace {

using namespace std::chrono_literals;
using test::Banc;
using test::reponse;

// The token is pasted in without JSON escaping, so it must hold no quote or backslash. The folder
// is fixed to "racine", which tests compare with `dossier`.
std::string jetonJSON(const std::string& jeton, std::int64_t duree) {
  return R"({"accessToken":")" + jeton + R"(","expiresIn":)" + std::to_string(duree) + R"(,"folderId":"racine"})";
}

// A server that hands out "g1", "g2", ... each with the lifetime `duree`.
void distribuerJetons(Banc& b, std::int64_t duree) {
  // The counter belongs to the lambda, hence `mutable`: numbering starts again at "g1" with each
  // call of this function, and a token's number tells which renewal produced it.
  b.http.script = [&b, duree, n = 0](const RequeteHTTP& r) mutable -> test::Reponse {
    if (test::estAction(r, "tb-token"))
      return reponse(200, jetonJSON(std::string("g").append(std::to_string(++n)), duree));
    // Fails the test but still returns a reply, so the code under test runs on to its end and the
    // other expectations are reported too.
    ADD_FAILURE() << "unexpected request " << r.url;
    return reponse(404);
  };
}

// A grant with 3000 s left is not enough: without a session `direct` returns null before it looks
// at what is held, and it neither asks for a token nor clears the slot.
TEST(Direct, NonConnecteNeDemandeRienAuServeur) {
  Banc b;
  test::accorder(b, "g0", 3000s);
  distribuerJetons(b, 3600);
  EXPECT_EQ(direct(b.ctx), nullptr);
  EXPECT_TRUE(b.http.requetes().empty());
  EXPECT_NE(test::accesCourant(b), nullptr) << "the record held stays in place";
}

TEST(Direct, PremierJetonPuisRenouvellementDansLesCinqDernieresMinutes) {
  Banc b;
  test::connecter(b);
  distribuerJetons(b, 3600);
  const Instant t0 = b.plateforme.maintenant();

  auto premier = direct(b.ctx);
  ASSERT_NE(premier, nullptr);
  EXPECT_EQ(premier->jeton, "g1");
  EXPECT_EQ(premier->dossier, "racine");
  // The expiry kept is a minute earlier than the one announced: 3600 - 60 = 3540 s after the
  // request. The clock stands still during the call, so the equality is exact.
  EXPECT_EQ(ecoule(t0, premier->expire), 3540s);
  const auto requetes = b.http.requetes();
  ASSERT_EQ(requetes.size(), 1u);
  EXPECT_EQ(requetes[0].methode, "GET");
  EXPECT_EQ(requetes[0].url, "https://serveur.test/api/session?action=tb-token");
  EXPECT_EQ(test::entete(requetes[0], "Authorization"), "Bearer jeton-session");

  // Exactly 300 s left: not yet inside the window.
  b.plateforme.avancer(3240s);
  EXPECT_EQ(direct(b.ctx), premier);
  EXPECT_EQ(test::compter(b, "tb-token"), 1u);

  // 3540 - 3240 left exactly 300 s; one more millisecond leaves 299.999 s, which is inside the
  // window and triggers the renewal.
  b.plateforme.avancer(1ms);
  auto second = direct(b.ctx);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(test::compter(b, "tb-token"), 2u);
  EXPECT_EQ(second->jeton, "g2");
  EXPECT_NE(second, premier) << "a renewal publishes a new record";
  EXPECT_EQ(premier->jeton, "g1") << "the old record is never changed in place";
  EXPECT_EQ(test::accesCourant(b), second);
}

// With 120 s left the grant is inside the renewal window from the start, so each call tries the
// server once. A failure falls back on the old grant while it has time left: 1 s remains at 119 s,
// none at 120 s, and then the result is null.
TEST(Direct, RenouvellementEnEchecGardeLAncienJusquASonExpiration) {
  Banc b;
  test::connecter(b);
  auto ancien = test::accorder(b, "g0", 120s);
  b.http.script = [](const RequeteHTTP&) { return reponse(500, R"({"error":"panne"})"); };

  EXPECT_EQ(direct(b.ctx), ancien);
  EXPECT_EQ(test::compter(b, "tb-token"), 1u);
  b.plateforme.avancer(119s);
  EXPECT_EQ(direct(b.ctx), ancien);
  EXPECT_EQ(test::compter(b, "tb-token"), 2u) << "one failed renewal per call";
  b.plateforme.avancer(1s);
  EXPECT_EQ(direct(b.ctx), nullptr) << "expired";
  EXPECT_EQ(test::compter(b, "tb-token"), 3u);
  EXPECT_EQ(test::accesCourant(b), ancien) << "the slot keeps the old record";
}

TEST(Direct, DureesAnnonceesCourtes) {
  struct Cas {
    std::int64_t expiresIn;
    bool utilisable;
    bool renouveleAChaqueAppel;
  };
  // The minute taken off decides usability and the 300 s window decides renewal. 60 leaves 0 s, so
  // nothing usable; 61 leaves 1 s, usable but renewed at once; 360 leaves exactly 300 s; 361
  // leaves 301 s, still 300.999 s at the second call, so no renewal.
  const Cas cas[] = {
      {-10, false, true}, {0, false, true}, {60, false, true}, {61, true, true}, {360, true, true}, {361, true, false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE("expiresIn " + std::to_string(c.expiresIn));
    Banc b;
    test::connecter(b);
    distribuerJetons(b, c.expiresIn);
    auto premier = direct(b.ctx);
    // The 360 case depends on this step: at exactly 300 s the second call would reuse the first
    // grant and only one request would be counted.
    b.plateforme.avancer(1ms);  // as any real call takes some time
    auto second = direct(b.ctx);
    EXPECT_EQ(premier != nullptr, c.utilisable);
    EXPECT_EQ(second != nullptr, c.utilisable);
    EXPECT_EQ(test::compter(b, "tb-token"), c.renouveleAChaqueAppel ? 2u : 1u);
    if (c.utilisable && c.renouveleAChaqueAppel) {
      EXPECT_NE(premier, second) << "a fresh record each time";
    }
  }
}

// A 200 reply without a usable token counts as a failed renewal and leaves the session alone. Only
// the 401 ends it, which empties the session token and sets `expiresAt` to 0 together.
TEST(Direct, AucunAccesQuandLeServeurRefuse) {
  struct Cas {
    const char* nom;
    int statut;
    const char* corps;
    bool sessionFinie;
  };
  const Cas cas[] = {
      {"empty accessToken", 200, R"({"accessToken":"","expiresIn":3600,"folderId":"racine"})", false},
      {"missing lifetime", 200, R"({"accessToken":"g1","folderId":"racine"})", false},
      {"undecodable", 200, "<html>", false},
      {"401", 401, R"({"error":"session inconnue"})", true},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    test::connecter(b);
    b.http.script = [&](const RequeteHTTP&) { return reponse(c.statut, c.corps); };
    EXPECT_EQ(direct(b.ctx), nullptr);
    EXPECT_EQ(direct(b.ctx), nullptr);
    const bool finie = b.etat.sous([](ChampsEtat& e) { return e.jetonSession.empty() && e.expiresAt == 0; });
    EXPECT_EQ(finie, c.sessionFinie);
    // Once the session is over nothing more is asked; otherwise every call asks again.
    EXPECT_EQ(test::compter(b, "tb-token"), c.sessionFinie ? 1u : 2u);
  }
}

TEST(AppelGoogle, SeulementAuthorizationAgentEtRange) {
  Banc b;
  // The bench is not connected and the access has a default expiry: `appelGoogle` uses the token
  // it is handed and leaves the check of session and lifetime to its caller.
  const accesGoogle acces{"g-secret", {}, "racine"};
  b.http.script = [](const RequeteHTTP&) { return reponse(206, "abc"); };

  auto r = appelGoogle(b.ctx, acces, "https://google.test/drive/v3/files/x?alt=media", "bytes=0-2",
                       [](int statut) { return statut == 206 ? 3u : 1u; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->corps, "abc");
  EXPECT_TRUE(r->corpsComplet);
  // An empty range means no Range header at all, as the exact header list expected for `rs[1]`
  // shows.
  ASSERT_TRUE(appelGoogle(b.ctx, acces, "https://google.test/drive/v3/files/x", "", plafondFixe(2)));

  const auto rs = b.http.requetes();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].methode, "GET");
  EXPECT_EQ(rs[0].url, "https://google.test/drive/v3/files/x?alt=media");
  // Google compresses only for an agent whose name ends with "(gzip)".
  EXPECT_EQ(rs[0].entetes,
            (EntetesHTTP{
                {"Authorization", "Bearer g-secret"}, {"User-Agent", "ardev.exe/1.5 (gzip)"}, {"Range", "bytes=0-2"}}));
  EXPECT_FALSE(rs[0].corps.has_value());
  EXPECT_EQ(rs[1].entetes, (EntetesHTTP{{"Authorization", "Bearer g-secret"}, {"User-Agent", "ardev.exe/1.5 (gzip)"}}));
  ASSERT_TRUE(rs[0].plafond && rs[1].plafond);
  EXPECT_EQ(rs[0].plafond(206), 3u) << "the ceiling is handed to the client as given";
  EXPECT_EQ(rs[0].plafond(404), 1u);
  EXPECT_EQ(rs[1].plafond(200), 2u);
}

// Decoding target for `jsonGoogle`, which fills the fields named in `champsJSON`.
struct Dossier {
  std::string id;
  std::string name;
  void champsJSON(json::Champs& c) {
    c("id", id);
    c("name", name);
  }
};

TEST(JsonGoogle, StatutsEtTextesDErreur) {
  const std::string mille(1000, 'x');
  struct Cas {
    std::string nom;
    test::Reponse rep;
    std::string attendu;  // empty: success
  };
  // Only 200 is decoded; any other status becomes an error text made of the status and the body.
  // The body is cut to 160 bytes first and trimmed after: 150 'y', 20 spaces and 'z' are cut to
  // 150 'y' and 10 spaces, then trimmed to the 150 'y'. Trimming first would leave those 10 spaces
  // at the end.
  const std::vector<Cas> cas = {
      {"200 decodes", reponse(200, R"({"id":"d1","name":"Outils"})"), ""},
      {"no reply", test::sansReponse(), "Google injoignable"},
      {"404 trimmed", reponse(404, "\n\n  {\"error\":{\"code\":404}}\r\n\t "),
       "Google Drive : 404 {\"error\":{\"code\":404}}"},
      {"long body cut", reponse(403, mille), "Google Drive : 403 " + mille.substr(0, 160)},
      {"cut inside the 160 bytes then trimmed", reponse(500, std::string(150, 'y') + std::string(20, ' ') + "z"),
       "Google Drive : 500 " + std::string(150, 'y')},
      {"empty body", reponse(502), "Google Drive : 502 "},
      {"other 2xx is an error", reponse(206, R"({"id":"d1"})"), R"(Google Drive : 206 {"id":"d1"})"},
      {"401 drops the grant", reponse(401, "Unauthorized"), "Google Drive : 401 Unauthorized"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    auto tenu = test::accorder(b, "g1", 3000s);
    b.http.script = [&](const RequeteHTTP&) { return c.rep; };
    Dossier d;
    auto s = jsonGoogle(b.ctx, *tenu, "https://google.test/drive/v3/files/d1", d);
    if (c.attendu.empty()) {
      ASSERT_TRUE(s) << s.error().texte();
      EXPECT_EQ(d.id, "d1");
      EXPECT_EQ(d.name, "Outils");
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().texte(), c.attendu);
    }
    // A refused token is dropped, so that the next `direct` fetches a new one; any other
    // reply leaves the grant alone.
    if (c.nom.starts_with("401"))
      EXPECT_FALSE(test::accesCourant(b));
    else
      EXPECT_EQ(test::accesCourant(b), tenu);
  }
}

// The number 42 does not fit the string field `id`. The status was 200, so the text comes from the
// decoder and lacks the "Google Drive" prefix kept for refused requests.
TEST(JsonGoogle, RepondeIndecodableDonneLErreurDuDecodeur) {
  Banc b;
  const accesGoogle acces{"g1", {}, "racine"};
  b.http.script = [](const RequeteHTTP&) { return reponse(200, R"({"id":42})"); };
  Dossier d;
  auto s = jsonGoogle(b.ctx, acces, "https://google.test/drive/v3/files/d1", d);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().texte().starts_with("Google Drive")) << s.error().texte();
  EXPECT_FALSE(s.error().texte().empty());
}

// Lookup is by exact, case-sensitive type: a capital 'A' is enough to miss. Google types without
// an entry, such as forms and folders, give null, as does a file that is already a PDF.
TEST(Exportations, QuatreTypesComparesExactement) {
  const struct {
    const char* type;
    const char* mime;  // nullptr: not exported
    const char* extension;
  } cas[] = {
      {"application/vnd.google-apps.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/vnd.google-apps.spreadsheet", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       ".xlsx"},
      {"application/vnd.google-apps.presentation",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
      {"application/vnd.google-apps.drawing", "application/pdf", ".pdf"},
      {"application/vnd.google-apps.form", nullptr, nullptr},
      {"application/vnd.google-apps.folder", nullptr, nullptr},
      {"Application/vnd.google-apps.document", nullptr, nullptr},
      {"application/pdf", nullptr, nullptr},
  };
  EXPECT_EQ(exportations().size(), 4u);
  for (const auto& c : cas) {
    const exportation* e = exportationDe(c.type);
    if (c.mime == nullptr) {
      EXPECT_EQ(e, nullptr) << c.type;
    } else {
      ASSERT_NE(e, nullptr) << c.type;
      EXPECT_EQ(e->mime, c.mime);
      EXPECT_EQ(e->extension, c.extension);
    }
  }
}

// The whole text must be a number, with at most one sign in front. Anything else gives 0, also a
// value one past INT64_MAX, which is not clamped. A caller therefore cannot tell "0" from
// unreadable text.
TEST(EntierDecimal, TextesDeTaille) {
  const std::pair<const char*, std::int64_t> cas[] = {
      {"0", 0},
      {"2048", 2048},
      {"9223372036854775807", INT64_MAX},
      {"-5", -5},
      {"", 0},
      {"12a", 0},
      {" 12", 0},
      {"9223372036854775808", 0},
      {"1.5", 0},
      {"+2048", 2048},
      {"+", 0},
      {"+-5", 0},
      {"++5", 0},
      {"-+5", 0},
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(entierDecimal(texte), attendu) << "input: \"" << texte << "\"";
}

}  // namespace
}  // namespace ardev
