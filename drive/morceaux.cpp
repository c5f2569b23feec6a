#include "drive/morceaux.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/texte.h"
#include "drive/google.h"
#include "json/lecteur.h"
#include "plateforme/http.h"
#include "plateforme/plateforme.h"
#include "plateforme/pourcent.h"
#include "session/appel.h"

namespace ardev {

namespace {

using namespace std::chrono_literals;

// Attempts of a piece whose failure says nothing of the service's load, and the pause after
// each failure of those: 2 s, 4 s, 6 s.
constexpr int kTentatives = 4;
constexpr Duree kPauseParTentative = 2s;
// The pauses of a loaded service: 1 s doubled at each failure, plus up to 1 s drawn at random
// so that readers that failed together do not come back together, each at most 32 s; no pause
// that would end past two minutes after the piece's first attempt.
constexpr Duree kPremierePause = 1s;
constexpr Duree kPauseMax = 32s;
constexpr Duree kBorneMorceau = 120s;
constexpr int kPremierStatutRetente = 500;
// A piece whose source reports a whole size other than the listed one comes from another
// version of the file: put together with pieces of the listed one, it would make a file that
// never existed, which the same-size check would then keep.
constexpr const char* kFichierModifie = "fichier modifié pendant la copie, relancez la copie";

// The Content-Range of a 206, "bytes <first>-<last>/<total>", the total none when given as "*".
struct plageRecue {
  std::int64_t premier = 0, dernier = 0;
  std::optional<std::int64_t> total;
};

std::optional<plageRecue> plageDe(const ReponseHTTP& r) {
  const auto entete = r.entete("Content-Range");
  if (!entete) return std::nullopt;
  std::string_view v = *entete;
  constexpr std::string_view kUnite = "bytes ";
  if (!egauxSansCasse(v.substr(0, kUnite.size()), kUnite)) return std::nullopt;
  v.remove_prefix(kUnite.size());
  const auto tiret = v.find('-'), barre = v.find('/');
  if (tiret == std::string_view::npos || barre == std::string_view::npos || barre < tiret) return std::nullopt;
  const auto premier = lireDecimal<std::int64_t>(v.substr(0, tiret)),
             dernier = lireDecimal<std::int64_t>(v.substr(tiret + 1, barre - tiret - 1));
  const std::string_view texteTotal = v.substr(barre + 1);
  const auto total = texteTotal == "*" ? std::nullopt : lireDecimal<std::int64_t>(texteTotal);
  if (!premier || !dernier || *dernier < *premier || (texteTotal != "*" && (!total || *total <= *dernier)))
    return std::nullopt;
  return plageRecue{*premier, *dernier, total};
}

// What one attempt leaves: the piece, or an error and what may follow it.
enum class Suite {
  reessayer,  // up to kTentatives attempts in all
  patienter,  // the service is loaded: attempts until the piece's kBorneMorceau
  arreter,    // returned at once
};
struct essai {
  Resultat<morceau> resultat;
  Suite suite = Suite::reessayer;
  bool commune = false;          // the pause holds back every reader of the job
  std::optional<Duree> attente;  // the reply's Retry-After
};

// Retry-After: seconds, or an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") read against the
// wall clock, a date already past being no wait; nothing when missing or unreadable.
std::optional<Duree> attenteDemandee(Plateforme& p, const ReponseHTTP& r) {
  const auto entete = r.entete("Retry-After");
  if (!entete) return std::nullopt;
  const std::string_view v = sansBlancs(*entete);
  if (const auto s = lireDecimal<std::int64_t>(v))
    return std::chrono::duration_cast<Duree>(std::chrono::seconds(std::min<std::int64_t>(*s, 86400)));
  static constexpr std::array<std::string_view, 12> kMois = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (v.size() != 29 || v.substr(3, 2) != ", " || v.substr(25) != " GMT") return std::nullopt;
  const auto nombre = [&](std::size_t debut, std::size_t n) -> std::optional<int> {
    const auto x = lireDecimal<std::int64_t>(v.substr(debut, n));  // at most 4 digits
    if (!x) return std::nullopt;
    return static_cast<int>(*x);
  };
  const auto jour = nombre(5, 2), annee = nombre(12, 4), h = nombre(17, 2), m = nombre(20, 2), s = nombre(23, 2);
  const auto mois = std::find(kMois.begin(), kMois.end(), v.substr(8, 3));
  if (!jour || !annee || !h || !m || !s || mois == kMois.end() || v[7] != ' ' || v[11] != ' ' || v[16] != ' ' ||
      v[19] != ':' || v[22] != ':')
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*annee),
                                         std::chrono::month(static_cast<unsigned>(mois - kMois.begin() + 1)),
                                         std::chrono::day(static_cast<unsigned>(*jour))};
  if (!date.ok() || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  const auto instant =
      std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*m) + std::chrono::seconds(*s);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count() - p.maintenant().murMs;
  return std::chrono::duration_cast<Duree>(std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)));
}

// Google's error body: {"error":{"code":403,"errors":[{"reason":"rateLimitExceeded",...}]}}.
struct raisonGoogle {
  std::string Reason;
  void champsJSON(json::Champs& c) { c("reason", Reason); }
};
struct detailGoogle {
  std::vector<raisonGoogle> Errors;
  void champsJSON(json::Champs& c) { c("errors", Errors); }
};
struct erreurGoogle {
  detailGoogle Error;
  void champsJSON(json::Champs& c) { c("error", Error); }
};

// The first reason of Google's error body, empty when it has none.
std::string raisonDe(std::string_view corps) {
  erreurGoogle e;
  if (!json::decoder(corps, e) || e.Error.Errors.empty()) return "";
  return e.Error.Errors.front().Reason;
}

// Refusals that another attempt cannot change: the file fails at once with its own text.
struct refus {
  int statut;
  std::string_view raison;
  const char* texte;
};
constexpr refus kRefus[] = {
    {404, "notFound", "fichier introuvable sur Google Drive (supprimé ou déplacé)"},
    {403, "cannotDownloadFile", "le propriétaire interdit le téléchargement de ce fichier"},
    {403, "fileNotDownloadable", "le propriétaire interdit le téléchargement de ce fichier"},
    {403, "cannotDownloadAbusiveFile", "fichier bloqué par Google (signalé comme abusif)"},
    {403, "exportSizeLimitExceeded", "document Google trop volumineux pour être exporté (limite de 10 Mo)"},
    {403, "downloadQuotaExceeded", "quota de téléchargement de ce fichier dépassé, réessayez plus tard"},
};

// A Google error reply by its status and reason, `texte` its error otherwise: a rate limit
// (or any 429) holds back the whole job, a 5xx waits as long only when it says so, and any
// other status keeps the attempts that a failure of unknown cause gets.
essai erreurDeGoogle(Plateforme& p, const ReponseHTTP& r, std::string texte) {
  const std::string raison = raisonDe(r.corps);
  for (const refus& x : kRefus)
    if (x.statut == r.statut && x.raison == raison) return {echoue(x.texte), Suite::arreter};
  const bool limite =
      r.statut == 429 || (r.statut == 403 && (raison == "rateLimitExceeded" || raison == "userRateLimitExceeded"));
  if (!limite && r.statut < kPremierStatutRetente) return {echoue(std::move(texte))};
  auto attente = attenteDemandee(p, r);
  const bool commune = limite || attente.has_value();
  return {echoue(std::move(texte)), Suite::patienter, commune, attente};
}

// The pause after the `echecs`-th failure of a loaded service, without Retry-After.
Duree pauseApres(Plateforme& p, int echecs) {
  std::array<unsigned char, 2> a{};
  p.aleas(a);
  const auto hasard = std::chrono::milliseconds((a[0] << 8 | a[1]) % 1000);
  const Duree base = echecs > 6 ? kPauseMax : kPremierePause * (1 << (echecs - 1));
  return std::min<Duree>(base + hasard, kPauseMax);
}

// Google exports documents of up to 10 MB; a reply of more is not an export.
constexpr std::uint64_t kExportMax = 32u << 20;

essai exporterGoogle(Contexte& ctx, const accesGoogle& acces, const distant& f, const exportation& e) {
  auto reponse = appelGoogle(
      ctx, acces, ctx.valeurs.baseGoogle + "/" + echapperSegment(f.ID) + "/export?mimeType=" + echapperRequete(e.mime),
      "", [](int statut) { return statut == 200 ? kExportMax : kReponseJSONMax; });
  if (!reponse) return {echoue("connexion perdue")};
  std::string texte = "export impossible (" + std::to_string(reponse->statut) + ")";
  if (reponse->statut != 200) return erreurDeGoogle(ctx.plateforme, *reponse, std::move(texte));
  if (!reponse->corpsComplet) return {echoue(std::move(texte))};
  const auto total = static_cast<std::int64_t>(reponse->corps.size());
  return {morceau{std::move(reponse->corps), total}};
}

essai morceauRelais(Contexte& ctx, const distant& f, std::int64_t offset, std::int64_t longueur) {
  RequeteHTTP requete = requeteServeur(
      ctx, "GET", "/api/session?action=tb-chunk&file=" + echapperRequete(f.ID) + "&offset=" + std::to_string(offset),
      Authentification::avec);
  // The server chooses how much it sends, but nothing past the length asked is ever used.
  const auto voulu = static_cast<std::uint64_t>(std::max<std::int64_t>(longueur, 0));
  requete.plafond = [voulu](int statut) { return statut == 200 ? voulu : kReponseJSONMax; };

  auto reponse = ctx.http.envoyer(requete);
  if (!reponse) return {echoue("connexion perdue")};
  // A run of the file longer than asked was stopped at the length asked: its first bytes are
  // still the file's from the offset on.
  const bool pieceBornee = reponse->statut == 200 && reponse->corpsTropLong;
  // An error's status says what it is, however long its body: only the start of that is kept.
  if (!reponse->corpsComplet && !reponse->corpsTropLong) return {echoue("connexion coupée")};
  if (auto session = sessionAcceptee(ctx, *reponse, Authentification::avec); !session)
    return {echoue(session.error()), Suite::arreter};
  if (reponse->statut == 200) {
    const auto taille = reponse->entete("X-File-Size");
    std::int64_t total = taille ? entierDecimal(*taille) : 0;
    if (f.Size > 0 && total > 0 && total != f.Size) return {echoue(kFichierModifie)};
    // The file goes on past a piece stopped short, whatever the total says, so that a reader of
    // the whole file asks for the rest.
    if (pieceBornee) total = std::max(total, offset + static_cast<std::int64_t>(reponse->corps.size()) + 1);
    return {morceau{std::move(reponse->corps), total}};
  }
  essai e{echoue(texteErreurServeur(reponse->corps) + " (" + std::to_string(reponse->statut) + ")"),
          reponse->statut >= kPremierStatutRetente ? Suite::reessayer : Suite::arreter};
  // A busy server says when to come back: the whole job waits that long, then tries again.
  if (reponse->statut == 429 || reponse->statut == 503)
    if ((e.attente = attenteDemandee(ctx.plateforme, *reponse))) {
      e.suite = Suite::reessayer;
      e.commune = true;
    }
  return e;
}

essai essaiGoogle(Contexte& ctx, const accesGoogle& acces, const distant& f, std::int64_t offset,
                  std::int64_t longueur) {
  if (const exportation* e = exportationDe(f.Mime)) return exporterGoogle(ctx, acces, f, *e);

  std::int64_t dernier = offset + longueur - 1;
  if (f.Size > 0 && dernier >= f.Size) dernier = f.Size - 1;
  const std::int64_t voulu = std::max<std::int64_t>(0, dernier - offset + 1);
  // A 206 holds the range and nothing else; a 200 ignores the range and carries the file from
  // its first byte, of which only what runs to the range's end is needed.
  const auto taillePlage = static_cast<std::uint64_t>(voulu);
  const auto finPlage = static_cast<std::uint64_t>(std::max<std::int64_t>(dernier + 1, 0));
  auto reponse = appelGoogle(
      ctx, acces, ctx.valeurs.baseGoogle + "/" + echapperSegment(f.ID) + "?alt=media&supportsAllDrives=true",
      // A file listed with size 0, empty or of unknown size, is asked whole from its
      // start: Google refuses any range of an empty file (416).
      f.Size == 0 && offset == 0 ? std::string() : "bytes=" + std::to_string(offset) + "-" + std::to_string(dernier),
      [=](int statut) { return statut == 206   ? taillePlage
                               : statut == 200 ? finPlage
                                               : kReponseJSONMax; });
  if (!reponse) return {echoue("connexion perdue")};
  // A 206 past its range's length is no range; an error's status says what it is, however long
  // its body.
  if ((!reponse->corpsComplet && !reponse->corpsTropLong) || (reponse->statut == 206 && reponse->corpsTropLong))
    return {echoue("connexion coupée")};
  if (reponse->statut == 206) {
    // Taken only as the range asked: bytes that start elsewhere, run past the last byte asked
    // or are not those their Content-Range announces would land at the wrong place.
    const auto plage = plageDe(*reponse);
    const auto recus = static_cast<std::int64_t>(reponse->corps.size());
    if (!plage || plage->premier != offset || plage->dernier > dernier || plage->dernier - plage->premier + 1 != recus)
      return {echoue("Google Drive : erreur 206")};
    if (f.Size > 0 && plage->total && *plage->total != f.Size) return {echoue(kFichierModifie)};
    return {morceau{std::move(reponse->corps), f.Size > 0 ? f.Size : plage->total.value_or(0)}};
  }
  if (reponse->statut == 200) {
    // A 200 ignores the range: it is the whole file from its first byte, read no further than
    // the range's end, and the range is cut out of it. A body shorter than the range is no
    // range either: it is a whole file shorter than the listed one, whose bytes put at the
    // offset would repeat its start. The file's length is the body's when it came whole,
    // otherwise the length announced for it (a compressed body's says nothing of the file);
    // without one, a body stopped at the range's end says at least that the file goes on past it.
    std::string& corps = reponse->corps;
    const auto recus = static_cast<std::int64_t>(corps.size());
    std::optional<std::int64_t> longueur;
    if (!reponse->corpsTropLong)
      longueur = recus;
    else if (!reponse->entete("Content-Encoding"))
      if (const auto n = reponse->longueurAnnoncee();
          n && *n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        longueur = static_cast<std::int64_t>(*n);
    if (f.Size > 0 && (longueur ? *longueur != f.Size : recus >= f.Size)) return {echoue(kFichierModifie)};
    // A whole file that ends at or before the offset has no byte of the range (without a listed
    // size, a reader asks from an offset only once the file went on past it).
    if (offset != 0 && recus <= offset) return {echoue("Google Drive : erreur 200")};
    return {morceau{corps.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(voulu)),
                    f.Size > 0 ? f.Size : longueur.value_or(recus + 1)}};
  }
  if (reponse->statut == 401) ctx.etat.sous([](ChampsEtat& e) { e.accesCourant.reset(); });
  return erreurDeGoogle(ctx.plateforme, *reponse, "Google Drive : erreur " + std::to_string(reponse->statut));
}

}  // namespace

Resultat<morceau> morceauGoogle(Contexte& ctx, const accesGoogle& acces, const distant& f, std::int64_t offset,
                                std::int64_t longueur) {
  return essaiGoogle(ctx, acces, f, offset, longueur).resultat;
}

Resultat<morceau> lireMorceau(Contexte& ctx, Rythme& rythme, const distant& f, std::int64_t offset,
                              std::int64_t longueur) {
  Plateforme& p = ctx.plateforme;
  const Instant debut = p.maintenant();
  for (int echecs = 1;; ++echecs) {
    rythme.attendre(p);
    const auto acces = direct(ctx);
    essai e = acces ? essaiGoogle(ctx, *acces, f, offset, longueur) : morceauRelais(ctx, f, offset, longueur);
    if (e.resultat || e.suite == Suite::arreter || (e.suite == Suite::reessayer && echecs >= kTentatives))
      return std::move(e.resultat);
    const Duree pause = e.attente                     ? std::min(*e.attente, kBorneMorceau)
                        : e.suite == Suite::patienter ? pauseApres(p, echecs)
                                                      : kPauseParTentative * echecs;
    if (ecoule(debut, p.maintenant()) + pause > kBorneMorceau) return std::move(e.resultat);
    if (e.commune)
      rythme.retarder(p, pause);
    else
      p.dormir(pause);
  }
}

Resultat<std::string> lirePlage(Contexte& ctx, Rythme& rythme, const distant& f, std::int64_t offset,
                                std::int64_t longueur) {
  std::string tampon;
  while (static_cast<std::int64_t>(tampon.size()) < longueur) {
    const auto tenu = static_cast<std::int64_t>(tampon.size());
    auto m = lireMorceau(ctx, rythme, f, offset + tenu, longueur - tenu);
    if (!m) return std::unexpected(m.error());
    if (m->octets.empty()) break;
    // The first piece is taken as it is, so that a chunk that came whole is never copied.
    if (tampon.empty())
      tampon = std::move(m->octets);
    else
      tampon += m->octets;
  }
  if (static_cast<std::int64_t>(tampon.size()) > longueur) tampon.resize(static_cast<std::size_t>(longueur));
  return tampon;
}

}  // namespace ardev
