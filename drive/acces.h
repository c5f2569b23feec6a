#pragma once
// One Google access grant. Complete when it is published in `ChampsEtat::accesCourant` and
// never changed afterwards: a renewal publishes a new record.

#include <string>

#include "commun/temps.h"

namespace ardev {

struct accesGoogle {
  std::string jeton;    // the Google access token, sent only to Google
  Instant expire;       // stored time + announced lifetime - 60 s
  std::string dossier;  // Drive id of the shared folder, root of every listing
};

}  // namespace ardev
