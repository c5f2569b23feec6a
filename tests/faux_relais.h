#pragma once
// The approval server's relay and Google's ranges, scripted for the tests of the chunk readers
// (drive/morceaux) and of the copy of a whole file (copy/copie), on top of tests/faux_drive.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tests/faux_drive.h"

namespace ardev::test {

inline constexpr const char* kTypeFeuille = "application/vnd.google-apps.spreadsheet";

inline std::int64_t offsetDe(const RequeteHTTP& r) { return std::stoll(r.url.substr(r.url.find("&offset=") + 8)); }

// The approval server's relay for one file: `piece` bytes per reply from the offset asked,
// "X-File-Size" when `taille` is set; no direct access is granted.
struct FauxRelais {
  std::int64_t longueur = 0;
  std::int64_t piece = 3 * kMio;
  std::optional<std::string> taille;
  // Replies that come before the normal ones, in order.
  std::deque<Reponse> avant;
  int servis = 0;

  Reponse repondre(const RequeteHTTP& r) {
    if (estAction(r, "tb-token")) return reponse(200, R"({"accessToken":"","expiresIn":0})");
    if (!estAction(r, "tb-chunk")) return reponse(404);
    // A reader that keeps asking past the end would otherwise never return.
    if (++servis > 100) {
      ADD_FAILURE() << "too many pieces asked";
      return reponse(400, R"({"error":"trop de morceaux"})");
    }
    if (!avant.empty()) {
      auto rep = avant.front();
      avant.pop_front();
      return rep;
    }
    const std::int64_t debut = std::min(offsetDe(r), longueur);
    const std::int64_t n = std::min(piece, longueur - debut);
    EntetesHTTP entetes;
    if (taille) entetes.emplace_back("X-File-Size", *taille);
    return reponse(200, motif(debut, n), entetes);
  }
};

struct BancRelais : Banc {
  FauxRelais relais;
  Rythme rythme;
  explicit BancRelais(std::int64_t longueur, std::int64_t piece = 3 * kMio) {
    relais.longueur = longueur;
    relais.piece = piece;
    relais.taille = std::to_string(longueur);
    connecter(*this);
    http.script = [this](const RequeteHTTP& r) { return relais.repondre(r); };
  }
  std::vector<std::int64_t> offsetsDemandes() const {
    std::vector<std::int64_t> v;
    for (const auto& r : http.requetes())
      if (estAction(r, "tb-chunk")) v.push_back(offsetDe(r));
    return v;
  }
};

// The pauses in whole seconds: the random part added to each (under 1 s) taken out. A random
// part of 1 s or more shows as a pause one second longer than its rule's.
inline std::vector<Duree> sansHasard(const std::vector<Duree>& pauses) {
  std::vector<Duree> v;
  for (Duree d : pauses) v.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
  return v;
}

// Google's answer to a range: `octets` from the first byte asked, with their Content-Range
// ("*" for the total when `taille` is 0).
inline Reponse reponse206(const RequeteHTTP& r, std::string octets, std::int64_t taille) {
  const std::string plage = entete(r, "Range").value_or("bytes=0-");
  const std::int64_t premier = std::stoll(plage.substr(6));
  return reponse(206, octets,
                 {{"Content-Range", "bytes " + std::to_string(premier) + "-" +
                                        std::to_string(premier + static_cast<std::int64_t>(octets.size()) - 1) + "/" +
                                        (taille > 0 ? std::to_string(taille) : "*")}});
}

// Connected, with a valid Google grant "g1".
struct BancGoogle : Banc {
  Rythme rythme;
  BancGoogle() {
    connecter(*this);
    accorder(*this, "g1", std::chrono::seconds(3000));
  }
  std::vector<RequeteHTTP> versGoogle() const {
    std::vector<RequeteHTTP> v;
    for (const auto& r : http.requetes())
      if (test::versGoogle(r)) v.push_back(r);
    return v;
  }
};

}  // namespace ardev::test
