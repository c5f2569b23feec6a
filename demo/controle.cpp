// The control side of the demo server: scripted faults, the request journal and the /demo/
// routes that let a test in another process steer it.

#include <algorithm>
#include <cctype>

#include "commun/texte.h"
#include "demo/interne.h"

namespace ardev::demo {

namespace {

// Beyond this many entries the journal forgets its oldest ones, so a demo left running for days
// keeps a bounded memory.
constexpr std::size_t kJournalMax = 50000;

// Both listing routes feed the same pair of counters: noter raises listesEnCours for them and
// conclure lowers it. An empty route compares unequal to both, so an unknown path does not count
// as a list.
bool estListe(std::optional<Route> route) { return route == Route::tbList || route == Route::driveList; }

// Tells whether a queued fault applies to this request. An empty `pour` fits any request;
// otherwise it is a case-sensitive substring looked for in the target, then in the header values.
// Header names and the body are not searched, and "abc" also fits a target holding "xabcy".
bool estPour(const Panne& p, const Requete& req) {
  if (p.pour.empty() || vue(req.target()).find(p.pour) != std::string_view::npos) return true;
  for (const auto& champ : req)
    if (vue(champ.value()).find(p.pour) != std::string_view::npos) return true;
  return false;
}

// The request with its "bytes=a-b" or "bytes=a-" range moved `decalage` bytes later; any other
// range is left as it is.
Requete plageDeplacee(const Requete& req, std::int64_t decalage) {
  // Works on a copy because the caller keeps the original request. With a shift of 1, "bytes=0-99"
  // becomes "bytes=1-100" and "bytes=100-" becomes "bytes=101-".
  Requete r = req;
  auto it = r.find(http::field::range);
  if (it == r.end()) return r;
  const std::string_view plage = vue(it->value());
  const auto tiret = plage.find('-');
  if (!plage.starts_with("bytes=") || tiret == std::string_view::npos) return r;
  const auto premier = lireDecimal<std::int64_t>(plage.substr(6, tiret - 6));
  const std::string_view fin = plage.substr(tiret + 1);
  // An open end has no number to parse. The 0 stands in so that the check below passes, and it is
  // not written out, since the new range is left open too.
  const auto dernier = fin.empty() ? std::optional<std::int64_t>(0) : lireDecimal<std::int64_t>(fin);
  if (!premier || !dernier) return r;
  // The new text is complete before set replaces the field, which matters because `plage` and
  // `fin` still view the old value.
  r.set(http::field::range, "bytes=" + std::to_string(*premier + decalage) + "-" +
                                (fin.empty() ? "" : std::to_string(*dernier + decalage)));
  return r;
}

// A 206's Content-Range "bytes a-b/total" with `ajout` more in its total.
void fausserTotal(web::Envoi& e, std::int64_t ajout) {
  auto it = e.reponse.find(http::field::content_range);
  // Answers that are not partial, or that carry no Content-Range, are left alone, as is a total
  // that does not parse as a number. With `ajout` at 1, "bytes 0-99/200" becomes "bytes 0-99/201".
  if (e.reponse.result_int() != 206 || it == e.reponse.end()) return;
  const std::string_view plage = vue(it->value());
  const auto barre = plage.rfind('/');
  const auto total =
      barre == std::string_view::npos ? std::nullopt : lireDecimal<std::int64_t>(plage.substr(barre + 1));
  if (!total) return;
  e.reponse.set(http::field::content_range, std::string(plage.substr(0, barre + 1)) + std::to_string(*total + ajout));
}

// The file's id of a Drive path ("/drive/v3/files/<id>" and what follows), as it came; empty
// for other paths.
std::string idDansChemin(const Cible& c) {
  constexpr std::string_view kFichiers = "/drive/v3/files/";
  if (!c.chemin.starts_with(kFichiers)) return {};
  const std::string reste = c.chemin.substr(kFichiers.size());
  // Without a further "/", find gives npos and substr keeps the whole rest.
  // "/drive/v3/files/abc/export" and "/drive/v3/files/abc" both give "abc".
  return reste.substr(0, reste.find('/'));
}

}  // namespace

// Picks the fault for one request: the first in its route's queue that estPour accepts. Faults for
// other requests are stepped over and keep their place. A request without a route, or with no
// matching fault, gets a default Panne.
Panne ServeurDemo::Interne::prendrePanne(std::optional<Route> route, const Requete& req) {
  std::lock_guard verrou(mu);
  if (!route) return {};
  auto& file = pannes[*route];
  for (auto it = file.begin(); it != file.end(); ++it) {
    if (!estPour(*it, req)) continue;
    // A persistent fault is copied and stays queued, so it hides later faults in the queue that
    // fit the same requests. A one-shot fault is moved out and erased under the same lock, so two
    // simultaneous requests cannot both take it.
    if (it->persistante) return *it;
    Panne p = std::move(*it);
    file.erase(it);
    return p;
  }
  return {};
}

// Builds the answer a fault calls for. Status and Google refusals are answered at once, without
// serving the request. The other effects start from what servir returns, which is then spoiled in
// the switch or, for effects not listed there, returned as it is.
web::Envoi ServeurDemo::Interne::repondrePanne(const Panne& panne, std::optional<Route> route, const Requete& req,
                                               const Cible& c) {
  using Effet = Panne::Effet;
  // A negative `octets` means the test gave no count, so each effect supplies its own default; an
  // explicit 0 is kept as 0.
  const auto octets = [&](std::int64_t defaut) { return panne.octets < 0 ? defaut : panne.octets; };
  if (panne.effet == Effet::statut || panne.effet == Effet::google) {
    Reponse r = panne.effet == Effet::statut
                    ? reponse(panne.statut, panne.type, panne.corps)
                    : refusDrive(panne.raison, {.sujet = idDansChemin(c), .statut = panne.statut});
    // The fault's own headers go in last, so they replace a header of the same name already set on
    // the answer.
    for (const auto& [nom, valeur] : panne.entetes) r.set(nom, valeur);
    return r;
  }
  // The shifted request is served with an empty fault, so servir sees an ordinary request for the
  // wrong bytes. For the other effects servir receives the fault itself.
  web::Envoi e = panne.effet == Effet::plageDecalee ? servir(route, plageDeplacee(req, octets(1)), c, Panne{})
                                                    : servir(route, req, c, panne);
  const auto taille = static_cast<std::int64_t>(e.tailleCorps());
  switch (panne.effet) {
    case Effet::coupure:
    case Effet::reinitialisation:
      // The cut is held at least one byte short of the full body, otherwise nothing would be
      // missing. For 1000 bytes the default cut is at 500 and a requested 5000 becomes 999; an
      // empty body gives 0.
      e.reponse.set(web::kEnteteCoupure,
                    std::to_string(std::min(octets(taille / 2), std::max<std::int64_t>(taille - 1, 0))));
      if (panne.effet == Effet::reinitialisation) reinitialiserApres(e);
      break;
    case Effet::excedent:
      annoncer(e, octets(taille / 2));
      break;
    case Effet::goutte:
      // The pauses go through attendre rather than a plain sleep, so a server that is stopping
      // does not have to sit through a slow body.
      egoutter(e, octets(1024), panne.pas, [this](std::chrono::milliseconds d) { attendre(d); });
      break;
    case Effet::totalFaux:
      fausserTotal(e, octets(1));
      break;
    case Effet::rembourrage:
      rembourrer(e, static_cast<std::uint64_t>(octets(0)), panne.compression);
      break;
    case Effet::goutteSansFin:
      egoutterSansFin(e, panne.pas, [this](std::chrono::milliseconds d) { attendre(d); });
      break;
    default:
      break;
  }
  return e;
}

// Waits out the delay, or less once `arret` is set and the condition is signalled. The predicate
// keeps a spurious wake-up from shortening the wait, and the mutex is released while waiting, so
// other requests go on.
void ServeurDemo::Interne::attendre(std::chrono::milliseconds delai) {
  std::unique_lock verrou(mu);
  reveil.wait_for(verrou, delai, [&] { return arret; });
}

// Records a request on arrival and returns its journal number, which conclure needs later to fill
// in the status. The entry is copied before the lock is taken, to keep the locked section short.
std::uint64_t ServeurDemo::Interne::noter(std::optional<Route> route, const Requete& req) {
  RequeteRecue r;
  if (route) r.route = nomRoute(*route);
  r.methode = vue(req.method_string());
  r.cible = vue(req.target());
  for (const auto& champ : req) r.entetes.emplace_back(vue(champ.name_string()), vue(champ.value()));
  r.corps = req.body();
  std::lock_guard verrou(mu);
  if (route) ++compteurs.requetes[*route];
  // The running count is raised before the comparison, so the peak includes this request: with two
  // lists in progress and a peak of 2, a third makes both 3.
  if (estListe(route)) compteurs.listesMax = std::max(compteurs.listesMax, ++compteurs.listesEnCours);
  journal.push_back(std::move(r));
  if (journal.size() > kJournalMax) {
    journal.pop_front();
    // premierNote is the number of the entry at the front, so it moves with each entry dropped.
    // Numbers already handed out then still lead to the same entries: with premierNote at 10 and 3
    // entries, the last is number 12, at index 2.
    ++premierNote;
  }
  return premierNote + journal.size() - 1;
}

// Closes what noter opened and must run once per noted request, with the same route, or
// listesEnCours drifts.
void ServeurDemo::Interne::conclure(std::uint64_t numero, std::optional<Route> route, int statut) {
  std::lock_guard verrou(mu);
  if (estListe(route)) --compteurs.listesEnCours;
  // The entry may have left the journal meanwhile, by trimming or by a reset, and its status is
  // then dropped. The first test also keeps the unsigned subtraction from wrapping.
  if (numero >= premierNote && numero - premierNote < journal.size()) journal[numero - premierNote].statut = statut;
}

// The caller must hold `mu`. The peak restarts from the lists still in progress, not from zero,
// because those will still be lowered by conclure and belong to the new peak.
void ServeurDemo::Interne::viderCompteursSous() {
  compteurs.requetes.clear();
  compteurs.listesMax = compteurs.listesEnCours;
}

Reponse ServeurDemo::Interne::controle(const Requete& req, const Cible& c) {
  // Drops the six characters of "/demo/". The path must be at least that long, as substr throws
  // beyond the end.
  const std::string route = c.chemin.substr(6);
  const bool post = req.method() == http::verb::post;
  if (!post && route == "demandes") {
    json::Ecrivain j;
    j.debutListe();
    for (const auto& d : vues()) {
      j.debutObjet().cle("id").texte(d.id).cle("code").texte(d.code).cle("computer").texte(d.computer);
      j.cle("etat").texte(d.etat).cle("notifiee").booleen(d.notifiee).finObjet();
    }
    j.finListe();
    return reponseJSON(j);
  }
  if (!post && route == "journal") {
    // The journal is copied under the lock and turned into JSON after it is released, so a long
    // journal does not hold up requests being noted.
    std::deque<RequeteRecue> copie;
    {
      std::lock_guard verrou(mu);
      copie = journal;
    }
    json::Ecrivain j;
    j.debutListe();
    for (const auto& r : copie) {
      j.debutObjet().cle("route").texte(r.route).cle("methode").texte(r.methode).cle("cible").texte(r.cible);
      j.cle("entetes").debutListe();
      for (const auto& [nom, valeur] : r.entetes) j.debutListe().texte(nom).texte(valeur).finListe();
      j.finListe().cle("corps").texte(r.corps).cle("statut").entier(r.statut).finObjet();
    }
    j.finListe();
    return reponseJSON(j);
  }
  if (!post && route == "compteurs") {
    Compteurs copie;
    {
      std::lock_guard verrou(mu);
      copie = compteurs;
    }
    json::Ecrivain j;
    j.debutObjet().cle("listesEnCours").entier(copie.listesEnCours).cle("listesMax").entier(copie.listesMax);
    j.cle("requetes").debutObjet();
    for (const auto& [r, n] : copie.requetes) j.cle(nomRoute(r)).entier(n);
    j.finObjet().finObjet();
    return reponseJSON(j);
  }
  if (!post) return erreurJSON(404, "route de contrôle inconnue");
  // The body is parsed before the route is looked at, so even routes that take no parameters, such
  // as "vider-pannes", need a body objetJSON accepts. A bad body on an unknown route gives 400,
  // not 404.
  auto corps = objetJSON(req.body());
  if (!corps) return erreurJSON(400, "requête invalide");
  if (route == "pannes") return controlePannes(*corps);
  if (route == "approuver" || route == "refuser") {
    auto id = texteDe(*corps, "id");
    if (!id) return erreurJSON(400, "requête invalide");
    auto fait = decider(*id, route == "approuver" ? Demande::Etat::approuve : Demande::Etat::refuse);
    if (!fait) return erreurJSON(409, fait.error().texte());
    json::Ecrivain j;
    j.debutObjet().cle("id").texte(*fait).finObjet();
    return reponseJSON(j);
  }
  if (route == "approuver-prochaine") {
    std::lock_guard verrou(mu);
    prochaineApprouvee = true;
  } else if (route == "reglages") {
    return controleReglages(*corps);
  } else if (route == "revoquer-sessions") {
    std::lock_guard verrou(mu);
    sessions.clear();
  } else if (route == "revoquer-google") {
    std::lock_guard verrou(mu);
    jetonsGoogle.clear();
  } else if (route == "vider-pannes") {
    std::lock_guard verrou(mu);
    pannes.clear();
  } else if (route == "reinitialiser") {
    std::lock_guard verrou(mu);
    pannes.clear();
    // Numbering goes on past the erased entries. With premierNote at 10 and 3 entries it becomes
    // 13, so a request numbered 12 that ends after the reset finds no entry instead of marking a
    // newer one.
    premierNote += journal.size();
    journal.clear();
    viderCompteursSous();
  } else {
    return erreurJSON(404, "route de contrôle inconnue");
  }
  return ok();
}

// Reads the whole list before queuing anything, so one invalid fault rejects the request and
// leaves the queues as they were.
Reponse ServeurDemo::Interne::controlePannes(const nlohmann::json& corps) {
  const auto nom = texteDe(corps, "route");
  const auto route = nom ? routeNommee(*nom) : std::nullopt;
  if (!route) return erreurJSON(400, "route inconnue");
  auto liste = corps.find("pannes");
  if (liste == corps.end() || !liste->is_array()) return erreurJSON(400, "\"pannes\" doit être une liste");
  std::vector<Panne> pannesLues;
  for (const auto& p : *liste) {
    if (!p.is_object()) return erreurJSON(400, "panne invalide");
    Panne panne;
    int effets = 0;
    // A value that is not a JSON integer counts as absent rather than as an error: "delaiMs": "5"
    // sets no delay.
    const auto entier = [&](const char* cle) -> std::optional<std::int64_t> {
      auto it = p.find(cle);
      if (it == p.end() || !it->is_number_integer()) return std::nullopt;
      return it->get<std::int64_t>();
    };
    const auto vrai = [&](const char* cle) {
      auto it = p.find(cle);
      return it != p.end() && it->is_boolean() && it->get<bool>();
    };
    const auto statut = entier("statut");
    if (statut && (*statut < 200 || *statut > 599)) return erreurJSON(400, "statut invalide");
    // Tested before the plain status because a Google refusal may carry "statut" as well; there it
    // is the refusal's own status, passed as 0 when not given.
    if (p.contains("google")) {
      const auto raison = texteDe(p, "google");
      if (!raison || !raisonDriveConnue(*raison)) return erreurJSON(400, "raison inconnue");
      ++effets;
      panne = Panne::google(*raison, static_cast<int>(statut.value_or(0)));
    } else if (statut) {
      ++effets;
      panne.effet = Panne::Effet::statut;
      panne.statut = static_cast<int>(*statut);
      auto corpsPanne = texteDe(p, "corps"), type = texteDe(p, "type");
      if (!corpsPanne || !type) return erreurJSON(400, "panne invalide");
      panne.corps = *corpsPanne;
      if (p.contains("type")) panne.type = *type;
    }
    // Must follow the two branches above: it depends on the effect they set, and Panne::google
    // replaces the whole object, which would discard a header added earlier.
    if (auto apres = entier("retryAfter")) {
      if (panne.effet != Panne::Effet::statut && panne.effet != Panne::Effet::google)
        return erreurJSON(400, "panne invalide");
      if (*apres < 0) return erreurJSON(400, "panne invalide");
      panne.entetes.emplace_back("Retry-After", std::to_string(*apres));
    }
    if (vrai("coupure")) {
      ++effets;
      panne.effet = Panne::Effet::coupure;
      panne.octets = entier("octets").value_or(-1);
    }
    if (vrai("sansPlage")) {
      ++effets;
      panne.effet = Panne::Effet::sansPlage;
    }
    if (auto n = entier("rembourrage")) {
      ++effets;
      panne = Panne::rembourrage(*n, vrai("gzip") ? Panne::Compression::gzip : Panne::Compression::aucune);
    }
    if (auto pas = entier("goutteMs")) {
      ++effets;
      panne = Panne::goutteSansFin(std::chrono::milliseconds(*pas));
    }
    if (p.contains("pagesSansFin")) {
      const auto jeton = texteDe(p, "pagesSansFin");
      if (!jeton || (*jeton != "meme" && *jeton != "nouveau")) return erreurJSON(400, "panne invalide");
      ++effets;
      panne = Panne::pagesSansFin(*jeton == "meme" ? Panne::Jeton::meme : Panne::Jeton::nouveau,
                                  vrai("pagesVides") ? Panne::Pages::vides : Panne::Pages::pleines);
    }
    if (auto noms = p.find("noms"); noms != p.end()) {
      if (!noms->is_array()) return erreurJSON(400, "panne invalide");
      std::vector<std::string> v;
      for (const auto& n : *noms) {
        if (!n.is_string()) return erreurJSON(400, "panne invalide");
        v.push_back(n.get<std::string>());
      }
      ++effets;
      panne = Panne::renommage(std::move(v));
    }
    if (vrai("arbreSansFin")) {
      ++effets;
      panne = Panne::arbreSansFin();
    }
    // Persistence and delay are set after the effects because several of those assign a whole new
    // Panne and would wipe them. A negative delay becomes 0.
    panne.persistante = vrai("persistante");
    if (auto d = entier("delaiMs")) panne.delai = std::chrono::milliseconds(std::max<std::int64_t>(*d, 0));
    // Effects overwrite one another above, so the count is what catches a mix such as "coupure"
    // with "goutteMs". A count of zero is accepted, which allows a fault made of a delay alone.
    if (effets > 1) return erreurJSON(400, "une seule panne à la fois");
    pannesLues.push_back(std::move(panne));
  }
  // The faults join the end of the queue under a single lock, so they keep the list's order and no
  // request can take one before the rest are in.
  std::lock_guard verrou(mu);
  for (auto& p : pannesLues) pannes[*route].push_back(std::move(p));
  return ok();
}

Reponse ServeurDemo::Interne::controleReglages(const nlohmann::json& corps) {
  // Changes are made on a copy and stored at the end, so an invalid key leaves the settings as
  // they were, even if earlier keys were valid.
  Reglages r;
  {
    std::lock_guard verrou(mu);
    r = reglages;
  }
  for (const auto& [cle, valeur] : corps.items()) {
    if (valeur.is_boolean()) {
      const bool v = valeur.get<bool>();
      if (cle == "autoApprobation")
        r.approbation = v ? Approbation::automatique : Approbation::manuelle;
      else if (cle == "accesDirect")
        r.accesDirect = v ? AccesDirect::accorde : AccesDirect::refuse;
      else if (cle == "lienAvecCode")
        r.lien = v ? FormeLien::avecCode : FormeLien::simple;
      else
        return erreurJSON(400, "réglage inconnu : " + cle);
    } else if (valeur.is_number_integer()) {
      // Durations are taken as given, zero and negative values included, while "morceau" and
      // "pageMax" must be at least 1 and "delaiMs" at least 0. A value out of range falls through
      // to the same error as an unknown key.
      const auto v = valeur.get<std::int64_t>();
      if (cle == "dureeDemande")
        r.dureeDemande = std::chrono::seconds(v);
      else if (cle == "dureeSession")
        r.dureeSession = std::chrono::seconds(v);
      else if (cle == "dureeGoogle")
        r.dureeGoogle = std::chrono::seconds(v);
      else if (cle == "morceau" && v >= 1)
        r.morceau = v;
      else if (cle == "pageMax" && v >= 1)
        r.pageMax = v;
      else if (cle == "delaiMs" && v >= 0)
        r.delai = std::chrono::milliseconds(v);
      else
        return erreurJSON(400, "réglage invalide : " + cle);
    } else if (valeur.is_string() && (cle == "marqueSession" || cle == "marqueGoogle")) {
      const auto& v = valeur.get_ref<const std::string&>();
      // A token goes out in a header: anything but letters and digits could break it.
      if (!std::ranges::all_of(v, [](unsigned char c) { return std::isalnum(c) != 0; }))
        return erreurJSON(400, "réglage invalide : " + cle);
      (cle == "marqueSession" ? r.marqueSession : r.marqueGoogle) = v;
    } else {
      return erreurJSON(400, "réglage invalide : " + cle);
    }
  }
  std::lock_guard verrou(mu);
  reglages = r;
  return ok();
}

}  // namespace ardev::demo
