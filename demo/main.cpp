// ardev-demo: the demo approval server and Drive stand-in, or the sample folder's generator.
//
//   ardev-demo [--dossier DIR] [--port N] [--auto-approbation] [--sans-acces-direct]
//              [--lien-avec-code] [--duree-demande S] [--duree-session S] [--duree-google S]
//              [--morceau OCTETS] [--page-max N]
//       Serves DIR (default: the current folder) on 127.0.0.1 and prints its base URL as the
//       first line of standard output, then serves until SIGINT or SIGTERM.
//   ardev-demo --echantillon DIR
//       Writes the sample shared folder into DIR (which must not exist yet).

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>

#include "demo/serveur_demo.h"

namespace {

constexpr const char* kUsage =
    "usage : ardev-demo [--dossier DIR] [--port N] [--auto-approbation] [--sans-acces-direct]\n"
    "                   [--lien-avec-code] [--duree-demande S] [--duree-session S] [--duree-google S]\n"
    "                   [--morceau OCTETS] [--page-max N]\n"
    "        ardev-demo --echantillon DIR\n";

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

int usage() {
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ardev::demo;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dossier = ".";
  long long port = 0;
  Reglages reglages;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool avecValeur = i + 1 < args.size();
    const auto valeur = [&](long long min, long long max) { return avecValeur ? nombre(args[++i], min, max) : std::nullopt; };
    if (a == "--echantillon" && avecValeur) {
      auto ecrit = ecrireEchantillon(args[++i]);
      if (!ecrit) {
        std::cerr << "ardev-demo : " << ecrit.error().texte() << "\n";
        return 1;
      }
      return 0;
    } else if (a == "--dossier" && avecValeur) {
      dossier = args[++i];
    } else if (a == "--port") {
      auto v = valeur(0, 65535);
      if (!v) return usage();
      port = *v;
    } else if (a == "--auto-approbation") {
      reglages.approbation = Approbation::automatique;
    } else if (a == "--sans-acces-direct") {
      reglages.accesDirect = AccesDirect::refuse;
    } else if (a == "--lien-avec-code") {
      reglages.lien = FormeLien::avecCode;
    } else if (a == "--duree-demande" || a == "--duree-session" || a == "--duree-google") {
      auto v = valeur(0, 1LL << 40);
      if (!v) return usage();
      (a == "--duree-demande"   ? reglages.dureeDemande
       : a == "--duree-session" ? reglages.dureeSession
                                : reglages.dureeGoogle) = std::chrono::seconds(*v);
    } else if (a == "--morceau" || a == "--page-max") {
      auto v = valeur(1, 1LL << 40);
      if (!v) return usage();
      (a == "--morceau" ? reglages.morceau : reglages.pageMax) = *v;
    } else {
      return usage();
    }
  }

  // Blocked before any thread starts, so that every thread inherits the mask and the signals
  // reach the sigwait below, which then stops the server cleanly.
  sigset_t signaux;
  sigemptyset(&signaux);
  sigaddset(&signaux, SIGINT);
  sigaddset(&signaux, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signaux, nullptr);

  auto serveur = ServeurDemo::demarrer(dossier, static_cast<unsigned short>(port), reglages);
  if (!serveur) {
    std::cerr << "ardev-demo : " << serveur.error().texte() << "\n";
    return 1;
  }
  std::cout << (*serveur)->url() << std::endl;
  std::cerr << "Téléphone d'Ardevin : " << (*serveur)->url() << "/telephone\n"
            << "Google Drive : " << (*serveur)->urlGoogle() << "\n";
  int recu = 0;
  sigwait(&signaux, &recu);
  return 0;
}
