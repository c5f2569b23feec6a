// ardev's entry: builds the process's one context on the real platform and hands it to
// start-up. The context lives for the whole process; the process ends through `terminer`. The
// platform comes first: on Windows it fixes where DLLs may be loaded from before any is.

#include "app/demarrage.h"
#include "commun/etat.h"
#include "plateforme/http.h"
#include "plateforme/plateforme.h"

int main() {
  const auto plateforme = ardev::creerPlateforme();
  const auto http = ardev::creerClientHTTP();
  ardev::etatGlobal etat;
  ardev::Contexte ctx{*plateforme, *http, etat, {}};
  return ardev::lancer(ctx);
}
