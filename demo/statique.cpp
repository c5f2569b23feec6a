// The served folder as plain files under /statique/, without authentication, for ordinary
// downloaders and for clients that walk an HTTP directory listing: byte ranges, sizes and
// modification dates on files, an HTML index of links on folders.

#include <algorithm>
#include <ctime>

#include "demo/documents.h"
#include "demo/interne.h"
#include "plateforme/pourcent.h"

namespace ardev::demo {

namespace {

constexpr std::string_view kPrefixe = "/statique";

Reponse texte(int statut, std::string_view corps) {
  return reponse(statut, "text/plain; charset=utf-8", std::string(corps));
}

// An HTTP date ("Tue, 05 Mar 2024 06:07:08 GMT"), in English whatever the locale.
std::string dateHTTP(std::time_t t) {
  static constexpr const char* kJours[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMois[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char s[64];
  std::snprintf(s, sizeof s, "%s, %02d %s %04d %02d:%02d:%02d GMT", kJours[tm.tm_wday], tm.tm_mday, kMois[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return s;
}

// The relative path that segments of a /statique/ path name: each decoded, "/" between them.
// None when a segment is empty, "." or "..", holds a "/" or a NUL once decoded, or is badly
// escaped.
std::optional<std::string> relatifDe(std::string_view segments) {
  std::string relatif;
  for (;;) {
    const auto barre = segments.find('/');
    auto segment = decoderPourcent(segments.substr(0, barre), Plus::garde);
    if (!segment || segment->empty() || *segment == "." || *segment == ".." ||
        segment->find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      return std::nullopt;
    relatif += (relatif.empty() ? "" : "/") + *segment;
    if (barre == std::string_view::npos) return relatif;
    segments.remove_prefix(barre + 1);
  }
}

std::string nomLocal(const Entree& e) { return e.relatif.substr(e.relatif.rfind('/') + 1); }

}  // namespace

web::Envoi ServeurDemo::Interne::statique(const Requete& req, const Cible& c, bool sansPlage) {
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    Reponse r = texte(405, "méthode non permise\n");
    r.set(http::field::allow, "GET, HEAD");
    return r;
  }
  web::Envoi e = servirStatique(req, c, sansPlage);
  if (req.method() == http::verb::head && !e.flux) {
    // The same head, its body's length announced and the body left out.
    e.reponse.content_length(e.reponse.body().size());
    e.reponse.body().clear();
  }
  return e;
}

web::Envoi ServeurDemo::Interne::servirStatique(const Requete& req, const Cible& c, bool sansPlage) {
  // "" and "/" are the served folder; otherwise "/" and segments, with a "/" after a folder's.
  const std::string_view reste = std::string_view(c.chemin).substr(kPrefixe.size());
  std::string_view segments = reste.empty() ? reste : reste.substr(1);
  const bool barreFinale = segments.empty() || segments.ends_with('/');
  if (!segments.empty() && barreFinale) segments.remove_suffix(1);
  const auto relatif = reste.size() <= 1 ? std::optional<std::string>("") : relatifDe(segments);
  const auto entree = relatif ? arbre.entree(*relatif) : std::nullopt;
  if (!entree) return texte(404, "introuvable\n");
  if (entree->dossier) {
    if (!barreFinale || reste.empty()) {
      Reponse r = reponse(301, "", "");
      r.set(http::field::location, c.chemin + "/");
      return r;
    }
    return indexDossier(*entree);
  }
  if (barreFinale) return texte(404, "introuvable\n");
  auto fichier = arbre.ouvrir(*entree);
  if (!fichier) return texte(500, fichier.error().texte() + "\n");
  const std::int64_t taille = fichier->taille();
  const std::string modifie = dateHTTP(fichier->modification());
  auto envoi = envoiTelechargement(req, typeParExtension(nomLocal(*entree)), std::move(*fichier), sansPlage);
  if (!envoi) {
    envoi = texte(416, "plage impossible\n");
    envoi->reponse.set(http::field::content_range, "bytes */" + std::to_string(taille));
  }
  envoi->reponse.set(http::field::accept_ranges, "bytes");
  envoi->reponse.set(http::field::last_modified, modifie);
  return std::move(*envoi);
}

Reponse ServeurDemo::Interne::indexDossier(const Entree& dossier) {
  auto enfants = arbre.enfants(dossier);
  if (!enfants) return texte(500, enfants.error().texte() + "\n");
  // Sub-folders first, then files, each by its name on disk.
  std::stable_sort(enfants->begin(), enfants->end(), [](const Entree& a, const Entree& b) {
    if (a.dossier != b.dossier) return a.dossier;
    return comparerNoms(nomLocal(a), nomLocal(b)) < 0;
  });
  const std::string titre = echapperBalises("Index de /" + dossier.relatif + (dossier.relatif.empty() ? "" : "/"));
  std::string s = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + titre +
                  "</title></head><body>\n<h1>" + titre + "</h1>\n<ul>\n";
  for (const auto& e : *enfants) {
    // Links relative to the folder: each name one escaped path segment, a folder's with "/".
    const std::string barre = e.dossier ? "/" : "";
    s += "<li><a href=\"" + echapperPourcent(nomLocal(e), "-._~", "%20") + barre + "\">" +
         echapperBalises(nomLocal(e) + barre) + "</a></li>\n";
  }
  s += "</ul>\n</body></html>\n";
  return reponse(200, kTypeHTML, std::move(s));
}

}  // namespace ardev::demo
