#include "web/front.h"

#include <iterator>
#include <vector>

#include "commun/activite.h"
#include "commun/texte.h"
#include "copy/taches.h"
#include "json/ecrivain.h"
#include "plateforme/chemins.h"
#include "plateforme/plateforme.h"
#include "plateforme/pourcent.h"
#include "session/demande.h"
#include "web/actions.h"
#include "web/fichiers_page.h"
#include "web/fin.h"

namespace ardev::web {

namespace http = boost::beast::http;

namespace {

std::string_view vue(boost::beast::string_view v) { return {v.data(), v.size()}; }

// --- Reply forms ---------------------------------------------------------------------------

Reponse reponse(http::status statut, unsigned version) { return Reponse{statut, version}; }

Reponse pasTrouve(unsigned version) {
  Reponse r = reponse(http::status::not_found, version);
  r.set(http::field::content_type, "text/plain; charset=utf-8");
  r.set("X-Content-Type-Options", "nosniff");
  r.body() = "404 page not found\n";
  return r;
}

Reponse servir(unsigned version, std::string_view nom, std::string_view type) {
  const auto octets = fichierPage(nom);
  if (!octets) return pasTrouve(version);
  Reponse r = reponse(http::status::ok, version);
  r.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
  r.set(http::field::cache_control, "no-store");
  r.body().assign(octets->data(), octets->size());
  return r;
}

// --- Paths -----------------------------------------------------------------------------------

// The clean form of a URL path: rooted, no empty, "." or ".." elements (".." above the root is
// dropped), a trailing "/" kept when there was one.
std::string cheminNet(std::string_view chemin) {
  std::vector<std::string_view> elements;
  std::string_view reste = chemin;
  while (!reste.empty()) {
    const auto barre = reste.find('/');
    const std::string_view e = reste.substr(0, barre);
    reste.remove_prefix(barre == std::string_view::npos ? reste.size() : barre + 1);
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elements.empty()) elements.pop_back();
      continue;
    }
    elements.push_back(e);
  }
  std::string net;
  for (const auto e : elements) net.append("/").append(e);
  if (net.empty()) return "/";
  if (chemin.ends_with('/')) net += '/';
  return net;
}

Reponse rediriger(unsigned version, std::string_view chemin, std::string_view requete) {
  Reponse r = reponse(http::status::moved_permanently, version);
  std::string lieu = echapperChemin(chemin);
  if (!requete.empty()) lieu.append("?").append(requete);
  r.set(http::field::location, lieu);
  return r;
}

// --- Local API -------------------------------------------------------------------------------

// Pages of other web origins are refused; the page's own requests (and those without any
// Origin) pass. The page's origin is the program's own port: a page served by another local
// program on 127.0.0.1 is as foreign as any web site. A request names one origin at most: with
// several, whichever one were judged, another could be a foreign page's, so they are refused
// whatever they say.
bool origineAdmise(const Contexte& ctx, const Requete& requete) {
  const auto [debut, fin] = requete.equal_range(http::field::origin);
  if (debut == fin) return true;
  if (std::next(debut) != fin) return false;
  return debut->value().empty() || vue(debut->value()) == ctx.valeurs.origine;
}

// Where a request leads: a reply known from the request alone, or an action still to run with
// the query it reads.
struct Aiguillage {
  Reponse reponse;
  const TableActions::value_type* action = nullptr;
  std::string_view parametres;
};

Aiguillage api(const Contexte& ctx, const Requete& requete, std::string_view nom, std::string_view parametres) {
  if (!origineAdmise(ctx, requete)) return {reponse(http::status::forbidden, requete.version())};
  const auto& table = tableActions();
  const auto action = table.find(nom);
  if (action == table.end()) return {pasTrouve(requete.version())};
  return {{}, &*action, parametres};
}

Aiguillage router(Contexte& ctx, const Requete& requete) {
  const unsigned version = requete.version();
  const std::string_view cible = vue(requete.target());
  const auto interrogation = cible.find('?');
  const std::string_view requeteBrute =
      interrogation == std::string_view::npos ? std::string_view{} : cible.substr(interrogation + 1);
  const auto chemin = decoderPourcent(cible.substr(0, interrogation), Plus::garde);
  if (!chemin) {
    Reponse r = reponse(http::status::bad_request, version);
    r.set(http::field::content_type, "text/plain; charset=utf-8");
    r.body() = "400 Bad Request\n";
    return {std::move(r)};
  }
  if (const std::string net = cheminNet(*chemin); net != *chemin) return {rediriger(version, net, requeteBrute)};

  const std::string racine = "/" + ctx.valeurs.prefixeAleatoire + "/";
  if (*chemin == std::string_view(racine).substr(0, racine.size() - 1))
    return {rediriger(version, racine, requeteBrute)};
  if (!chemin->starts_with(racine)) return {pasTrouve(version)};

  const std::string_view reste = std::string_view(*chemin).substr(racine.size());
  if (reste.empty() || reste == "index.html") return {servir(version, "index.html", "text/html; charset=utf-8")};
  if (reste == "qrcode.js") return {servir(version, "qrcode.js", "text/javascript; charset=utf-8")};
  if (reste.starts_with("api/")) return api(ctx, requete, reste.substr(4), requeteBrute);
  return {pasTrouve(version)};
}

Reponse conclure(const Requete& requete, Reponse r) {
  if (requete.method() == http::verb::head) {
    // A reply to HEAD announces the body's length but carries none.
    r.content_length(r.body().size());
    r.body().clear();
  }
  return r;
}

Reponse executer(Contexte& ctx, const Requete& requete, const Aiguillage& a) {
  return conclure(requete, versHTTP(requete.version(), a.action->second(ctx, Parametres(a.parametres))));
}

// --- Actions ---------------------------------------------------------------------------------

// Drive letters are ASCII ("S:"); beyond ASCII only U+017F (long s) and U+212A (Kelvin sign)
// fold onto ASCII letters under simple case folding, so those two are folded too.
std::string replier(std::string_view texte) {
  std::string sortie;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    if (texte.substr(i).starts_with("\xC5\xBF")) {
      sortie += 's';
      i += 1;
    } else if (texte.substr(i).starts_with("\xE2\x84\xAA")) {
      sortie += 'k';
      i += 2;
    } else {
      sortie += minuscule(texte[i]);
    }
  }
  return sortie;
}

}  // namespace

Reponse traiter(Contexte& ctx, const Requete& requete) {
  Aiguillage a = router(ctx, requete);
  if (a.action) return executer(ctx, requete, a);
  return conclure(requete, std::move(a.reponse));
}

Gestionnaire gestionnaireFront(Contexte& ctx) {
  return [&ctx](const Requete& requete) -> Envoi {
    Aiguillage a = router(ctx, requete);
    if (!a.action) return conclure(requete, std::move(a.reponse));
    // "etat" only copies the state under its lock and "quitter" only starts the quit activity:
    // both are answered at once, so that neither the page's poll nor the end of an
    // intervention ever waits behind actions that call the network or the shell.
    if (a.action->first == "etat" || a.action->first == "quitter") return executer(ctx, requete, a);
    return Envoi::plusTard([&ctx, &requete, a] { return executer(ctx, requete, a); });
  };
}

Reponse versHTTP(unsigned version, const ReponseApi& api) {
  Reponse r = reponse(api.forme == ReponseApi::Forme::erreur ? http::status::bad_request : http::status::ok, version);
  r.set(http::field::content_type, "application/json");
  switch (api.forme) {
    case ReponseApi::Forme::json:
      r.set(http::field::cache_control, "no-store");
      r.body() = api.texte + "\n";
      break;
    case ReponseApi::Forme::erreur: {
      r.set(http::field::cache_control, "no-store");
      json::Ecrivain j;
      j.debutObjet().cle("error").texte(api.texte).finObjet();
      r.body() = j.resultat() + "\n";
      break;
    }
    case ReponseApi::Forme::liste:
      r.body() = api.texte;
      break;
  }
  return r;
}

ReponseApi actionEtat(Contexte& ctx, const Parametres&) {
  const Instant maintenant = ctx.plateforme.maintenant();
  struct Instantane {
    std::shared_ptr<const ardev::demande> demande;
    bool connecte = false;
    bool direct = false;
    std::string erreur;
    std::int64_t expiresAt = 0;
    std::vector<std::string> lecteurs;
    std::string notifie;
    std::vector<tache> telechs;
  };
  const Instantane s = ctx.etat.sous([&](ChampsEtat& e) {
    e.dernierContact = maintenant;
    Instantane copie{
        e.demande, !e.jetonSession.empty(), e.accesCourant != nullptr, e.erreur, e.expiresAt, e.lecteurs, e.notifie,
        {}};
    copie.telechs.reserve(e.telechs.size());
    for (const auto& t : e.telechs) copie.telechs.push_back(*t);
    return copie;
  });

  json::Ecrivain j;
  j.debutObjet();
  if (s.demande) {
    j.cle("approveUrl").texte(s.demande->ApproveURL);
    j.cle("code").texte(s.demande->Code);
  }
  j.cle("computer").texte(ctx.valeurs.nomOrdinateur);
  j.cle("connecte").booleen(s.connecte);
  j.cle("direct").booleen(s.direct);
  j.cle("dossier").texte(ctx.valeurs.dossierLocal);
  j.cle("erreur").texte(s.erreur);
  j.cle("expiresAt").entier(s.expiresAt);
  j.cle("lecteurs");
  if (s.lecteurs.empty()) {
    j.nul();
  } else {
    j.debutListe();
    for (const auto& l : s.lecteurs) j.texte(l);
    j.finListe();
  }
  j.cle("notifie").texte(s.notifie);
  j.cle("telechs");
  if (s.telechs.empty()) {
    j.nul();
  } else {
    j.debutListe();
    for (const auto& t : s.telechs) ecrireTache(j, t);
    j.finListe();
  }
  j.finObjet();
  return repondre(j.resultat());
}

ReponseApi actionOuvrir(Contexte& ctx, const Parametres& p) {
  std::string chemin = p["path"];
  std::string_view sansBarres = chemin;
  while (sansBarres.ends_with('\\')) sansBarres.remove_suffix(1);
  const std::string replie = replier(sansBarres);
  const std::string racine = ctx.etat.sous([&](ChampsEtat& e) -> std::string {
    for (const auto& lettre : e.lecteurs)
      if (replier(lettre) == replie) return lettre + "\\";
    return {};
  });
  if (!racine.empty()) {
    chemin = racine;
  } else {
    if (chemin.empty() || !contenuDans(chemin, ctx.valeurs.dossierLocal)) return echec("chemin refusé");
    // Inside by its text is not enough: a link below the download folder may lead anywhere.
    // The shell is given the real location that was checked.
    const auto reel = ctx.plateforme.cheminReel(chemin);
    if (!reel) return echec(reel.error().texte());
    const auto dossier = ctx.plateforme.cheminReel(ctx.valeurs.dossierLocal);
    if (!dossier) return echec(dossier.error().texte());
    if (!contenuDans(*reel, *dossier)) return echec("chemin refusé");
    chemin = *reel;
  }
  if (auto ouvert = ctx.plateforme.ouvrir(chemin); !ouvert) return echec(ouvert.error().texte());
  return ok();
}

ReponseApi actionDossier(Contexte& ctx, const Parametres&) {
  // A download folder refused (a link, another user's) is not shown either.
  if (ctx.plateforme.creerDossiers(ctx.valeurs.dossierLocal, ctx.valeurs.dossierLocal))
    (void)ctx.plateforme.ouvrir(ctx.valeurs.dossierLocal);
  return ok();
}

ReponseApi actionQuitter(Contexte& ctx, const Parametres& p) {
  const Nettoyage nettoyage = p["nettoyer"] == "1" ? Nettoyage::supprimer : Nettoyage::garder;
  // The activity waits before it ends the process, so the acknowledgement is written first.
  lancerActivite([&ctx, nettoyage] { quitter(ctx, nettoyage); });
  return ok();
}

}  // namespace ardev::web
