// ardev-demo: the demo approval server and Drive stand-in, or the sample folder's generator.
// `ardev-demo --help` lists the options (demo/options.cpp). Serving, it prints its base URL as
// the first line of standard output, then serves until SIGINT or SIGTERM.

#include <pthread.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "demo/options.h"
#include "demo/serveur_demo.h"

int main(int argc, char** argv) {
  using namespace ardev::demo;
  const auto options = lireOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  if (options->mode == Options::Mode::aide) {
    std::cout << kUsage;
    return 0;
  }
  if (options->mode == Options::Mode::echantillon) {
    auto ecrit = ecrireEchantillon(options->dossier);
    if (!ecrit) {
      std::cerr << "ardev-demo : " << ecrit.error().texte() << "\n";
      return 1;
    }
    return 0;
  }

  // Blocked before any thread starts, so that every thread inherits the mask and the signals
  // reach the sigwait below, which then stops the server cleanly.
  sigset_t signaux;
  sigemptyset(&signaux);
  sigaddset(&signaux, SIGINT);
  sigaddset(&signaux, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signaux, nullptr);

  auto serveur = ServeurDemo::demarrer(options->dossier, options->port, options->reglages);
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
