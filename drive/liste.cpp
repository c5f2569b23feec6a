#include "drive/liste.h"

#include <functional>
#include <map>
#include <unordered_set>
#include <utility>

#include "commun/texte.h"
#include "drive/google.h"
#include "json/ecrivain.h"
#include "plateforme/pourcent.h"

namespace ardev {

namespace {

constexpr std::string_view kTypeDossier = "application/vnd.google-apps.folder";
constexpr std::string_view kTypeRaccourci = "application/vnd.google-apps.shortcut";
constexpr std::string_view kPrefixeGoogle = "application/vnd.google-apps.";

// Why an entry of a Google-native type without export is not copied, by its type.
struct sansExport {
  std::string_view type;
  std::string_view raison;
};
constexpr sansExport kSansExport[] = {
    {"application/vnd.google-apps.form", "formulaire Google sans export"},
    {"application/vnd.google-apps.site", "site Google sans export"},
    {"application/vnd.google-apps.map", "carte Google sans export"},
    {kTypeRaccourci, "raccourci sans cible"},
};
constexpr std::string_view kAutreSansExport = "document Google sans export";
constexpr std::string_view kInterdit = "téléchargement interdit par le propriétaire";

// Why an entry of this type (a shortcut's target's) cannot be copied; empty when it can.
std::string_view refusDe(std::string_view type, bool telechargeable) {
  if (type == kTypeDossier) return {};
  if (!telechargeable) return kInterdit;
  if (exportationDe(type) || !type.starts_with(kPrefixeGoogle)) return {};
  for (const sansExport& s : kSansExport)
    if (s.type == type) return s.raison;
  return kAutreSansExport;
}

bool finitParSansCasse(std::string_view texte, std::string_view fin) {
  return texte.size() >= fin.size() && egauxSansCasse(texte.substr(texte.size() - fin.size()), fin);
}

// The query of one files.list page. A std::map writes the parameters in ascending order of
// their names, as Drive's own clients do, so that requests are comparable byte for byte.
std::string requetePage(std::string_view dossier, const std::string& jetonPage) {
  std::map<std::string, std::string> parametres{
      {"fields",
       "nextPageToken, files(id,name,mimeType,size,modifiedTime,md5Checksum,"
       "shortcutDetails(targetId,targetMimeType),capabilities(canDownload))"},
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

// Appends one Drive entry to the listing's "items": a shortcut as its target, under its own
// name; an entry that cannot be copied with the reason why.
void ecrireItem(json::Ecrivain& j, const item& it) {
  const bool raccourci = it.MimeType == kTypeRaccourci && !it.ShortcutDetails.TargetID.empty();
  const std::string& id = raccourci ? it.ShortcutDetails.TargetID : it.ID;
  const std::string& type = raccourci ? it.ShortcutDetails.TargetMimeType : it.MimeType;
  const std::string_view refus = refusDe(type, raccourci || it.Capabilities.CanDownload);
  std::string nom = it.Name;
  std::int64_t taille = 0;
  if (const exportation* e = exportationDe(type)) {
    if (!finitParSansCasse(nom, e->extension)) nom += e->extension;
  } else if (!raccourci) {
    taille = entierDecimal(it.Size);
  }
  j.debutObjet().cle("folder").booleen(type == kTypeDossier).cle("id").texte(id);
  if (!raccourci && !it.Md5Checksum.empty()) j.cle("md5Checksum").texte(it.Md5Checksum);
  j.cle("mimeType")
      .texte(type)
      .cle("modifiedTime")
      .texte(it.ModifiedTime)
      .cle("name")
      .texte(nom)
      .cle("size")
      .entier(taille);
  if (!refus.empty()) j.cle("unavailable").texte(refus);
  j.finObjet();
}

}  // namespace

Resultat<std::string> listerGoogle(Contexte& ctx, const accesGoogle& acces, std::string_view dossier) {
  const std::string id(dossier.empty() ? std::string_view(acces.dossier) : dossier);
  const std::string& base = ctx.valeurs.baseGoogle;

  fichierDrive racine;
  if (auto s = jsonGoogle(ctx, acces,
                          base + "/" + echapperSegment(id) + "?fields=id,name,parents&supportsAllDrives=true", racine);
      !s)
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
    for (const item& it : page.Files) ecrireItem(items, it);
    elements += page.Files.size();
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
  for (int essai = 0; essai < 2; ++essai) {
    const auto acces = direct(ctx);
    if (!acces) break;
    if (auto texte = listerGoogle(ctx, *acces, dossier)) return decodeur(*texte);
    // A grant still in place was not refused: the relay lists instead.
    if (ctx.etat.sous([](ChampsEtat& e) { return e.accesCourant; }) == acces) break;
  }
  return appelJSON(ctx, "GET", "/api/session?action=tb-list&folder=" + echapperRequete(dossier), nullptr, decodeur,
                   Authentification::avec, kListeMax);
}

}  // namespace ardev
