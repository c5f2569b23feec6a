#include "plateforme/sans_nul.h"

#include <algorithm>
#include <utility>

#include "plateforme/chemins.h"

namespace ardev {

namespace {

bool porteNul(std::string_view texte) { return texte.find('\0') != std::string_view::npos; }

bool unPorteNul(const std::vector<std::string>& textes) { return std::ranges::any_of(textes, porteNul); }

std::unexpected<Erreur> refus() { return echoue(std::string(kNulRefuse)); }

std::unexpected<Erreur> refusFichier(std::string_view operation, std::string_view chemin) {
  return echoue(erreurFichier(operation, chemin, kNulRefuse));
}

}  // namespace

PlateformeSansNul::PlateformeSansNul(std::unique_ptr<Plateforme> systeme)
    : proprietaire_(std::move(systeme)), systeme_(*proprietaire_) {}

PlateformeSansNul::PlateformeSansNul(Plateforme& systeme) : systeme_(systeme) {}

std::optional<std::string> PlateformeSansNul::variable(std::string_view nom) {
  if (porteNul(nom)) return std::nullopt;
  return systeme_.variable(nom);
}

std::string PlateformeSansNul::dossierProfil() { return systeme_.dossierProfil(); }
std::string PlateformeSansNul::dossierTemp() { return systeme_.dossierTemp(); }
std::string PlateformeSansNul::dossierSysteme() { return systeme_.dossierSysteme(); }
std::optional<std::string> PlateformeSansNul::nomOrdinateur() { return systeme_.nomOrdinateur(); }
std::optional<std::string> PlateformeSansNul::cheminExecutable() { return systeme_.cheminExecutable(); }
std::vector<std::string> PlateformeSansNul::arguments() { return systeme_.arguments(); }

bool PlateformeSansNul::estDossier(const std::string& chemin) {
  return !porteNul(chemin) && systeme_.estDossier(chemin);
}

bool PlateformeSansNul::estFichier(const std::string& chemin) {
  return !porteNul(chemin) && systeme_.estFichier(chemin);
}

std::optional<std::int64_t> PlateformeSansNul::tailleFichier(const std::string& chemin) {
  if (porteNul(chemin)) return std::nullopt;
  return systeme_.tailleFichier(chemin);
}

Statut PlateformeSansNul::creerDossiers(const std::string& chemin, const std::string& racine) {
  if (porteNul(chemin) || porteNul(racine)) return refusFichier("création du dossier", chemin);
  return systeme_.creerDossiers(chemin, racine);
}

Resultat<std::unique_ptr<Fichier>> PlateformeSansNul::creerFichier(const std::string& chemin) {
  if (porteNul(chemin)) return refusFichier("ouverture de", chemin);
  return systeme_.creerFichier(chemin);
}

Resultat<std::string> PlateformeSansNul::cheminReel(const std::string& chemin) {
  if (porteNul(chemin)) return refus();
  return systeme_.cheminReel(chemin);
}

Statut PlateformeSansNul::supprimerFichier(const std::string& chemin) {
  if (porteNul(chemin)) return refusFichier("suppression de", chemin);
  return systeme_.supprimerFichier(chemin);
}

Statut PlateformeSansNul::renommer(const std::string& de, const std::string& vers) {
  if (porteNul(de) || porteNul(vers)) return refusFichier("renommage de", de + " en " + vers);
  return systeme_.renommer(de, vers);
}

void PlateformeSansNul::supprimerTout(const std::string& chemin) {
  if (!porteNul(chemin)) systeme_.supprimerTout(chemin);
}

Statut PlateformeSansNul::supprimerDans(const std::string& racine, const std::string& rel) {
  if (porteNul(racine) || porteNul(rel))
    return refusFichier("suppression de", rel.empty() ? racine : joindre(racine, rel));
  return systeme_.supprimerDans(racine, rel);
}

Statut PlateformeSansNul::demarrer(const std::string& programme, const std::vector<std::string>& args) {
  if (porteNul(programme) || unPorteNul(args)) return refus();
  return systeme_.demarrer(programme, args);
}

Resultat<SortieProcessus> PlateformeSansNul::executer(const std::string& programme,
                                                      const std::vector<std::string>& args) {
  if (porteNul(programme) || unPorteNul(args)) return refus();
  return systeme_.executer(programme, args);
}

Statut PlateformeSansNul::ouvrir(const std::string& chemin) {
  if (porteNul(chemin)) return refus();
  return systeme_.ouvrir(chemin);
}

bool PlateformeSansNul::enAdmin(const std::vector<std::string>& args, Duree attente) {
  return !unPorteNul(args) && systeme_.enAdmin(args, attente);
}

void PlateformeSansNul::alerte(const std::string& message) {
  std::string lisible;
  lisible.reserve(message.size());
  for (const char c : message) {
    if (c == '\0')
      lisible += "\xEF\xBF\xBD";  // U+FFFD
    else
      lisible += c;
  }
  systeme_.alerte(lisible);
}

std::uint32_t PlateformeSansNul::lecteursLogiques() { return systeme_.lecteursLogiques(); }

Statut PlateformeSansNul::definir(const std::string& lettre, const std::string& cible) {
  if (porteNul(lettre) || porteNul(cible)) return refus();
  return systeme_.definir(lettre, cible);
}

void PlateformeSansNul::retirer(const std::string& lettre, const std::string& cible) {
  if (!porteNul(lettre) && !porteNul(cible)) systeme_.retirer(lettre, cible);
}

void PlateformeSansNul::signalerExplorateur(const std::string& lettre, bool ajoute) {
  if (!porteNul(lettre)) systeme_.signalerExplorateur(lettre, ajoute);
}

void PlateformeSansNul::aleas(std::span<unsigned char> octets) { systeme_.aleas(octets); }
Instant PlateformeSansNul::maintenant() { return systeme_.maintenant(); }
void PlateformeSansNul::dormir(Duree duree) { systeme_.dormir(duree); }
void PlateformeSansNul::terminer(int statut) { systeme_.terminer(statut); }

}  // namespace ardev
