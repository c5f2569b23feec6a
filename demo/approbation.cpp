// The approval side of the demo server: tb-create, tb-poll, tb-notify, the owner's decisions
// and the phone's pages.

#include <random>

#include "demo/documents.h"
#include "demo/interne.h"
#include "web/parametres.h"

namespace ardev::demo {

namespace {

// Only `titre` is escaped here. `contenu` and `script` go in as they are, so callers escape the
// text they place in them, as `carte` does with the computer's name.
std::string page(std::string_view titre, std::string_view contenu, std::string_view script = "") {
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
  s += echapperBalises(titre);
  s += "</title><style>"
       "body{margin:0;font-family:\"Segoe UI\",system-ui,sans-serif;background:#f4f6f8;color:#1b2027}"
       "header{background:#21568c;color:#fff;padding:14px 22px;font-size:18px;font-weight:600}"
       "main{max-width:520px;margin:0 auto;padding:22px}"
       ".carte{background:#fff;border:1px solid #dfe4ea;border-radius:14px;padding:20px;margin-bottom:16px}"
       ".code{font-size:40px;font-weight:700;letter-spacing:.15em;color:#21568c}"
       ".push{display:inline-block;background:#21568c;color:#fff;border-radius:9px;padding:2px 10px;font-size:13px}"
       ".doux{color:#5b6674}"
       "button{font-size:16px;font-weight:600;border-radius:9px;padding:10px 18px;margin-right:8px;"
       "border:1px solid #dfe4ea;background:#fff;color:#21568c;cursor:pointer}"
       "button.plein{background:#21568c;color:#fff}"
       "a{color:#21568c}"
       "</style></head><body><header>Téléphone d'Ardevin</header><main>";
  s += contenu;
  s += "</main>";
  if (!script.empty()) s += "<script>" + std::string(script) + "</script>";
  return s + "</body></html>\n";
}

// The form posts the hidden id with the value of the button clicked: "Refuser" on request 3f sends
// id=3f&choix=refuser, the two fields `decision` reads.
std::string boutons(std::string_view id) {
  const std::string i = echapperBalises(id);
  return "<form method=\"post\" action=\"/decision\"><input type=\"hidden\" name=\"id\" value=\"" + i +
         "\"><button class=\"plein\" type=\"submit\" name=\"choix\" value=\"approuver\">Approuver</button>"
         "<button type=\"submit\" name=\"choix\" value=\"refuser\">Refuser</button></form>";
}

Reponse pageHTML(int statut, std::string_view titre, std::string_view contenu, std::string_view script = "") {
  return reponse(statut, kTypeHTML, page(titre, contenu, script));
}

// `d.etat` is the state computed by `etatDe`, so a request past its deadline shows as expired and
// gets no buttons. The push label needs both `avecPush`, set for the phone's list but not for the
// page of one request, and a notification already asked for.
std::string carte(const VueDemande& d, bool avecPush) {
  std::string s = "<div class=\"carte demande\">";
  if (avecPush && d.notifiee) s += "<p><span class=\"push\">Notification push</span></p>";
  s += "<p class=\"doux\">Ordinateur</p><p><strong class=\"ordinateur\">" + echapperBalises(d.computer) +
       "</strong></p>";
  s += "<p class=\"doux\">Numéro affiché sur l'ordinateur</p><p class=\"code\">" + echapperBalises(d.code) + "</p>";
  if (d.etat == "attente")
    s += boutons(d.id);
  else if (d.etat == "approuve")
    s += "<p class=\"etat\">Demande approuvée.</p>";
  else if (d.etat == "refuse")
    s += "<p class=\"etat\">Demande refusée.</p>";
  else
    s += "<p class=\"etat\">Demande expirée.</p>";
  return s + "</div>";
}

}  // namespace

// Expiry is worked out here, not stored, and applies to a waiting request only: one approved at
// 119 s of a 120 s deadline still reads "approuve" at 300 s.
std::string ServeurDemo::Interne::etatDe(const Demande& d, const Instant& maintenant) const {
  switch (d.etat) {
    case Demande::Etat::approuve:
      return "approuve";
    case Demande::Etat::refuse:
      return "refuse";
    case Demande::Etat::attente:
      return apres(maintenant, d.expire) ? "expire" : "attente";
  }
  return {};
}

// Called with `mu` held, since it writes `sessions`. The end is in wall-clock milliseconds: one
// hour adds 3,600,000 to `murMs`. Token and end go both into the request, for `sonder` to hand
// over, and into `sessions`.
void ServeurDemo::Interne::approuverSous(Demande& d, const Instant& maintenant) {
  d.etat = Demande::Etat::approuve;
  d.jeton = reglages.marqueSession + aleatoireHex(24);
  d.expiresAt = maintenant.murMs + std::chrono::duration_cast<std::chrono::milliseconds>(reglages.dureeSession).count();
  sessions[d.jeton] = d.expiresAt;
}

// An empty id means the newest request still waiting. A named one must exist and still be waiting,
// so a decision cannot be changed nor an expired request revived. Check and change share one lock:
// of two decisions sent together on one request, the second fails.
Resultat<std::string> ServeurDemo::Interne::decider(std::string_view id, Demande::Etat etat) {
  const Instant maintenant = horloge();
  std::lock_guard verrou(mu);
  Demande* d = nullptr;
  if (id.empty()) {
    for (auto it = demandes.rbegin(); it != demandes.rend() && d == nullptr; ++it)
      if (etatDe(*it, maintenant) == "attente") d = &*it;
    if (d == nullptr) return echoue("aucune demande en attente");
  } else {
    for (auto& x : demandes)
      if (x.id == id) d = &x;
    if (d == nullptr) return echoue("demande inconnue");
    if (etatDe(*d, maintenant) != "attente") return echoue("demande plus en attente");
  }
  if (etat == Demande::Etat::approuve)
    approuverSous(*d, maintenant);
  else
    d->etat = etat;
  return d->id;
}

// Copies under the lock, so that pages are built without it, and judges the whole list by one
// instant.
std::vector<VueDemande> ServeurDemo::Interne::vues() const {
  const Instant maintenant = horloge();
  std::lock_guard verrou(mu);
  std::vector<VueDemande> v;
  for (const auto& d : demandes) v.push_back({d.id, d.code, d.computer, etatDe(d, maintenant), d.notifiee});
  return v;
}

Reponse ServeurDemo::Interne::creer(const Requete& req) {
  auto corps = objetJSON(req.body());
  std::optional<std::string> ordinateur = corps ? texteDe(*corps, "computer") : std::nullopt;
  if (!ordinateur) return erreurJSON(400, "requête invalide");
  Demande d;
  d.id = aleatoireHex(8);
  d.secret = aleatoireHex(16);
  // A remainder of 0 to 89 plus 10 gives 10 to 99: two digits, no leading zero.
  d.code = std::to_string(10 + std::random_device()() % 90);
  d.computer = *ordinateur;
  const Instant maintenant = horloge();
  std::int64_t duree;
  std::string lien = url + "/approuver?id=" + d.id;
  {
    std::lock_guard verrou(mu);
    // Copied under the lock, so that the answer written after it states the duration used for the
    // deadline.
    duree = reglages.dureeDemande.count();
    if (reglages.lien == FormeLien::avecCode) lien += "&code=" + d.code;
    d.expire = maintenant.plus(reglages.dureeDemande);
    // Approval comes before the copy into the list, so the stored request already carries its
    // token for the first poll. The one-time flag is cleared by this creation even when automatic
    // approval made it needless.
    if (reglages.approbation == Approbation::automatique || prochaineApprouvee) approuverSous(d, maintenant);
    prochaineApprouvee = false;
    demandes.push_back(d);
  }
  json::Ecrivain j;
  j.debutObjet().cle("id").texte(d.id).cle("secret").texte(d.secret).cle("code").texte(d.code);
  j.cle("approveUrl").texte(lien).cle("expiresInSeconds").entier(duree).finObjet();
  return reponseJSON(j);
}

// Gives the request's position, or the error answer to send: 400 for missing fields, 404 for an
// unknown id, 403 for a wrong secret. The lock ends with the call, so callers lock again to use
// the position; new requests are appended, which leaves earlier positions unchanged.
std::variant<std::size_t, Reponse> ServeurDemo::Interne::demandeAuthentifiee(const Requete& req) {
  auto corps = objetJSON(req.body());
  std::optional<std::string> id, secret;
  if (corps) id = texteDe(*corps, "id"), secret = texteDe(*corps, "secret");
  if (!id || !secret) return erreurJSON(400, "requête invalide");
  std::lock_guard verrou(mu);
  for (std::size_t i = 0; i < demandes.size(); ++i) {
    if (demandes[i].id != *id) continue;
    if (demandes[i].secret != *secret) return erreurJSON(403, "secret invalide");
    return i;
  }
  return erreurJSON(404, "demande inconnue");
}

Reponse ServeurDemo::Interne::sonder(const Requete& req) {
  auto trouvee = demandeAuthentifiee(req);
  if (auto* r = std::get_if<Reponse>(&trouvee)) return std::move(*r);
  const Instant maintenant = horloge();
  std::string etat, jeton;
  std::int64_t fin = 0;
  {
    std::lock_guard verrou(mu);
    const Demande& d = demandes[std::get<std::size_t>(trouvee)];
    etat = etatDe(d, maintenant);
    // Token and end are filled for an approved request only; other states answer an empty token
    // and 0. A refusal is then reported as an expiry, so the poller cannot tell the two apart.
    if (etat == "approuve") jeton = d.jeton, fin = d.expiresAt;
    if (etat == "refuse") etat = "expire";
  }
  json::Ecrivain j;
  j.debutObjet().cle("etat").texte(etat).cle("token").texte(jeton).cle("expiresAt").entier(fin).finObjet();
  return reponseJSON(j);
}

Reponse ServeurDemo::Interne::notifier(const Requete& req) {
  auto trouvee = demandeAuthentifiee(req);
  if (auto* r = std::get_if<Reponse>(&trouvee)) return std::move(*r);
  const Instant maintenant = horloge();
  std::string reponseEtat;
  {
    std::lock_guard verrou(mu);
    Demande& d = demandes[std::get<std::size_t>(trouvee)];
    // A decision or the deadline may fall between the check of the secret and this lock, so the
    // state is worked out here: 410 past the deadline, 409 once decided.
    const std::string etat = etatDe(d, maintenant);
    if (etat == "expire") return erreurJSON(410, "demande expirée");
    if (etat != "attente") return erreurJSON(409, "demande déjà traitée");
    // The first call on a waiting request answers "envoye", later ones "deja".
    reponseEtat = d.notifiee ? "deja" : "envoye";
    d.notifiee = true;
  }
  json::Ecrivain j;
  j.debutObjet().cle("etat").texte(reponseEtat).finObjet();
  return reponseJSON(j);
}

Reponse ServeurDemo::Interne::telephone() {
  std::string contenu = "<h1>Demandes en attente</h1>", signature;
  const auto toutes = vues();
  bool aucune = true;
  for (auto it = toutes.rbegin(); it != toutes.rend(); ++it) {
    if (it->etat != "attente") continue;
    aucune = false;
    contenu += carte(*it, true);
  }
  // Follows the list's order, not the cards' newest-first order, in the shape the script rebuilds
  // from the fetched list: a waiting a1 already notified and a waiting b2 give "a1!,b2,". A new
  // request, a decision, an expiry or a first notification changes it and reloads the page.
  for (const auto& d : toutes)
    if (d.etat == "attente") signature += d.id + (d.notifiee ? "!" : "") + ",";
  if (aucune) contenu += "<p class=\"doux\">Aucune demande en attente.</p>";
  // The page reloads itself only when the open requests change, never under a click.
  const std::string script =
      "const vue=" + json::texte(signature) +
      ";setInterval(async()=>{try{const r=await fetch('/demo/demandes',{cache:'no-store'});const d=await r.json();"
      "const s=d.filter(x=>x.etat==='attente').map(x=>x.id+(x.notifiee?'!':'')+',').join('');"
      "if(s!==vue)location.reload();}catch(e){}},2000);";
  return pageHTML(200, "Téléphone d'Ardevin", contenu, script);
}

// Finds requests in any state, so a link opened after the decision shows the outcome instead of
// the buttons.
Reponse ServeurDemo::Interne::pageDemande(const std::string& id) {
  for (const auto& d : vues())
    if (d.id == id) return pageHTML(200, "Demande d'accès", "<h1>Demande d'accès</h1>" + carte(d, false));
  return pageHTML(404, "Demande inconnue",
                  "<h1>Demande inconnue</h1><p><a href=\"/telephone\">Voir les demandes</a></p>");
}

Reponse ServeurDemo::Interne::decision(const Requete& req) {
  const web::Parametres p(req.body());
  const std::string choix = p["choix"];
  if (choix != "approuver" && choix != "refuser") return pageHTML(400, "Choix inconnu", "<h1>Choix inconnu</h1>");
  const std::string id = p["id"];
  // `decider` would take an empty id as the newest waiting request, so a form without its id stops
  // here.
  if (id.empty()) return pageHTML(404, "Demande inconnue", "<h1>Demande inconnue</h1>");
  auto fait = decider(id, choix == "approuver" ? Demande::Etat::approuve : Demande::Etat::refuse);
  const std::string retour = "<p><a href=\"/telephone\">Retour aux demandes</a></p>";
  if (!fait) return pageHTML(409, "Demande", "<h1>" + echapperBalises(fait.error().texte()) + "</h1>" + retour);
  const std::string texte = choix == "approuver" ? "Demande approuvée." : "Demande refusée.";
  return pageHTML(200, texte, "<h1 class=\"etat\">" + texte + "</h1>" + retour);
}

}  // namespace ardev::demo
