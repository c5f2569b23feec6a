#include "drive/google.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "commun/texte.h"
#include "plateforme/plateforme.h"

namespace ardev {

namespace {

using namespace std::chrono_literals;

// Google's tokens are only trusted up to a minute before the end the server announced, so a
// request sent just before `expire` still arrives with a live token.
constexpr auto kMarge = 60s;
// Renewal starts when less than this is left before `expire`.
constexpr auto kFenetreRenouvellement = 300s;
// A lifetime beyond this is treated as this: the server's number must not overflow the clock.
constexpr std::int64_t kDureeMaxSecondes = 100LL * 366 * 24 * 3600;

constexpr std::size_t kDebutCorpsErreur = 160;

}  // namespace

const std::map<std::string, exportation, std::less<>>& exportations() {
  static const std::map<std::string, exportation, std::less<>> table{
      {"application/vnd.google-apps.document",
       {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"}},
      {"application/vnd.google-apps.spreadsheet",
       {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"}},
      {"application/vnd.google-apps.presentation",
       {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"}},
      {"application/vnd.google-apps.drawing", {"application/pdf", ".pdf"}},
  };
  return table;
}

const exportation* exportationDe(std::string_view mimeGoogle) {
  const auto& table = exportations();
  auto it = table.find(mimeGoogle);
  return it == table.end() ? nullptr : &it->second;
}

void rafraichirGoogle(Contexte& ctx) {
  reponseJeton r;
  if (!appelJSON(ctx, "GET", "/api/session?action=tb-token", nullptr, r, Authentification::avec)) return;
  if (r.AccessToken.empty()) return;
  const std::int64_t secondes = std::clamp(r.ExpiresIn, -kDureeMaxSecondes, kDureeMaxSecondes);
  auto acces = std::make_shared<const accesGoogle>(
      accesGoogle{std::move(r.AccessToken), ctx.plateforme.maintenant().plus(std::chrono::seconds(secondes) - kMarge),
                  std::move(r.FolderID)});
  ctx.etat.sous([&](ChampsEtat& e) { e.accesCourant = std::move(acces); });
}

std::shared_ptr<const accesGoogle> direct(Contexte& ctx) {
  auto lire = [&] { return ctx.etat.sous([](ChampsEtat& e) { return e.accesCourant; }); };
  auto [acces, connecte] = ctx.etat.sous([](ChampsEtat& e) {
    return std::pair{e.accesCourant, !e.jetonSession.empty()};
  });
  if (!connecte) return nullptr;
  if (!acces || ecoule(ctx.plateforme.maintenant(), acces->expire) < kFenetreRenouvellement) {
    rafraichirGoogle(ctx);
    acces = lire();
  }
  if (!acces) return nullptr;
  // A record whose `expire` is the present moment is already spent: a lifetime of 60 s or
  // less must never give a usable record.
  if (!apres(acces->expire, ctx.plateforme.maintenant())) return nullptr;
  return acces;
}

std::expected<ReponseHTTP, ErreurHTTP> appelGoogle(Contexte& ctx, const accesGoogle& acces, std::string_view url,
                                                   std::string_view plage, PlafondCorps plafond) {
  RequeteHTTP requete;
  requete.methode = "GET";
  requete.url = std::string(url);
  requete.entetes.emplace_back("Authorization", "Bearer " + acces.jeton);
  // Google compresses its replies only for a client whose agent name says it takes them so; the
  // HTTP clients offer the codings they undo themselves (Accept-Encoding).
  requete.entetes.emplace_back("User-Agent", std::string(kUserAgent) + " (gzip)");
  if (!plage.empty()) requete.entetes.emplace_back("Range", std::string(plage));
  requete.plafond = std::move(plafond);
  return ctx.http.envoyer(requete);
}

Statut jsonGoogle(Contexte& ctx, const accesGoogle& acces, std::string_view url, const DecodeurReponse& decodeur,
                  std::uint64_t corpsMax) {
  auto reponse = appelGoogle(ctx, acces, url, "", plafondFixe(corpsMax));
  if (!reponse) return echoue("Google injoignable");
  // A body cut short is still used as far as it came: the decoder or the error text shows it.
  // One past the ceiling is not: its first part might decode.
  if (reponse->statut == 200)
    return decodeur(reponse->corpsTropLong ? std::string_view() : std::string_view(reponse->corps));
  if (reponse->statut == 401) ctx.etat.sous([](ChampsEtat& e) { e.accesCourant.reset(); });
  const std::string_view debut = std::string_view(reponse->corps).substr(0, kDebutCorpsErreur);
  return echoue("Google Drive : " + std::to_string(reponse->statut) + " " + std::string(sansBlancs(debut)));
}

std::int64_t entierDecimal(std::string_view texte) {
  const bool negatif = texte.starts_with('-');
  if (negatif || texte.starts_with('+')) texte.remove_prefix(1);
  // The magnitude is read unsigned: the smallest value, -2^63, has one more than the largest.
  const auto grandeur = lireDecimal<std::uint64_t>(texte);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!grandeur || *grandeur > kMax + (negatif ? 1 : 0)) return 0;
  // Two's complement, defined for every magnitude up to 2^63.
  return negatif ? static_cast<std::int64_t>(0 - *grandeur) : static_cast<std::int64_t>(*grandeur);
}

}  // namespace ardev
