// The JSON reader on any bytes. Properties: a body kept whole (`Brut`) reads back as the same
// JSON value, without white space around it; a body that decodes into a record decodes again,
// to an equal record, from what the program's writer makes of it; a failure has one of the
// reader's texts, naming one of the record's keys.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/propriete.h"
#include "json/ecrivain.h"
#include "json/lecteur.h"

namespace {

using ardev::json::Champs;
using ardev::json::Ecrivain;

// Used in `Page` both as a list element and as a single object. Its `folder` is a boolean while
// the same key in `Page` holds an object, so a key's type depends on the record being read.
struct Fichier {
  std::string ID;
  std::string Name;
  std::int64_t Size = 0;
  bool Dossier = false;
  void champsJSON(Champs& c) {
    c("id", ID);
    c("name", Name);
    c("size", Size);
    c("folder", Dossier);
  }
  bool operator==(const Fichier&) const = default;
};

struct Page {
  std::string Jeton;
  std::int64_t ExpiresAt = 0;
  bool Ok = false;
  double Ratio = 0;
  std::vector<std::string> Noms;
  std::vector<std::int64_t> Tailles;
  std::vector<std::vector<double>> Grille;
  std::vector<Fichier> Files;
  Fichier Dossier;
  void champsJSON(Champs& c) {
    c("accessToken", Jeton);
    c("expiresAt", ExpiresAt);
    c("ok", Ok);
    c("ratio", Ratio);
    c("names", Noms);
    c("sizes", Tailles);
    c("grid", Grille);
    c("files", Files);
    c("folder", Dossier);
  }
  // Doubles are compared exactly, so the writer must give `Ratio` and `Grille` enough digits to
  // read back to the same value, not a near one.
  bool operator==(const Page&) const = default;
};

// `folder` belongs to both records and stands once. A key added to a `champsJSON` must be added
// here too, or a type error naming it fails the check in `texteDErreur`.
const std::set<std::string, std::less<>> kCles = {"accessToken", "expiresAt", "ok",     "ratio", "names", "sizes",
                                                  "grid",        "files",     "folder", "id",    "name",  "size"};

// Appends one object to the caller's writer. Keys and types must follow `champsJSON`: a field left
// out here could not survive the round trip.
void ecrire(Ecrivain& j, const Fichier& f) {
  j.debutObjet().cle("id").texte(f.ID).cle("name").texte(f.Name).cle("size").entier(f.Size);
  j.cle("folder").booleen(f.Dossier).finObjet();
}

std::string ecrire(const Page& p) {
  Ecrivain j;
  j.debutObjet().cle("accessToken").texte(p.Jeton).cle("expiresAt").entier(p.ExpiresAt);
  j.cle("ok").booleen(p.Ok).cle("ratio").reel(p.Ratio);
  j.cle("names").debutListe();
  for (const auto& n : p.Noms) j.texte(n);
  j.finListe().cle("sizes").debutListe();
  for (const auto t : p.Tailles) j.entier(t);
  j.finListe().cle("grid").debutListe();
  // An empty row is still written as a list, so `[[],[1]]` keeps its two rows.
  for (const auto& ligne : p.Grille) {
    j.debutListe();
    for (const auto x : ligne) j.reel(x);
    j.finListe();
  }
  j.finListe().cle("files").debutListe();
  for (const auto& f : p.Files) ecrire(j, f);
  j.finListe().cle("folder");
  ecrire(j, p.Dossier);
  j.finObjet();
  return j.resultat();
}

constexpr std::string_view kInvalide = "réponse illisible : JSON invalide";
constexpr std::string_view kType = "réponse illisible : type inattendu";

bool texteDErreur(std::string_view t) {
  if (t == kInvalide || t == kType) return true;
  const std::string_view debut = " pour \"";
  if (!t.starts_with(kType) || t.substr(kType.size(), debut.size()) != debut || !t.ends_with('"')) return false;
  // The final 1 drops the closing quote: ` pour "size"` leaves `size`. When the text stops at the
  // opening quote, that quote also satisfies `ends_with`; the length wraps to a huge value,
  // `substr` clamps it, and the empty key is not in `kCles`.
  const std::string_view cle = t.substr(kType.size() + debut.size(), t.size() - kType.size() - debut.size() - 1);
  return kCles.contains(cle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using ardev::fuzz::exiger;
  const std::string_view corps(reinterpret_cast<const char*>(donnees), taille);

  ardev::json::Brut brut;
  // `Brut` expects no particular type, so this result also tells, for the record below, whether
  // the body is JSON at all.
  const auto lu = ardev::json::decoder(corps, brut);
  if (lu) {
    constexpr std::string_view kBlancs = " \t\n\r";
    exiger(!brut.texte.empty() && kBlancs.find(brut.texte.front()) == std::string_view::npos &&
               kBlancs.find(brut.texte.back()) == std::string_view::npos,
           "a kept body has no white space around it", corps, brut.texte);
    exiger(nlohmann::json::parse(brut.texte) == nlohmann::json::parse(corps), "a kept body is the same value", corps,
           brut.texte);
  } else {
    exiger(lu.error().texte() == kInvalide, "a body that cannot be kept is invalid JSON", corps, lu.error().texte());
  }

  Page page;
  const auto decode = ardev::json::decoder(corps, page);
  if (!decode) {
    exiger(texteDErreur(decode.error().texte()), "a decoding error has the reader's text", corps,
           decode.error().texte());
    // Both directions count: a type error on a body `Brut` refused fails, and so does invalid JSON
    // reported for one it kept.
    exiger((decode.error().texte() == kInvalide) == !lu.has_value(), "invalid JSON, and only that, is reported as such",
           corps, decode.error().texte());
    return 0;
  }
  exiger(lu.has_value(), "a body that decodes is valid JSON", corps);
  const std::string ecrit = ecrire(page);
  exiger(nlohmann::json::accept(ecrit), "the writer writes JSON", corps, ecrit);
  Page relue;
  const auto encore = ardev::json::decoder(ecrit, relue);
  exiger(encore.has_value(), "what the writer wrote decodes", corps, ecrit);
  // Records are compared rather than texts, since the body may space or order its keys differently
  // from the writer.
  exiger(relue == page, "a decoded record survives writing and reading", corps, ecrit);
  return 0;
}
