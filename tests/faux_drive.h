#pragma once
// Small helpers for the Drive-access tests, on top of `Banc` (tests/faux.h): scripted replies,
// a connected session, a Google grant already held, and recognisable file contents.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "drive/acces.h"
#include "tests/faux.h"

namespace ardev::test {

using Reponse = std::expected<ReponseHTTP, ErreurHTTP>;

inline Reponse reponse(int statut, std::string corps = "", EntetesHTTP entetes = {}) {
  return ReponseHTTP{statut, std::move(entetes), std::move(corps), true};
}
inline Reponse sansReponse() { return std::unexpected(ErreurHTTP{EchecHTTP::pasDeReponse, "refusée"}); }
inline Reponse corpsCoupe(int statut, std::string debut) { return ReponseHTTP{statut, {}, std::move(debut), false}; }

inline void connecter(Banc& b, std::string jeton = "jeton-session") {
  b.etat.sous([&](ChampsEtat& e) {
    e.jetonSession = std::move(jeton);
    e.expiresAt = 1798678800000;
  });
}

// Stores a grant in `accesCourant` with `reste` left before its `expire`.
inline std::shared_ptr<const accesGoogle> accorder(Banc& b, std::string jeton, Duree reste,
                                                   std::string dossier = "racine") {
  auto a = std::make_shared<const accesGoogle>(
      accesGoogle{std::move(jeton), b.plateforme.maintenant().plus(reste), std::move(dossier)});
  b.etat.sous([&](ChampsEtat& e) { e.accesCourant = a; });
  return a;
}

inline std::shared_ptr<const accesGoogle> accesCourant(Banc& b) {
  return b.etat.sous([](ChampsEtat& e) { return e.accesCourant; });
}

// True for a request of this approval-server action at the bench's server.
inline bool estAction(const RequeteHTTP& r, std::string_view action) {
  const std::string debut = "https://serveur.test/api/session?action=" + std::string(action);
  return r.url.starts_with(debut) && (r.url.size() == debut.size() || r.url[debut.size()] == '&');
}
inline bool versGoogle(const RequeteHTTP& r) { return r.url.starts_with("https://google.test/drive/v3/files"); }

inline std::optional<std::string> entete(const RequeteHTTP& r, std::string_view nom) {
  for (const auto& [n, v] : r.entetes)
    if (n == nom) return v;
  return std::nullopt;
}

inline std::size_t compter(const Banc& b, std::string_view action) {
  const auto rs = b.http.requetes();
  return static_cast<std::size_t>(
      std::count_if(rs.begin(), rs.end(), [&](const RequeteHTTP& r) { return estAction(r, action); }));
}

// The bytes of a test file at [debut, debut + n): each byte depends on its offset, so a piece
// taken from the wrong place shows.
inline std::string motif(std::int64_t debut, std::int64_t n) {
  std::string s(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), '\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char>(
        ((debut + static_cast<std::int64_t>(i)) * 7 + (debut + static_cast<std::int64_t>(i)) / 251) % 251);
  return s;
}

inline constexpr std::int64_t kMio = 1 << 20;

}  // namespace ardev::test
