#include "plateforme/http.h"

#include <algorithm>
#include <utility>

#include "commun/texte.h"
#include "plateforme/http_interne.h"

namespace ardev {

namespace {

// A Content-Length of more characters is not read, whatever its value: 19 digits stay below
// 10^19, so a length read always fits 64 bits, and a longer text (leading zeros included)
// reads as no length at all.
constexpr std::size_t kChiffresLongueurMax = 19;

bool controle(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// A method or a header's name: letters, digits and the few marks HTTP allows in a token.
bool jeton(std::string_view s) {
  constexpr std::string_view kMarques = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::ranges::all_of(s, [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kMarques.find(c) != std::string_view::npos;
  });
}

std::optional<ErreurHTTP> refus(EchecHTTP type, std::string texte) { return ErreurHTTP{type, std::move(texte)}; }

// The parts of a URL reference (RFC 3986, appendix B), its fragment left out.
struct Parties {
  std::optional<std::string_view> schema;
  std::optional<std::string_view> autorite;
  std::string_view chemin;
  std::optional<std::string_view> requete;
};

Parties decouper(std::string_view u) {
  Parties p;
  u = u.substr(0, u.find('#'));
  // A scheme is what comes before the first ":", if no "/" or "?" comes before it.
  if (const auto fin = u.find_first_of(":/?"); fin != std::string_view::npos && fin > 0 && u[fin] == ':') {
    p.schema = u.substr(0, fin);
    u.remove_prefix(fin + 1);
  }
  if (u.starts_with("//")) {
    u.remove_prefix(2);
    const auto fin = u.find_first_of("/?");
    p.autorite = u.substr(0, fin);
    u.remove_prefix(fin == std::string_view::npos ? u.size() : fin);
  }
  if (const auto q = u.find('?'); q != std::string_view::npos) {
    p.requete = u.substr(q + 1);
    u = u.substr(0, q);
  }
  p.chemin = u;
  return p;
}

// A path without its "." and ".." segments (RFC 3986, section 5.2.4).
std::string sansPoints(std::string_view entree) {
  std::string sortie;
  const auto retirerDernier = [&] {
    const auto barre = sortie.rfind('/');
    sortie.erase(barre == std::string::npos ? 0 : barre);
  };
  while (!entree.empty()) {
    if (entree.starts_with("../")) {
      entree.remove_prefix(3);
    } else if (entree.starts_with("./") || entree.starts_with("/./")) {
      entree.remove_prefix(2);
    } else if (entree == "/.") {
      entree = "/";
    } else if (entree.starts_with("/../")) {
      entree.remove_prefix(3);
      retirerDernier();
    } else if (entree == "/..") {
      entree = "/";
      retirerDernier();
    } else if (entree == "." || entree == "..") {
      entree = {};
    } else {
      const auto fin = entree.find('/', 1);
      const auto segment = entree.substr(0, fin);
      sortie += segment;
      entree.remove_prefix(segment.size());
    }
  }
  return sortie;
}

}  // namespace

std::optional<ErreurHTTP> requeteRefusee(const RequeteHTTP& requete) {
  if (std::ranges::any_of(requete.url, [](char c) { return controle(c) || c == ' '; }))
    return refus(EchecHTTP::urlInvalide, "URL invalide : caractère de contrôle ou espace");
  if (!jeton(requete.methode)) return refus(EchecHTTP::requeteInvalide, "requête invalide : méthode");
  for (const auto& [nom, valeur] : requete.entetes) {
    if (!jeton(nom)) return refus(EchecHTTP::requeteInvalide, "requête invalide : nom d'en-tête");
    if (std::ranges::any_of(valeur, [](char c) { return controle(c) && c != '\t'; }))
      return refus(EchecHTTP::requeteInvalide, "requête invalide : en-tête " + nom);
  }
  return std::nullopt;
}

std::uint64_t plafondCorps(const RequeteHTTP& requete, int statut) {
  return requete.plafond ? requete.plafond(statut) : kCorpsMaxDefaut;
}

std::string resoudreUrl(std::string_view base, std::string_view reference) {
  const Parties b = decouper(base), r = decouper(reference);
  Parties cible = r;
  std::string chemin;
  if (r.schema) {
    chemin = sansPoints(r.chemin);
  } else {
    cible.schema = b.schema;
    if (r.autorite) {
      chemin = sansPoints(r.chemin);
    } else {
      cible.autorite = b.autorite;
      if (r.chemin.empty()) {
        chemin = b.chemin;
        if (!r.requete) cible.requete = b.requete;
      } else if (r.chemin.front() == '/') {
        chemin = sansPoints(r.chemin);
      } else {
        // Relative to the base's folder; a base with a host and no path stands for "/".
        std::string fusion =
            b.autorite && b.chemin.empty() ? "/" : std::string(b.chemin.substr(0, b.chemin.rfind('/') + 1));
        fusion += r.chemin;
        chemin = sansPoints(fusion);
      }
    }
  }
  std::string url;
  if (cible.schema) url.append(*cible.schema).append(":");
  if (cible.autorite) url.append("//").append(*cible.autorite);
  url += chemin;
  if (cible.requete) url.append("?").append(*cible.requete);
  return url;
}

std::optional<std::string> ReponseHTTP::entete(std::string_view nom) const {
  for (const auto& [n, valeur] : entetes)
    if (egauxSansCasse(n, nom)) return valeur;
  return std::nullopt;
}

std::optional<std::uint64_t> ReponseHTTP::longueurAnnoncee() const {
  const auto longueur = entete("Content-Length");
  if (!longueur || longueur->size() > kChiffresLongueurMax) return std::nullopt;
  return lireDecimal<std::uint64_t>(*longueur);
}

}  // namespace ardev
