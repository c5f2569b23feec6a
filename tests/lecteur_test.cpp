/*
 * Runs JSON texts through `decoder` and checks either the decoded value or the exact error text.
 * The sample structs describe themselves in `champsJSON`, which hands the visitor a key and a
 * reference per field; `resume` then flattens the filled struct into one line that a table row can
 * state. The targets are a struct with nested objects and lists, a bare integer, and a `Brut` that
 * keeps the text itself.
 */
#include "json/lecteur.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ardev::json {
namespace {

// The -1 marks an element that exists but was given no "n": `[null,{"n":4},{}]` is expected to
// give -1, 4, -1.
struct Sous {
  std::int64_t N = -1;
  void champsJSON(Champs& c) { c("n", N); }
};

// Apart from `Ok` and the empty `Sousliste`, the fields start at values that are not their type's
// zero, so a field left alone can be told from one that was cleared.
struct Reponse {
  std::string ID = "init";
  std::int64_t ExpiresAt = 7;
  bool Ok = false;
  double Ratio = 0.125;
  std::vector<std::string> Liste = {"x"};
  std::vector<Sous> Sousliste;
  Sous Objet;

  // The spelling given here is the one an error reports, whatever the case in the body:
  // `{"EXPIRESAT":true}` is refused with "expiresAt". A fault in a nested object names the inner
  // key, so a bad "n" under "sous" reports "n".
  void champsJSON(Champs& c) {
    c("id", ID);
    c("expiresAt", ExpiresAt);
    c("ok", Ok);
    c("ratio", Ratio);
    c("liste", Liste);
    c("sous", Sousliste);
    c("objet", Objet);
  }
};

// Every field in one line, so that a case states the whole outcome.
std::string resume(const Reponse& r) {
  // The comma after every list element keeps an empty list, `[]`, apart from a list holding one
  // empty string, `[,]`.
  std::string s = "id=" + r.ID + " exp=" + std::to_string(r.ExpiresAt) + " ok=" + (r.Ok ? "1" : "0") +
                  " ratio=" + std::to_string(r.Ratio) + " liste=[";
  for (const auto& e : r.Liste) s += e + ",";
  s += "] sous=[";
  for (const auto& e : r.Sousliste) s += std::to_string(e.N) + ",";
  return s + "] objet=" + std::to_string(r.Objet.N);
}

// Must follow the defaults of `Reponse`: changing one of them also changes this line and the
// untouched fields in the other rows.
const std::string kInitial = "id=init exp=7 ok=0 ratio=0.125000 liste=[x,] sous=[] objet=-1";
const std::string kInvalide = "réponse illisible : JSON invalide";
std::string typeInattendu(const std::string& cle) { return "réponse illisible : type inattendu pour \"" + cle + "\""; }

struct Cas {
  const char* corps;
  std::string erreur;   // empty: success
  std::string attendu;  // resume() on success
};

// An exact key wins wherever it stands: with "Id", "id" and "iD" in one object, the value of "id"
// is kept. For an integer, 1.0 and 1e3 are refused although their value is whole, and one step
// past either 64-bit bound is a type error, not a wrapped value.
TEST(Decoder, ReponsesAccepteesEtRefusees) {
  const Cas cas[] = {
      // Fields found, by exact key or regardless of ASCII case.
      {R"({"id":"a1","expiresAt":1798675200000,"ok":true,"ratio":0.5,"liste":["p","q"],)"
       R"("sous":[{"n":1},{"n":2}],"objet":{"n":3}})",
       "", "id=a1 exp=1798675200000 ok=1 ratio=0.500000 liste=[p,q,] sous=[1,2,] objet=3"},
      {R"({"ID":"b","EXPIRESAT":-5,"Ok":true,"RATIO":2})", "",
       "id=b exp=-5 ok=1 ratio=2.000000 liste=[x,] sous=[] objet=-1"},
      {R"({"Id":"casse","id":"exacte","iD":"autre"})", "",
       "id=exacte exp=7 ok=0 ratio=0.125000 liste=[x,] sous=[] objet=-1"},
      {R"({"inconnu":{"id":"non"},"autre":[1,2],"id":"c"})", "",
       "id=c exp=7 ok=0 ratio=0.125000 liste=[x,] sous=[] objet=-1"},
      // Missing or null: the field stays as it was.
      {"{}", "", kInitial},
      {R"({"id":null,"expiresAt":null,"ok":null,"liste":null,"objet":null})", "", kInitial},
      {"null", "", kInitial},
      {R"({"sous":[null,{"n":4},{}]})", "", "id=init exp=7 ok=0 ratio=0.125000 liste=[x,] sous=[-1,4,-1,] objet=-1"},
      {R"({"liste":[]})", "", "id=init exp=7 ok=0 ratio=0.125000 liste=[] sous=[] objet=-1"},
      {" \r\n\t{\"id\":\"\xC3\xA9t\xC3\xA9\"} \n", "", "id=été exp=7 ok=0 ratio=0.125000 liste=[x,] sous=[] objet=-1"},
      // Integer bounds.
      {R"({"expiresAt":9223372036854775807})", "",
       "id=init exp=9223372036854775807 ok=0 ratio=0.125000 liste=[x,] sous=[] objet=-1"},
      {R"({"expiresAt":-9223372036854775808})", "",
       "id=init exp=-9223372036854775808 ok=0 ratio=0.125000 liste=[x,] sous=[] objet=-1"},
      {R"({"expiresAt":9223372036854775808})", typeInattendu("expiresAt"), ""},
      {R"({"expiresAt":18446744073709551616})", typeInattendu("expiresAt"), ""},
      {R"({"expiresAt":-9223372036854775809})", typeInattendu("expiresAt"), ""},
      // Wrong types.
      {R"({"expiresAt":"12"})", typeInattendu("expiresAt"), ""},
      {R"({"expiresAt":1.5})", typeInattendu("expiresAt"), ""},
      {R"({"expiresAt":1.0})", typeInattendu("expiresAt"), ""},
      {R"({"expiresAt":1e3})", typeInattendu("expiresAt"), ""},
      {R"({"EXPIRESAT":true})", typeInattendu("expiresAt"), ""},
      {R"({"id":5})", typeInattendu("id"), ""},
      {R"({"id":["a"]})", typeInattendu("id"), ""},
      {R"({"ok":"true"})", typeInattendu("ok"), ""},
      {R"({"ok":1})", typeInattendu("ok"), ""},
      {R"({"ratio":"0.5"})", typeInattendu("ratio"), ""},
      {R"({"liste":"a"})", typeInattendu("liste"), ""},
      {R"({"liste":["a",1]})", typeInattendu("liste"), ""},
      {R"({"objet":[]})", typeInattendu("objet"), ""},
      {R"({"sous":[{"n":"x"}]})", typeInattendu("n"), ""},
      {R"({"objet":{"n":0.5}})", typeInattendu("n"), ""},
      {"[]", "réponse illisible : type inattendu", ""},
      {"\"texte\"", "réponse illisible : type inattendu", ""},
      // Not JSON at all.
      {"", kInvalide, ""},
      {"  \n", kInvalide, ""},
      {"{", kInvalide, ""},
      {R"({"id":"a"} x)", kInvalide, ""},
      {R"({"id":"a",})", kInvalide, ""},
      {"{'id':'a'}", kInvalide, ""},
      {"<html><body>502</body></html>", kInvalide, ""},
  };
  for (const auto& c : cas) {
    // A new object per row, since decoding leaves absent fields as they were and values would
    // carry over.
    Reponse r;
    const Statut s = decoder(c.corps, r);
    if (c.erreur.empty()) {
      // The streamed message is evaluated only when the assertion fails, so `error()` is not
      // called on a success.
      ASSERT_TRUE(s.has_value()) << c.corps << " -> " << s.error().texte();
      EXPECT_EQ(resume(r), c.attendu) << c.corps;
    } else {
      ASSERT_FALSE(s.has_value()) << c.corps << " -> " << resume(r);
      EXPECT_EQ(s.error().texte(), c.erreur) << c.corps;
    }
  }
}

TEST(Decoder, ScalaireAuSommet) {
  std::int64_t n = 0;
  ASSERT_TRUE(decoder("42", n));
  EXPECT_EQ(n, 42);
  const Statut s = decoder("4.2", n);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().texte(), "réponse illisible : type inattendu");
}

struct CasBrut {
  const char* corps;
  const char* attendu;  // null: refused
};

TEST(DecoderBrut, TexteInchangeApresVerification) {
  const CasBrut cas[] = {
      {" {\"b\": 1,\n \"a\":[1, 2.50, \"\\u003c\"]}\n", "{\"b\": 1,\n \"a\":[1, 2.50, \"\\u003c\"]}"},
      {"\t\r\n[ ]  ", "[ ]"},
      {"null", "null"},
      {"\"x y\"", "\"x y\""},
      {"", nullptr},
      {" ", nullptr},
      {"{\"a\":1", nullptr},
      {"{\"a\":1}}", nullptr},
      {"nul", nullptr},
  };
  for (const auto& c : cas) {
    Brut b{"avant"};
    const Statut s = decoder(c.corps, b);
    if (c.attendu) {
      ASSERT_TRUE(s.has_value()) << c.corps;
      EXPECT_EQ(b.texte, c.attendu) << c.corps;
    } else {
      ASSERT_FALSE(s.has_value()) << c.corps;
      EXPECT_EQ(s.error().texte(), kInvalide) << c.corps;
    }
  }
}

}  // namespace
}  // namespace ardev::json
