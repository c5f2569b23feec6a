#pragma once
// The local API's common forms: what an action returns, and what an action is (it reads its
// parameters through `Parametres`, web/parametres.h). The front (web/front.cpp) turns a
// ReponseApi into the HTTP reply.

#include <functional>
#include <string>

#include "commun/etat.h"
#include "web/parametres.h"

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

using Action = std::function<ReponseApi(Contexte&, const Parametres&)>;

}  // namespace ardev::web
