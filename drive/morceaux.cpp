#include "drive/morceaux.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "commun/texte.h"
#include "drive/google.h"
#include "json/lecteur.h"
#include "plateforme/http.h"
#include "plateforme/plateforme.h"
#include "plateforme/pourcent.h"
#include "session/appel.h"

namespace ardev {

namespace {

constexpr int kTentatives = 4;
constexpr auto kPauseParTentative = std::chrono::seconds(2);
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

// Google exports documents of up to 10 MB; a reply of more is not an export.
constexpr std::uint64_t kExportMax = 32u << 20;

Resultat<morceau> exporterGoogle(Contexte& ctx, const accesGoogle& acces, const distant& f,
                                 const exportation& e) {
  auto reponse = appelGoogle(
      ctx, acces, ctx.valeurs.baseGoogle + "/" + echapperSegment(f.ID) + "/export?mimeType=" + echapperRequete(e.mime), "",
      [](int statut) { return statut == 200 ? kExportMax : kReponseJSONMax; });
  if (!reponse) return echoue("connexion perdue");
  if (!reponse->corpsComplet || reponse->statut != 200)
    return echoue("export impossible (" + std::to_string(reponse->statut) + ")");
  const auto total = static_cast<std::int64_t>(reponse->corps.size());
  return morceau{std::move(reponse->corps), total};
}

// What one relay attempt leaves: the piece, or an error and whether another attempt may help.
enum class Suite { reessayer, arreter };
struct essaiRelais {
  Resultat<morceau> resultat;
  Suite suite = Suite::reessayer;
};

essaiRelais morceauRelais(Contexte& ctx, const distant& f, std::int64_t offset, std::int64_t longueur) {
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
  return {echoue(texteErreurServeur(reponse->corps) + " (" + std::to_string(reponse->statut) + ")"),
          reponse->statut >= kPremierStatutRetente ? Suite::reessayer : Suite::arreter};
}

}  // namespace

Resultat<morceau> morceauGoogle(Contexte& ctx, const accesGoogle& acces, const distant& f,
                                std::int64_t offset, std::int64_t longueur) {
  if (const exportation* e = exportationDe(f.Mime)) return exporterGoogle(ctx, acces, f, *e);

  std::int64_t dernier = offset + longueur - 1;
  if (f.Size > 0 && dernier >= f.Size) dernier = f.Size - 1;
  const std::int64_t voulu = std::max<std::int64_t>(0, dernier - offset + 1);
  // A 206 holds the range and nothing else; a 200 ignores the range and carries the file from
  // its first byte, of which only what runs to the range's end is needed.
  const auto taillePlage = static_cast<std::uint64_t>(voulu);
  const auto finPlage = static_cast<std::uint64_t>(std::max<std::int64_t>(dernier + 1, 0));
  auto reponse = appelGoogle(ctx, acces,
                             ctx.valeurs.baseGoogle + "/" + echapperSegment(f.ID) + "?alt=media&supportsAllDrives=true",
                             // A file listed with size 0, empty or of unknown size, is asked whole from its
                             // start: Google refuses any range of an empty file (416).
                             f.Size == 0 && offset == 0 ? std::string() : "bytes=" + std::to_string(offset) + "-" + std::to_string(dernier),
                             [=](int statut) {
                               return statut == 206 ? taillePlage : statut == 200 ? finPlage : kReponseJSONMax;
                             });
  if (!reponse) return echoue("connexion perdue");
  // A 206 past its range's length is no range; an error's status says what it is, however long
  // its body.
  if ((!reponse->corpsComplet && !reponse->corpsTropLong) || (reponse->statut == 206 && reponse->corpsTropLong))
    return echoue("connexion coupée");
  if (reponse->statut == 206) {
    // Taken only as the range asked: bytes that start elsewhere, run past the last byte asked
    // or are not those their Content-Range announces would land at the wrong place.
    const auto plage = plageDe(*reponse);
    const auto recus = static_cast<std::int64_t>(reponse->corps.size());
    if (!plage || plage->premier != offset || plage->dernier > dernier || plage->dernier - plage->premier + 1 != recus)
      return echoue("Google Drive : erreur 206");
    if (f.Size > 0 && plage->total && *plage->total != f.Size) return echoue(kFichierModifie);
    return morceau{std::move(reponse->corps), f.Size > 0 ? f.Size : plage->total.value_or(0)};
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
    if (!reponse->corpsTropLong) longueur = recus;
    else if (!reponse->entete("Content-Encoding"))
      if (const auto n = reponse->longueurAnnoncee(); n && *n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        longueur = static_cast<std::int64_t>(*n);
    if (f.Size > 0 && (longueur ? *longueur != f.Size : recus >= f.Size)) return echoue(kFichierModifie);
    // A whole file that ends at or before the offset has no byte of the range (without a listed
    // size, a reader asks from an offset only once the file went on past it).
    if (offset != 0 && recus <= offset) return echoue("Google Drive : erreur 200");
    return morceau{corps.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(voulu)),
                   f.Size > 0 ? f.Size : longueur.value_or(recus + 1)};
  }
  if (reponse->statut == 401) ctx.etat.sous([](ChampsEtat& e) { e.accesCourant.reset(); });
  return echoue("Google Drive : erreur " + std::to_string(reponse->statut));
}

Resultat<morceau> lireMorceau(Contexte& ctx, const distant& f, std::int64_t offset, std::int64_t longueur) {
  Erreur derniere("connexion perdue");
  for (int tentative = 1; tentative <= kTentatives; ++tentative) {
    if (tentative > 1) ctx.plateforme.dormir(kPauseParTentative * (tentative - 1));
    if (auto acces = direct(ctx)) {
      auto m = morceauGoogle(ctx, *acces, f, offset, longueur);
      if (m) return m;
      derniere = m.error();
      continue;
    }
    auto essai = morceauRelais(ctx, f, offset, longueur);
    if (essai.resultat || essai.suite == Suite::arreter) return essai.resultat;
    derniere = essai.resultat.error();
  }
  return std::unexpected(derniere);
}

Resultat<std::string> lirePlage(Contexte& ctx, const distant& f, std::int64_t offset, std::int64_t longueur) {
  std::string tampon;
  while (static_cast<std::int64_t>(tampon.size()) < longueur) {
    const auto tenu = static_cast<std::int64_t>(tampon.size());
    auto m = lireMorceau(ctx, f, offset + tenu, longueur - tenu);
    if (!m) return std::unexpected(m.error());
    if (m->octets.empty()) break;
    // The first piece is taken as it is, so that a chunk that came whole is never copied.
    if (tampon.empty()) tampon = std::move(m->octets);
    else tampon += m->octets;
  }
  if (static_cast<std::int64_t>(tampon.size()) > longueur) tampon.resize(static_cast<std::size_t>(longueur));
  return tampon;
}

}  // namespace ardev
