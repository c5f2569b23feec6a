#include "demo/options.h"

#include <exception>

namespace ardev::demo {

const char* const kUsage =
    "usage : ardev-demo [--dossier DIR] [--port N] [--auto-approbation] [--sans-acces-direct]\n"
    "                   [--lien-avec-code] [--duree-demande S] [--duree-session S] [--duree-google S]\n"
    "                   [--morceau OCTETS] [--page-max N] [--delai MS]\n"
    "        ardev-demo --echantillon DIR\n"
    "        ardev-demo --help\n"
    "\n"
    "  --dossier DIR        le dossier servi comme dossier partagé (par défaut : le dossier courant)\n"
    "  --port N             le port sur 127.0.0.1 (par défaut 0 : choisi par le système)\n"
    "  --auto-approbation   toute demande d'accès approuvée aussitôt\n"
    "  --sans-acces-direct  tb-token ne donne aucun jeton Google : tout passe par le relais\n"
    "  --lien-avec-code     le lien d'approbation porte aussi le code\n"
    "  --duree-demande S    durée d'une demande d'accès, en secondes (300)\n"
    "  --duree-session S    durée d'un jeton de session, en secondes (3600)\n"
    "  --duree-google S     durée d'un jeton Google, en secondes (3600)\n"
    "  --morceau OCTETS     octets par morceau du relais (3145728)\n"
    "  --page-max N         entrées au plus par page de liste Drive (1000)\n"
    "  --delai MS           attente avant la réponse de chaque requête hors /demo/, en millisecondes (0)\n"
    "  --echantillon DIR    écrit le dossier partagé d'exemple dans DIR, qui ne doit pas exister\n";

namespace {

std::optional<long long> nombre(const std::string& texte, long long min, long long max) {
  try {
    std::size_t fin = 0;
    const long long v = std::stoll(texte, &fin);
    if (fin != texte.size() || v < min || v > max) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Options> lireOptions(const std::vector<std::string>& args) {
  Options o;
  Reglages& r = o.reglages;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool avecValeur = i + 1 < args.size();
    const auto valeur = [&](long long min, long long max) {
      return avecValeur ? nombre(args[++i], min, max) : std::nullopt;
    };
    if (a == "--help") {
      o.mode = Options::Mode::aide;
      return o;
    } else if (a == "--echantillon" && avecValeur) {
      o.mode = Options::Mode::echantillon;
      o.dossier = args[++i];
      return o;
    } else if (a == "--dossier" && avecValeur) {
      o.dossier = args[++i];
    } else if (a == "--port") {
      auto v = valeur(0, 65535);
      if (!v) return std::nullopt;
      o.port = static_cast<unsigned short>(*v);
    } else if (a == "--auto-approbation") {
      r.approbation = Approbation::automatique;
    } else if (a == "--sans-acces-direct") {
      r.accesDirect = AccesDirect::refuse;
    } else if (a == "--lien-avec-code") {
      r.lien = FormeLien::avecCode;
    } else if (a == "--duree-demande" || a == "--duree-session" || a == "--duree-google") {
      auto v = valeur(0, 1LL << 40);
      if (!v) return std::nullopt;
      (a == "--duree-demande"   ? r.dureeDemande
       : a == "--duree-session" ? r.dureeSession
                                : r.dureeGoogle) = std::chrono::seconds(*v);
    } else if (a == "--delai") {
      auto v = valeur(0, 1LL << 40);
      if (!v) return std::nullopt;
      r.delai = std::chrono::milliseconds(*v);
    } else if (a == "--morceau" || a == "--page-max") {
      auto v = valeur(1, 1LL << 40);
      if (!v) return std::nullopt;
      (a == "--morceau" ? r.morceau : r.pageMax) = *v;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace ardev::demo
