#pragma once
// The local API's common forms: what an action returns, and how it reads its parameters.
// The front (web/front.cpp) turns a ReponseApi into the HTTP reply.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/etat.h"

namespace ardev::web {

struct ReponseApi {
  enum class Forme {
    json,    // 200, application/json, no-store; a line feed is added after the text
    erreur,  // 400, {"error": texte}, a line feed after it
    liste,   // 200, Content-Type application/json only; the text as it is, no line feed
  };
  Forme forme = Forme::json;
  std::string texte;  // the JSON text (json, liste) or the error's text (erreur)
};

// A JSON reply of an already encoded value (`repondre`).
ReponseApi repondre(std::string json);
// The acknowledgement {"ok":true}.
ReponseApi ok();
// The JSON error with this text (`echec`).
ReponseApi echec(std::string texte);

// Query parameters decoded as an HTML form encodes them ("+" is a space, percent escapes
// decoded, a pair that cannot be decoded is ignored). The first value of a name counts; a
// missing name reads as an empty text.
class Parametres {
 public:
  explicit Parametres(std::string_view requete);  // the query, without its "?"
  std::string operator[](std::string_view nom) const;

 private:
  std::vector<std::pair<std::string, std::string>> paires_;
};

using Action = std::function<ReponseApi(Contexte&, const Parametres&)>;

}  // namespace ardev::web
