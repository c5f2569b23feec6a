// The relay side of the demo server: tb-token, tb-list and tb-chunk, behind a session token.

#include <algorithm>

#include "commun/texte.h"
#include "demo/interne.h"

namespace ardev::demo {

namespace {

// What a tree without end makes up (Panne::arbreSansFin): below a real folder's id, whose
// digits hold no "-", the folder n levels down is "<id>-<n>".
constexpr char kMarqueInventee = '-';

void itemInvente(json::Ecrivain& j, bool dossier, const std::string& id, const std::string& nom) {
  j.debutObjet().cle("folder").booleen(dossier).cle("id").texte(id);
  j.cle("mimeType").texte(dossier ? kTypeDossier : std::string_view("text/plain"));
  j.cle("modifiedTime").texte("2024-01-01T00:00:00.000Z").cle("name").texte(nom).cle("size").entier(dossier ? 0 : 1);
  j.finObjet();
}

// The listing of a made-up folder: its file, then the folder of the next level.
Reponse listeInventee(const std::string& id) {
  const auto marque = id.rfind(kMarqueInventee);
  const auto niveau = lireDecimal<std::int64_t>(std::string_view(id).substr(marque + 1));
  if (!niveau || *niveau < 1) return erreurJSON(404, "dossier introuvable");
  const std::string reel = id.substr(0, marque);
  const auto aNiveau = [&](std::int64_t n) { return reel + kMarqueInventee + std::to_string(n); };
  json::Ecrivain j;
  j.debutObjet().cle("folder").debutObjet().cle("id").texte(id).cle("name").texte("niveau " + std::to_string(*niveau));
  j.cle("parentId").texte(*niveau == 1 ? reel : aNiveau(*niveau - 1)).finObjet();
  j.cle("items").debutListe();
  itemInvente(j, true, aNiveau(*niveau + 1), "niveau " + std::to_string(*niveau + 1));
  itemInvente(j, false, id + kMarqueInventee + "f", "fichier " + std::to_string(*niveau) + ".txt");
  j.finListe().finObjet();
  return reponseJSON(j);
}

}  // namespace

bool ServeurDemo::Interne::sessionValide(std::string_view jeton) {
  if (jeton.empty()) return false;
  const Instant maintenant = horloge();
  std::lock_guard verrou(mu);
  auto it = sessions.find(jeton);
  return it != sessions.end() && it->second > maintenant.murMs;
}

Reponse ServeurDemo::Interne::jetonGoogle() {
  const Instant maintenant = horloge();
  std::string jeton;
  std::int64_t duree = 0;
  {
    std::lock_guard verrou(mu);
    if (reglages.accesDirect == AccesDirect::accorde) {
      jeton = reglages.marqueGoogle + aleatoireHex(24);
      duree = reglages.dureeGoogle.count();
      jetonsGoogle[jeton] = maintenant.plus(reglages.dureeGoogle);
    }
  }
  json::Ecrivain j;
  j.debutObjet().cle("accessToken").texte(jeton).cle("expiresIn").entier(duree);
  j.cle("folderId").texte(Arbre::idDe("")).finObjet();
  return reponseJSON(j);
}

Reponse ServeurDemo::Interne::listeRelais(const std::string& idDossier, const Panne& panne) {
  const bool sansFin = panne.effet == Panne::Effet::arbreSansFin;
  if (sansFin && idDossier.find(kMarqueInventee) != std::string::npos) return listeInventee(idDossier);
  auto dossier = arbre.trouver(idDossier.empty() ? Arbre::idDe("") : idDossier);
  if (!dossier) return erreurJSON(404, "dossier introuvable");
  if (!dossier->dossier) return erreurJSON(400, "ce n'est pas un dossier");
  auto enfants = arbre.enfants(*dossier);
  if (!enfants) return erreurJSON(500, enfants.error().texte());
  renommer(*enfants, panne);
  json::Ecrivain j;
  j.debutObjet().cle("folder").debutObjet().cle("id").texte(dossier->id).cle("name").texte(dossier->nom);
  j.cle("parentId");
  if (dossier->relatif.empty())
    j.nul();
  else
    j.texte(dossier->idParent);
  j.finObjet().cle("items").debutListe();
  if (sansFin) itemInvente(j, true, dossier->id + kMarqueInventee + "1", "niveau 1");
  for (const auto& e : *enfants) {
    // The relay lists what a direct listing shows: trashed items, forms, shortcuts and other
    // types without export are left out, exported documents carry their export's extension
    // and size 0.
    if (e.corbeille || (e.google != nullptr && e.google->mimeExport.empty())) continue;
    j.debutObjet().cle("folder").booleen(e.dossier).cle("id").texte(e.id).cle("mimeType").texte(e.mime);
    j.cle("modifiedTime").texte(e.modifie);
    j.cle("name").texte(e.google ? e.nom + std::string(e.google->extensionExport) : e.nom);
    j.cle("size").entier(e.dossier || e.google ? 0 : e.taille).finObjet();
  }
  j.finListe().finObjet();
  return reponseJSON(j);
}

web::Envoi ServeurDemo::Interne::morceauRelais(const std::string& idFichier, const std::string& texteDecalage) {
  const auto decalage = lireDecimal<std::int64_t>(texteDecalage);
  if (!decalage) return erreurJSON(400, "position invalide");
  auto fichier = arbre.trouver(idFichier);
  if (!fichier) return erreurJSON(404, "fichier introuvable");
  if (fichier->dossier) return erreurJSON(400, "ce n'est pas un fichier");
  // What Drive refuses the relay refuses too: it reads the same shared folder.
  if (!fichier->telechargeable) return erreurJSON(403, "téléchargement interdit par le propriétaire");
  std::int64_t longueur;
  {
    std::lock_guard verrou(mu);
    longueur = reglages.morceau;
  }
  // A stand-in is relayed as its export, made in memory; any other file is sent from the disk.
  if (fichier->google != nullptr) {
    if (fichier->google->mimeExport.empty()) return erreurJSON(400, "document non exportable");
    if (fichier->taille > kExportMax) return erreurJSON(403, "document trop grand pour l'export");
    auto document = arbre.exporter(*fichier, fichier->google->mimeExport);
    if (!document) return erreurJSON(400, document.error().texte());
    const auto total = document->size();
    const auto debut = static_cast<std::size_t>(std::min<std::int64_t>(*decalage, static_cast<std::int64_t>(total)));
    Reponse r = reponse(200, "application/octet-stream", document->substr(debut, static_cast<std::size_t>(longueur)));
    r.set("X-File-Size", std::to_string(total));
    return r;
  }
  auto ouvert = arbre.ouvrir(*fichier);
  if (!ouvert) return erreurJSON(500, ouvert.error().texte());
  const std::int64_t total = ouvert->taille();
  const std::int64_t debut = std::min(*decalage, total);
  web::Envoi e =
      envoiFichier(200, "application/octet-stream", std::move(*ouvert), debut, std::min(longueur, total - debut));
  e.reponse.set("X-File-Size", std::to_string(total));
  return e;
}

}  // namespace ardev::demo
