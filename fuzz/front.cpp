// The local front on any bytes read as an HTTP request by the server's parser, on the fake
// platform. Properties: the front never throws, answers one of its reply forms with a reply
// that reads back as it was written; a request that reaches the local API with a foreign Origin,
// or with more than one, is refused (403, empty body), and no other request is; only an admitted
// call of an action changes anything; a redirect leads to the clean path, on this host, with the
// query, and at most one more follows it (to the prefix's last "/"); JSON replies are JSON,
// errors one "error" text; "ouvrir" opens nothing but a mapped letter's root or what lies in the
// download folder. The Host header plays no part: there is no check of it to pass.

#include "web/front.h"

#include <cstdint>
#include <exception>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/propriete.h"
#include "plateforme/chemins.h"
#include "plateforme/pourcent.h"
#include "tests/faux.h"
#include "web/http_beast.h"

namespace {

namespace http = boost::beast::http;
using ardev::fuzz::exiger;
using ardev::web::Reponse;
using ardev::web::Requete;

std::string_view vue(boost::beast::string_view v) { return {v.data(), v.size()}; }

// The request as the local server reads it, or nothing when it would not be handled.
std::optional<Requete> lire(std::string_view octets) {
  http::request_parser<http::string_body> analyseur;
  analyseur.eager(true);
  analyseur.body_limit(1 << 20);
  boost::beast::error_code ec;
  while (!analyseur.is_done()) {
    const std::size_t pris = analyseur.put(boost::asio::buffer(octets.data(), octets.size()), ec);
    octets.remove_prefix(pris);
    if (analyseur.is_done()) break;
    if (ec == http::error::need_more && pris > 0 && !octets.empty()) {
      ec = {};
      continue;
    }
    if (ec && ec != http::error::need_more) return std::nullopt;
    // Nothing more will come.
    ec = {};
    analyseur.put_eof(ec);
    if (ec || !analyseur.is_done()) return std::nullopt;
  }
  return analyseur.release();
}

// The reply written as the server writes it reads back, by a client's parser, as it was.
bool relueCommeEcrite(Reponse r, bool tete) {
  if (!r.has_content_length() && !r.chunked()) r.prepare_payload();
  std::ostringstream flux;
  flux << r;
  const std::string octets = flux.str();
  http::response_parser<http::string_body> analyseur;
  analyseur.eager(true);
  analyseur.skip(tete);
  analyseur.body_limit(64 << 20);
  boost::beast::error_code ec;
  const std::size_t pris = analyseur.put(boost::asio::buffer(octets), ec);
  if (ec || pris != octets.size() || !analyseur.is_done()) return false;
  const Reponse relue = analyseur.release();
  if (relue.result_int() != r.result_int() || relue.body() != r.body()) return false;
  auto i = relue.begin(), j = r.begin();
  for (; i != relue.end() && j != r.end(); ++i, ++j)
    if (vue(i->name_string()) != vue(j->name_string()) || vue(i->value()) != vue(j->value())) return false;
  return i == relue.end() && j == r.end();
}

// Pages of another web origin than the page's own, or a request that names more than one, are
// foreign.
bool origineAdmise(const Requete& r) {
  const auto [debut, fin] = r.equal_range(http::field::origin);
  if (debut == fin) return true;
  if (std::next(debut) != fin) return false;
  const std::string_view v = vue(debut->value());
  return v.empty() || v == ardev::test::kOriginePage;
}

struct Issue {
  Reponse reponse;
  bool contact = false;  // "etat" recorded the page's contact
  std::vector<std::string> journal;
  std::size_t appelsHTTP = 0;
};

Issue traiter(const Requete& requete, std::string_view entree) {
  ardev::test::Banc b;
  b.etat.sous([](ardev::ChampsEtat& e) { e.lecteurs = {"S:"}; });
  Issue issue;
  try {
    issue.reponse = ardev::web::traiter(b.ctx, requete);
  } catch (const std::exception& e) {
    ardev::fuzz::rompue("the front never throws", entree, e.what());
  }
  issue.contact = !b.etat.sous([](ardev::ChampsEtat& e) { return e.dernierContact; }).zero();
  issue.journal = b.plateforme.journal();
  issue.appelsHTTP = b.http.requetes().size();
  return issue;
}

const std::string kRacine = "/0123456789abcdef0123456789abcdef/";  // the Banc's prefix

// Actions that start an activity outliving the call (copies, the end of the process): their
// parameters are read like every other action's, but they are left out here.
bool lanceUneActivite(std::string_view chemin) {
  for (const std::string_view a : {"telecharger", "cle", "quitter"})
    if (chemin == kRacine + "api/" + std::string(a)) return true;
  return false;
}

std::optional<std::string> cheminDecode(std::string_view cible) {
  return ardev::decoderPourcent(cible.substr(0, cible.find('?')), ardev::Plus::garde);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view entree(reinterpret_cast<const char*>(donnees), taille);
  const auto requete = lire(entree);
  if (!requete) return 0;
  const std::string_view cible = vue(requete->target());
  const auto chemin = cheminDecode(cible);
  if (chemin && lanceUneActivite(*chemin)) return 0;

  const Issue issue = traiter(*requete, entree);
  const Reponse& r = issue.reponse;
  const int statut = static_cast<int>(r.result_int());
  exiger(statut == 200 || statut == 301 || statut == 400 || statut == 403 || statut == 404,
         "the front answers in one of its forms", entree, std::to_string(statut));
  const bool tete = requete->method() == http::verb::head;
  exiger(relueCommeEcrite(r, tete), "the reply reads back as it was written", entree);
  if (tete) exiger(r.body().empty(), "a reply to HEAD has no body", entree);

  // The Origin check, and nothing done for a request that does not pass it.
  // A path that does not decode gets a plain 400; one that is not clean, its redirect.
  const bool versApi = chemin && chemin->starts_with(kRacine + "api/") && statut != 301;
  const bool admise = origineAdmise(*requete);
  exiger((statut == 403) == (versApi && !admise), "exactly the API requests of a foreign origin are refused", entree,
         std::to_string(statut));
  if (statut == 403) exiger(r.body().empty(), "a refusal has an empty body", entree, r.body());
  if (!versApi || !admise || statut == 404)
    exiger(!issue.contact && issue.journal.empty() && issue.appelsHTTP == 0,
           "a request that runs no action changes nothing", entree);

  const auto type = r.find(http::field::content_type);
  const bool json = type != r.end() && vue(type->value()) == "application/json";
  if (json && !tete) {
    exiger(versApi && admise, "only actions answer JSON", entree);
    exiger(nlohmann::json::accept(r.body()), "a JSON reply is JSON", entree, r.body());
    if (statut == 400) {
      const auto v = nlohmann::json::parse(r.body());
      exiger(v.is_object() && v.size() == 1 && v.contains("error") && v["error"].is_string(),
             "an error is one \"error\" text", entree, r.body());
    }
    if (r.find(http::field::cache_control) != r.end())
      exiger(r.body().ends_with('\n'), "a JSON reply ends with a line feed", entree, r.body());
  }
  if (statut == 404 && !tete) exiger(r.body() == "404 page not found\n", "not found says so", entree, r.body());

  // "ouvrir" opens a mapped letter's root, or something in the download folder.
  const std::string dossier = ardev::nettoyer("/profil/Desktop/DEPANNAGE");
  for (const auto& ligne : issue.journal) {
    if (!ligne.starts_with("ouvrir ")) continue;
    const std::string ouvert = ligne.substr(7);
    const std::string propre = ardev::nettoyer(ouvert);
    exiger(ouvert == "S:\\" || propre == dossier || propre.starts_with(dossier + ardev::kSeparateur),
           "only the letter's root or the download folder is opened", entree, ouvert);
  }

  // No reply depends on the Host the client named.
  Requete ailleurs = *requete;
  ailleurs.set(http::field::host, "autre.invalid:80");
  const Issue autreHote = traiter(ailleurs, entree);
  const auto lieu = r.find(http::field::location), autreLieu = autreHote.reponse.find(http::field::location);
  exiger(autreHote.reponse.result_int() == r.result_int() &&
             (lieu == r.end()) == (autreLieu == autreHote.reponse.end()) &&
             (lieu == r.end() || lieu->value() == autreLieu->value()),
         "the Host header plays no part", entree);

  // Redirects: at most the clean path, then the prefix's last "/"; each on this host, with the query.
  if (statut != 301) return 0;
  exiger(lieu != r.end(), "a redirect says where", entree);
  const auto interrogation = cible.find('?');
  const std::string requeteBrute =
      interrogation == std::string_view::npos ? std::string() : std::string(cible.substr(interrogation + 1));
  Requete suivante = *requete;
  std::string vers(vue(lieu->value()));
  for (int saut = 1;; ++saut) {
    exiger(vers.starts_with('/') && !vers.starts_with("//") && !vers.starts_with("/\\"),
           "a redirect stays on this host", entree, vers);
    if (!requeteBrute.empty()) exiger(vers.ends_with("?" + requeteBrute), "a redirect keeps the query", entree, vers);
    const auto cheminVers = cheminDecode(vers);
    exiger(cheminVers.has_value(), "a redirect's path decodes", entree, vers);
    if (lanceUneActivite(*cheminVers)) return 0;
    suivante.target(vers);
    const Issue apres = traiter(suivante, entree);
    if (apres.reponse.result_int() != 301) return 0;
    exiger(saut < 2, "redirects end after the clean path and the prefix's slash", entree, vers);
    const auto suite = apres.reponse.find(http::field::location);
    exiger(suite != apres.reponse.end(), "a redirect says where", entree);
    vers = std::string(vue(suite->value()));
  }
}
