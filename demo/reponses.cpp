// Reply forms and request pieces shared by the demo server's parts.

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/write.hpp>
#include <random>

#include "commun/texte.h"
#include "demo/gzip.h"
#include "demo/interne.h"

namespace ardev::demo {

namespace {

// A body whose bytes can be sent from any position.
class Source : public web::CorpsFlux {
 public:
  // `n` bytes of the body from `depuis` on.
  virtual bool envoyerDe(boost::asio::ip::tcp::socket& connexion, std::uint64_t depuis, std::uint64_t n) = 0;
  bool envoyer(boost::asio::ip::tcp::socket& connexion, std::uint64_t n) override { return envoyerDe(connexion, 0, n); }
};

class TrancheFichier final : public Source {
 public:
  TrancheFichier(FichierLu fichier, std::int64_t debut, std::int64_t longueur)
      : fichier_(std::move(fichier)), debut_(debut), longueur_(longueur) {}
  std::uint64_t taille() const override { return static_cast<std::uint64_t>(longueur_); }
  bool envoyerDe(boost::asio::ip::tcp::socket& connexion, std::uint64_t depuis, std::uint64_t n) override {
    return fichier_.envoyer(connexion.native_handle(), debut_ + static_cast<std::int64_t>(depuis),
                            static_cast<std::int64_t>(n));
  }
  Resultat<std::string> lire() const { return fichier_.lire(debut_, longueur_); }

 private:
  FichierLu fichier_;
  std::int64_t debut_, longueur_;
};

class CorpsMemoire final : public Source {
 public:
  explicit CorpsMemoire(std::string corps) : corps_(std::move(corps)) {}
  std::uint64_t taille() const override { return corps_.size(); }
  bool envoyerDe(boost::asio::ip::tcp::socket& connexion, std::uint64_t depuis, std::uint64_t n) override {
    boost::system::error_code ec;
    boost::asio::write(connexion, boost::asio::buffer(corps_.data() + depuis, static_cast<std::size_t>(n)), ec);
    return !ec;
  }

 private:
  std::string corps_;
};

// The reply's body as a source: its file's run, or its text moved out of the reply. None for a
// body already reshaped by another fault.
std::unique_ptr<Source> sourceDe(web::Envoi& e) {
  if (!e.flux) return std::make_unique<CorpsMemoire>(std::move(e.reponse.body()));
  auto* tranche = dynamic_cast<TrancheFichier*>(e.flux.get());
  if (tranche == nullptr) return nullptr;
  (void)e.flux.release();
  return std::unique_ptr<Source>(tranche);
}

bool envoyerEspaces(boost::asio::ip::tcp::socket& connexion, std::uint64_t n) {
  static const std::string kEspaces(64 * 1024, ' ');
  boost::system::error_code ec;
  for (std::uint64_t envoye = 0; envoye < n && !ec;) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(kEspaces.size(), n - envoye));
    boost::asio::write(connexion, boost::asio::buffer(kEspaces.data(), k), ec);
    envoye += k;
  }
  return !ec;
}

// The body, then `espaces` spaces.
class Rembourrage final : public web::CorpsFlux {
 public:
  Rembourrage(std::unique_ptr<web::CorpsFlux> corps, std::uint64_t espaces)
      : corps_(std::move(corps)), espaces_(espaces) {}
  std::uint64_t taille() const override { return corps_->taille() + espaces_; }
  bool envoyer(boost::asio::ip::tcp::socket& connexion, std::uint64_t n) override {
    const std::uint64_t k = std::min(n, corps_->taille());
    return corps_->envoyer(connexion, k) && envoyerEspaces(connexion, n - k);
  }

 private:
  std::unique_ptr<web::CorpsFlux> corps_;
  std::uint64_t espaces_;
};

// Spaces after a trickled reply: at one byte a millisecond, longer than any client waits.
constexpr std::uint64_t kGoutteSansFin = 8u << 20;

// The body, then kGoutteSansFin spaces, one byte after each pause.
class GoutteSansFin final : public web::CorpsFlux {
 public:
  GoutteSansFin(std::unique_ptr<Source> corps, std::chrono::milliseconds pas,
                std::function<void(std::chrono::milliseconds)> attendre)
      : corps_(std::move(corps)), pas_(pas), attendre_(std::move(attendre)) {}
  std::uint64_t taille() const override { return corps_->taille() + kGoutteSansFin; }
  bool envoyer(boost::asio::ip::tcp::socket& connexion, std::uint64_t n) override {
    for (std::uint64_t i = 0; i < n; ++i) {
      attendre_(pas_);
      if (!(i < corps_->taille() ? corps_->envoyerDe(connexion, i, 1) : envoyerEspaces(connexion, 1))) return false;
    }
    return true;
  }

 private:
  std::unique_ptr<Source> corps_;
  std::chrono::milliseconds pas_;
  std::function<void(std::chrono::milliseconds)> attendre_;
};

// Sends what the server sends of the body, then resets the connection: connecting a TCP
// socket to AF_UNSPEC drops it at once with a RST, whatever was still queued.
class Reinitialisation final : public web::CorpsFlux {
 public:
  explicit Reinitialisation(std::unique_ptr<web::CorpsFlux> corps) : corps_(std::move(corps)) {}
  std::uint64_t taille() const override { return corps_->taille(); }
  bool envoyer(boost::asio::ip::tcp::socket& connexion, std::uint64_t n) override {
    (void)corps_->envoyer(connexion, n);
    sockaddr aucune{};
    aucune.sa_family = AF_UNSPEC;
    (void)::connect(connexion.native_handle(), &aucune, sizeof aucune);
    return false;
  }

 private:
  std::unique_ptr<web::CorpsFlux> corps_;
};

// Announces `annonce` bytes and sends the whole body.
class Excedent final : public web::CorpsFlux {
 public:
  Excedent(std::unique_ptr<web::CorpsFlux> corps, std::uint64_t annonce)
      : corps_(std::move(corps)), annonce_(annonce) {}
  std::uint64_t taille() const override { return annonce_; }
  bool envoyer(boost::asio::ip::tcp::socket& connexion, std::uint64_t) override {
    return corps_->envoyer(connexion, corps_->taille());
  }

 private:
  std::unique_ptr<web::CorpsFlux> corps_;
  std::uint64_t annonce_;
};

// Sends the body `morceau` bytes at a time, with a pause between them.
class Goutte final : public web::CorpsFlux {
 public:
  Goutte(std::unique_ptr<Source> corps, std::uint64_t morceau, std::chrono::milliseconds pas,
         std::function<void(std::chrono::milliseconds)> attendre)
      : corps_(std::move(corps)),
        morceau_(std::max<std::uint64_t>(morceau, 1)),
        pas_(pas),
        attendre_(std::move(attendre)) {}
  std::uint64_t taille() const override { return corps_->taille(); }
  bool envoyer(boost::asio::ip::tcp::socket& connexion, std::uint64_t n) override {
    for (std::uint64_t envoye = 0; envoye < n;) {
      if (envoye > 0) attendre_(pas_);
      const std::uint64_t k = std::min(morceau_, n - envoye);
      if (!corps_->envoyerDe(connexion, envoye, k)) return false;
      envoye += k;
    }
    return true;
  }

 private:
  std::unique_ptr<Source> corps_;
  std::uint64_t morceau_;
  std::chrono::milliseconds pas_;
  std::function<void(std::chrono::milliseconds)> attendre_;
};

}  // namespace

Reponse reponse(int statut, std::string_view type, std::string corps) {
  Reponse r;
  r.result(static_cast<unsigned>(statut));
  // These statuses carry no body in HTTP; a scripted one is sent without.
  if (statut == 204 || statut == 304) corps.clear();
  if (!type.empty()) r.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
  r.set(http::field::cache_control, "no-store");
  r.body() = std::move(corps);
  r.prepare_payload();
  return r;
}

Reponse reponseJSON(json::Ecrivain& j, int statut) { return reponse(statut, kTypeJSON, j.resultat()); }

Reponse erreurJSON(int statut, std::string_view texte) {
  json::Ecrivain j;
  j.debutObjet().cle("error").texte(texte).finObjet();
  return reponseJSON(j, statut);
}

Reponse ok() {
  json::Ecrivain j;
  j.debutObjet().cle("ok").booleen(true).finObjet();
  return reponseJSON(j);
}

namespace {

// Drive's refusals, by reason. "{}" in a message is the refusal's subject.
struct RaisonDrive {
  std::string_view raison;
  int statut;
  std::string_view domaine;
  std::string_view message;          // the error's own
  std::string_view detail;           // errors[0]'s, when it differs
  std::string_view lieu, genreLieu;  // "location", "locationType"; empty: none
  std::string_view etat;             // "status"; empty: none
};
constexpr RaisonDrive kRaisons[] = {
    {"authError", 401, "global",
     "Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or other "
     "valid authentication credential.",
     "Invalid Credentials", "Authorization", "header", "UNAUTHENTICATED"},
    {"notFound", 404, "global", "File not found: {}.", "", "fileId", "parameter", "NOT_FOUND"},
    {"rateLimitExceeded", 403, "usageLimits", "Rate Limit Exceeded", "", "", "", ""},
    {"userRateLimitExceeded", 403, "usageLimits", "User Rate Limit Exceeded", "", "", "", ""},
    {"dailyLimitExceeded", 403, "usageLimits", "Daily Limit Exceeded", "", "", "", ""},
    {"backendError", 500, "global", "Backend Error", "", "", "", ""},
    {"internalError", 500, "global", "Internal Error", "", "", "", ""},
    {"downloadQuotaExceeded", 403, "usageLimits", "The download quota for this file has been exceeded.", "", "", "",
     ""},
    {"cannotDownloadAbusiveFile", 403, "global",
     "This file has been identified as malware or spam and cannot be downloaded.", "", "acknowledgeAbuse", "parameter",
     ""},
    {"cannotDownloadFile", 403, "global", "The user does not have sufficient permissions to download this file.", "",
     "", "", ""},
    {"cannotExportFile", 403, "global", "The user does not have sufficient permissions to export this file.", "", "",
     "", ""},
    {"fileNotDownloadable", 403, "global",
     "Only files with binary content can be downloaded. Use Export with Docs Editors files.", "", "alt", "parameter",
     "PERMISSION_DENIED"},
    {"fileNotExportable", 403, "global", "Export only supports Docs Editors files.", "", "", "", "PERMISSION_DENIED"},
    {"exportSizeLimitExceeded", 403, "global", "This file is too large to be exported.", "", "", "", ""},
    {"badRequest", 400, "global", "The requested conversion is not supported.", "", "convertTo", "parameter",
     "INVALID_ARGUMENT"},
    {"invalid", 400, "global", "Invalid Value", "", "", "parameter", "INVALID_ARGUMENT"},
    {"invalidParameter", 400, "global", "Invalid field selection {}", "", "fields", "parameter", "INVALID_ARGUMENT"},
    {"required", 400, "global", "Required parameter: {}", "", "", "parameter", "INVALID_ARGUMENT"},
    {"requestedRangeNotSatisfiable", 416, "global", "Request range not satisfiable", "", "", "", ""},
    {"httpMethodNotAllowed", 405, "global", "Method Not Allowed", "", "", "", ""},
};

const RaisonDrive* raisonDrive(std::string_view raison) {
  const auto it = std::ranges::find(kRaisons, raison, &RaisonDrive::raison);
  return it == std::end(kRaisons) ? nullptr : &*it;
}

std::string remplir(std::string_view modele, std::string_view sujet) {
  std::string s(modele);
  if (const auto p = s.find("{}"); p != std::string::npos) s.replace(p, 2, sujet);
  return s;
}

}  // namespace

bool raisonDriveConnue(std::string_view raison) { return raisonDrive(raison) != nullptr; }

Reponse refusDrive(std::string_view raison, const DetailRefus& detail) {
  const RaisonDrive inconnue{raison, 400, "global", raison, "", "", "", ""};
  const RaisonDrive* r = raisonDrive(raison);
  if (r == nullptr) r = &inconnue;
  const int statut = detail.statut != 0 ? detail.statut : r->statut;
  const std::string message = remplir(r->message, detail.sujet);
  const std::string_view lieu = detail.lieu.empty() ? r->lieu : detail.lieu;
  json::Ecrivain j;
  j.debutObjet().cle("error").debutObjet().cle("code").entier(statut).cle("message").texte(message);
  j.cle("errors").debutListe().debutObjet();
  j.cle("message").texte(r->detail.empty() ? message : remplir(r->detail, detail.sujet));
  j.cle("domain").texte(r->domaine).cle("reason").texte(r->raison);
  if (!lieu.empty()) j.cle("location").texte(lieu).cle("locationType").texte(r->genreLieu);
  j.finObjet().finListe();
  if (!r->etat.empty()) j.cle("status").texte(r->etat);
  j.finObjet().finObjet();
  return reponseJSON(j, statut);
}

web::Envoi envoiFichier(int statut, std::string_view type, FichierLu fichier, std::int64_t debut,
                        std::int64_t longueur) {
  return {reponse(statut, type, ""), std::make_unique<TrancheFichier>(std::move(fichier), debut, longueur)};
}

void reinitialiserApres(web::Envoi& e) {
  if (e.flux) e.flux = std::make_unique<Reinitialisation>(std::move(e.flux));
}

void annoncer(web::Envoi& e, std::int64_t annonce) {
  if (e.flux)
    e.flux =
        std::make_unique<Excedent>(std::move(e.flux), static_cast<std::uint64_t>(std::max<std::int64_t>(annonce, 0)));
}

void egoutter(web::Envoi& e, std::int64_t morceau, std::chrono::milliseconds pas,
              std::function<void(std::chrono::milliseconds)> attendre) {
  // A body in memory goes as it is; every body the demo streams is a run of a file.
  if (!e.flux) return;
  if (auto corps = sourceDe(e))
    e.flux = std::make_unique<Goutte>(std::move(corps), static_cast<std::uint64_t>(std::max<std::int64_t>(morceau, 1)),
                                      pas, std::move(attendre));
}

void rembourrer(web::Envoi& e, std::uint64_t espaces, Panne::Compression compression) {
  if (compression == Panne::Compression::aucune) {
    if (auto corps = sourceDe(e)) e.flux = std::make_unique<Rembourrage>(std::move(corps), espaces);
    return;
  }
  if (e.flux) {
    auto* tranche = dynamic_cast<TrancheFichier*>(e.flux.get());
    if (tranche == nullptr) return;
    auto texte = tranche->lire();
    if (!texte) return;
    e.flux.reset();
    e.reponse.body() = std::move(*texte);
  }
  e.reponse.body() = gzipGonflant(e.reponse.body(), ' ', espaces);
  e.reponse.set(http::field::content_encoding, "gzip");
  e.reponse.prepare_payload();
}

void egoutterSansFin(web::Envoi& e, std::chrono::milliseconds pas,
                     std::function<void(std::chrono::milliseconds)> attendre) {
  if (auto corps = sourceDe(e)) e.flux = std::make_unique<GoutteSansFin>(std::move(corps), pas, std::move(attendre));
}

void renommer(std::vector<Entree>& entrees, const Panne& panne) {
  if (panne.effet != Panne::Effet::noms) return;
  for (std::size_t i = 0; i < entrees.size() && i < panne.noms.size(); ++i) entrees[i].nom = panne.noms[i];
}

std::optional<web::Envoi> envoiTelechargement(const Requete& req, std::string_view type, FichierLu fichier,
                                              bool sansPlage) {
  const std::int64_t taille = fichier.taille();
  Plage plage;
  if (auto it = req.find(http::field::range); it != req.end() && !sansPlage && taille > 0)
    plage = analyserPlage(vue(it->value()), taille);
  if (plage.genre == Plage::Genre::insatisfaisable) return std::nullopt;
  if (plage.genre == Plage::Genre::aucune) return envoiFichier(200, type, std::move(fichier), 0, taille);
  web::Envoi e = envoiFichier(206, type, std::move(fichier), plage.debut, plage.fin - plage.debut + 1);
  e.reponse.set(http::field::content_range, "bytes " + std::to_string(plage.debut) + "-" + std::to_string(plage.fin) +
                                                "/" + std::to_string(taille));
  return e;
}

std::string_view vue(boost::beast::string_view s) { return {s.data(), s.size()}; }

std::string aleatoireHex(std::size_t n) {
  std::random_device source;
  static constexpr char kChiffres[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    const auto octet = static_cast<unsigned>(source()) & 0xFF;
    s += kChiffres[octet >> 4];
    s += kChiffres[octet & 0xF];
  }
  return s;
}

std::string jetonPorteur(const Requete& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return {};
  const std::string_view v = vue(it->value());
  constexpr std::string_view kSchema = "bearer ";
  if (!egauxSansCasse(v.substr(0, kSchema.size()), kSchema)) return {};
  return std::string(sansBlancs(v.substr(kSchema.size()), " "));
}

std::optional<nlohmann::json> objetJSON(const std::string& corps) {
  auto v = nlohmann::json::parse(corps.empty() ? std::string("{}") : corps, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

std::optional<std::string> texteDe(const nlohmann::json& o, const char* cle) {
  auto it = o.find(cle);
  if (it == o.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Cible decouper(std::string_view cible) {
  const auto q = cible.find('?');
  if (q == std::string_view::npos) return {std::string(cible), ""};
  return {std::string(cible.substr(0, q)), std::string(cible.substr(q + 1))};
}

}  // namespace ardev::demo
