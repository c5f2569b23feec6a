#pragma once
// Lenient JSON decoding of replies (approval server, Google). Unknown keys are ignored; a key
// matches a field when equal to the field's key or, failing that, equal without regard to ASCII
// case; a missing key leaves the field as it was (empty, zero, none). A value of the wrong JSON
// type (a text for a number, a fraction for an integer, ...) makes the decoding fail; null
// counts as missing.
//
// A record becomes decodable by declaring its fields:
//
//   struct demande {
//     std::string ID; std::int64_t Expires = 0;
//     void champsJSON(json::Champs& c) { c("id", ID); c("expiresInSeconds", Expires); }
//   };
//
// Field types: std::string, std::int64_t, bool, double, std::vector<T> of any of these or of
// records, and nested records. `Brut` is decoded from a whole body only.
//
// Error texts: "réponse illisible : JSON invalide" when the body is not JSON (an empty body
// included); "réponse illisible : type inattendu pour \"<key>\"" for a value of the wrong type
// (integers beyond 64 bits included), naming the innermost key.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commun/erreur.h"

namespace ardev::json {

// Holds a value's JSON text unchanged (surrounding white space excepted), after checking that
// it is well-formed JSON.
struct Brut {
  std::string texte;
};

class Champs;

namespace detail {
template <class T>
concept Enregistrement = requires(T& t, Champs& c) {
  t.champsJSON(c);
};
// `cle` names the value in error texts.
Statut lireValeur(const nlohmann::json& v, std::string& sortie, std::string_view cle);
Statut lireValeur(const nlohmann::json& v, std::int64_t& sortie, std::string_view cle);
Statut lireValeur(const nlohmann::json& v, bool& sortie, std::string_view cle);
Statut lireValeur(const nlohmann::json& v, double& sortie, std::string_view cle);
template <Enregistrement T>
Statut lireValeur(const nlohmann::json& v, T& sortie, std::string_view cle);
template <class T>
Statut lireValeur(const nlohmann::json& v, std::vector<T>& sortie, std::string_view cle);
// The member of `objet` that matches `cle` (exact, then ASCII case-insensitive), or null.
const nlohmann::json* chercher(const nlohmann::json& objet, std::string_view cle);
// "réponse illisible : type inattendu pour \"cle\"" (without the key when it is empty).
Erreur erreurType(std::string_view cle);
}  // namespace detail

// Hands each declared field its value from one JSON object.
class Champs {
 public:
  explicit Champs(const nlohmann::json& objet) : objet_(objet) {}

  template <class T>
  void operator()(std::string_view cle, T& champ) {
    if (!statut_) return;
    const nlohmann::json* v = detail::chercher(objet_, cle);
    if (v == nullptr || v->is_null()) return;
    if (auto s = detail::lireValeur(*v, champ, cle); !s) statut_ = s;
  }

  const Statut& statut() const { return statut_; }

 private:
  const nlohmann::json& objet_;
  Statut statut_;
};

namespace detail {
template <Enregistrement T>
Statut lireValeur(const nlohmann::json& v, T& sortie, std::string_view cle) {
  if (!v.is_object()) return echoue(erreurType(cle));
  Champs c(v);
  sortie.champsJSON(c);
  return c.statut();
}
template <class T>
Statut lireValeur(const nlohmann::json& v, std::vector<T>& sortie, std::string_view cle) {
  if (!v.is_array()) return echoue(erreurType(cle));
  sortie.clear();
  for (const auto& e : v) {
    T element{};
    if (!e.is_null())
      if (auto s = lireValeur(e, element, cle); !s) return s;
    sortie.push_back(std::move(element));
  }
  return {};
}
}  // namespace detail

// Parses `corps` and decodes it into `valeur`. The error texts are the decoder's.
Statut decoder(std::string_view corps, Brut& valeur);
template <class T>
Statut decoder(std::string_view corps, T& valeur);

namespace detail {
Resultat<nlohmann::json> analyser(std::string_view corps);
}

template <class T>
Statut decoder(std::string_view corps, T& valeur) {
  auto v = detail::analyser(corps);
  if (!v) return echoue(v.error());
  if (v->is_null()) return {};
  return detail::lireValeur(*v, valeur, "");
}

}  // namespace ardev::json
