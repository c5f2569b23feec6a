// The percent decoder and the local API's query parameters on any bytes. Properties: decoding
// never grows a text, fails only where a "%" lacks two hexadecimal digits, and reads back what
// the encoder wrote (with or without "+" for spaces, whatever bytes the caller keeps); each
// named flavour reads back and never writes what would end its part of the URL; a query gives
// each name the first value it was given, also once its pairs are written out again.

#include "plateforme/pourcent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/propriete.h"
#include "web/parametres.h"

namespace {

using ardev::decoderPourcent;
using ardev::echapperPourcent;
using ardev::Plus;
using ardev::fuzz::exiger;

bool hexa(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Some "%" is not followed by two hexadecimal digits.
bool echappementCasse(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] == '%' && (i + 2 >= t.size() || !hexa(t[i + 1]) || !hexa(t[i + 2]))) return true;
  return false;
}

void decodage(std::string_view entree) {
  const auto garde = decoderPourcent(entree, Plus::garde);
  const auto espace = decoderPourcent(entree, Plus::espace);
  exiger(garde.has_value() == espace.has_value(), "both decodings fail alike", entree);
  if (!garde) {
    exiger(echappementCasse(entree), "decoding fails only on a broken escape", entree);
    return;
  }
  exiger(garde->size() <= entree.size(), "decoding never grows a text", entree, *garde);
  if (entree.find('%') == std::string_view::npos)
    exiger(*garde == entree, "a text without escapes decodes to itself", entree, *garde);
  // "+" as a space is the same as "%20".
  std::string plusEnEspace;
  for (const char c : entree) plusEnEspace += c == '+' ? std::string_view("%20") : std::string_view(&c, 1);
  exiger(decoderPourcent(plusEnEspace, Plus::garde) == espace, "a plus is a space in form decoding", entree);
  // What was decoded, encoded again, decodes to the same bytes.
  const std::string reecrit = echapperPourcent(*garde, "", "%20");
  exiger(decoderPourcent(reecrit, Plus::garde) == garde, "decoding reads back the encoder's text", entree, reecrit);
}

void encodage(std::string_view gardesBrutes, std::string_view valeur) {
  // The caller's kept bytes never include the escape sign, nor "+" when "+" is a space.
  std::string gardes;
  for (const char c : gardesBrutes)
    if (c != '%' && c != '+') gardes += c;
  const std::string ecrit = echapperPourcent(valeur, gardes, "+");
  constexpr std::string_view kMajuscules = "0123456789ABCDEF";
  for (std::size_t i = 0; i < ecrit.size(); ++i) {
    const char c = ecrit[i];
    const auto o = static_cast<unsigned char>(c);
    const bool alnum = (o >= 'a' && o <= 'z') || (o >= 'A' && o <= 'Z') || (o >= '0' && o <= '9');
    const bool echappe = c == '%' && i + 2 < ecrit.size() && kMajuscules.find(ecrit[i + 1]) != std::string_view::npos &&
                         kMajuscules.find(ecrit[i + 2]) != std::string_view::npos;
    exiger(alnum || c == '+' || echappe || gardes.find(c) != std::string::npos,
           "the encoder writes letters, digits, kept bytes, spaces and uppercase escapes", valeur, ecrit);
    if (echappe) i += 2;
  }
  exiger(decoderPourcent(ecrit, Plus::espace) == std::optional<std::string>(valeur), "form encoding reads back", valeur,
         ecrit);
  const std::string pourcentEspace = echapperPourcent(valeur, gardes, "%20");
  exiger(decoderPourcent(pourcentEspace, Plus::garde) == std::optional<std::string>(valeur), "path encoding reads back",
         valeur, pourcentEspace);
}

void saveurs(std::string_view valeur) {
  const std::string requete = ardev::echapperRequete(valeur);
  exiger(decoderPourcent(requete, Plus::espace) == std::optional<std::string>(valeur), "a query value reads back",
         valeur, requete);
  exiger(requete.find_first_of("&=#? ") == std::string::npos, "a query value never ends its pair", valeur, requete);
  const std::string segment = ardev::echapperSegment(valeur);
  exiger(decoderPourcent(segment, Plus::garde) == std::optional<std::string>(valeur), "a segment reads back", valeur,
         segment);
  exiger(segment.find_first_of("/?# ") == std::string::npos, "a segment never ends early", valeur, segment);
  const std::string chemin = ardev::echapperChemin(valeur);
  exiger(decoderPourcent(chemin, Plus::garde) == std::optional<std::string>(valeur), "a path reads back", valeur,
         chemin);
  exiger(chemin.find_first_of("?# ") == std::string::npos, "a path never starts a query or a fragment", valeur, chemin);
}

void parametres(std::string_view requete) {
  // The pairs as a reader of the form encoding sees them, in order.
  std::vector<std::pair<std::string, std::string>> paires;
  std::size_t debut = 0;
  while (debut <= requete.size()) {
    std::size_t fin = requete.find('&', debut);
    if (fin == std::string_view::npos) fin = requete.size();
    const std::string_view paire = requete.substr(debut, fin - debut);
    debut = fin + 1;
    if (paire.empty()) continue;
    const auto egal = paire.find('=');
    const auto nom = decoderPourcent(paire.substr(0, egal), Plus::espace);
    const auto valeur = egal == std::string_view::npos ? std::optional<std::string>("")
                                                       : decoderPourcent(paire.substr(egal + 1), Plus::espace);
    if (nom && valeur) paires.emplace_back(*nom, *valeur);
  }

  const ardev::web::Parametres lus(requete);
  std::string reecrite;
  for (const auto& [nom, valeur] : paires) {
    std::string premiere;
    for (const auto& [n, v] : paires)
      if (n == nom) {
        premiere = v;
        break;
      }
    exiger(lus[nom] == premiere, "a name reads as its first value", requete, lus[nom]);
    if (!reecrite.empty()) reecrite += '&';
    reecrite += ardev::echapperRequete(nom) + "=" + ardev::echapperRequete(valeur);
  }
  const ardev::web::Parametres relus(reecrite);
  for (const auto& [nom, valeur] : paires)
    exiger(relus[nom] == lus[nom], "a query written out again reads the same", requete, reecrite);
  // A name given no pair reads as empty.
  const std::string absent =
      "\x01"
      "absent";
  bool donne = false;
  for (const auto& p : paires) donne = donne || p.first == absent;
  if (!donne) exiger(lus[absent].empty(), "a missing name reads as empty", requete, lus[absent]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view entree(reinterpret_cast<const char*>(donnees), taille);
  decodage(entree);
  saveurs(entree);
  parametres(entree);
  ardev::fuzz::Octets octets(donnees, taille);
  const std::string_view gardes = octets.texte(16);
  encodage(gardes, octets.reste());
  return 0;
}
