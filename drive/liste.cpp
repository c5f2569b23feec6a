#include "drive/liste.h"

#include <functional>
#include <map>
#include <unordered_set>
#include <utility>

#include "drive/google.h"
#include "json/ecrivain.h"
#include "plateforme/pourcent.h"

namespace ardev {

namespace {

constexpr std::string_view kTypeDossier = "application/vnd.google-apps.folder";
constexpr std::string_view kPrefixeGoogle = "application/vnd.google-apps.";

// The query of one files.list page. A std::map writes the parameters in ascending order of
// their names, as Drive's own clients do, so that requests are comparable byte for byte.
std::string requetePage(std::string_view dossier, const std::string& jetonPage) {
  std::map<std::string, std::string> parametres{
      {"fields", "nextPageToken, files(id,name,mimeType,size,modifiedTime)"},
      {"includeItemsFromAllDrives", "true"},
      {"orderBy", "folder,name"},
      {"pageSize", "1000"},
      // Drive knows the id: files.get has just accepted it, so it goes between the quotes as is.
      {"q", std::string("'").append(dossier).append("' in parents and trashed = false")},
      {"supportsAllDrives", "true"},
  };
  if (!jetonPage.empty()) parametres.emplace("pageToken", jetonPage);
  std::string requete;
  for (const auto& [nom, valeur] : parametres) {
    if (!requete.empty()) requete += '&';
    requete += echapperRequete(nom) + "=" + echapperRequete(valeur);
  }
  return requete;
}

// Appends one Drive entry to the listing's "items", or nothing for a Google-native type that
// cannot be downloaded (forms, sites, shortcuts, ...). Whether it was appended.
bool ecrireItem(json::Ecrivain& j, const item& it) {
  const bool dossier = it.MimeType == kTypeDossier;
  std::string nom = it.Name;
  std::int64_t taille = 0;
  if (const exportation* e = exportationDe(it.MimeType)) {
    nom += e->extension;
  } else if (it.MimeType.starts_with(kPrefixeGoogle) && !dossier) {
    return false;
  } else {
    taille = entierDecimal(it.Size);
  }
  j.debutObjet()
      .cle("folder").booleen(dossier)
      .cle("id").texte(it.ID)
      .cle("mimeType").texte(it.MimeType)
      .cle("modifiedTime").texte(it.ModifiedTime)
      .cle("name").texte(nom)
      .cle("size").entier(taille)
      .finObjet();
  return true;
}

}  // namespace

Resultat<std::string> listerGoogle(Contexte& ctx, const accesGoogle& acces, std::string_view dossier) {
  const std::string id(dossier.empty() ? std::string_view(acces.dossier) : dossier);
  const std::string& base = ctx.valeurs.baseGoogle;

  fichierDrive racine;
  if (auto s = jsonGoogle(ctx, acces, base + "/" + echapperSegment(id) + "?fields=id,name,parents&supportsAllDrives=true", racine); !s)
    return std::unexpected(s.error());

  // The items are written as the pages come, so that a folder of many pages never holds its
  // entries twice in memory.
  json::Ecrivain items;
  items.debutListe();
  std::size_t elements = 0;
  // The tokens followed, by their hash: a token is as long as Drive makes it, and a collision
  // would only end the listing early, which then comes from the relay.
  std::unordered_set<std::size_t> jetonsSuivis;
  std::string jetonPage;
  int pages = 0;
  do {
    if (++pages > kPagesMax)
      return echoue("Google Drive : liste sans fin (plus de " + std::to_string(kPagesMax) + " pages)");
    pageDrive page;
    if (auto s = jsonGoogle(ctx, acces, base + "?" + requetePage(id, jetonPage), page, kPageMax); !s)
      return std::unexpected(s.error());
    for (const item& it : page.Files) elements += ecrireItem(items, it) ? 1 : 0;
    if (elements > kElementsMax)
      return echoue("dossier trop grand : plus de " + std::to_string(kElementsMax) + " éléments");
    if (items.resultat().size() > kListeMax)
      return echoue("dossier trop grand : plus de " + std::to_string(kListeMax >> 20) + " Mio de liste");
    jetonPage = std::move(page.NextPageToken);
    if (!jetonPage.empty() && !jetonsSuivis.insert(std::hash<std::string>{}(jetonPage)).second)
      return echoue("Google Drive : liste sans fin (page déjà reçue)");
  } while (!jetonPage.empty());
  items.finListe();

  json::Ecrivain j;
  j.debutObjet().cle("folder").debutObjet().cle("id").texte(racine.ID).cle("name").texte(racine.Name).cle("parentId");
  if (id != acces.dossier && !racine.Parents.empty())
    j.texte(racine.Parents.front());
  else
    j.nul();
  j.finObjet().cle("items").brut(items.resultat()).finObjet();
  return j.resultat();
}

Statut listerUn(Contexte& ctx, std::string_view dossier, const DecodeurReponse& decodeur) {
  if (auto acces = direct(ctx)) {
    if (auto texte = listerGoogle(ctx, *acces, dossier)) return decodeur(*texte);
  }
  return appelJSON(ctx, "GET", "/api/session?action=tb-list&folder=" + echapperRequete(dossier), nullptr,
                   decodeur, Authentification::avec, kListeMax);
}

}  // namespace ardev
