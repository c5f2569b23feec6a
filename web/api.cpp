#include "web/api.h"

#include <utility>

#include "json/ecrivain.h"

namespace ardev::web {

ReponseApi repondre(std::string json) { return {ReponseApi::Forme::json, std::move(json)}; }

ReponseApi ok() {
  json::Ecrivain j;
  j.debutObjet().cle("ok").booleen(true).finObjet();
  return repondre(j.resultat());
}

ReponseApi echec(std::string texte) { return {ReponseApi::Forme::erreur, std::move(texte)}; }

}  // namespace ardev::web
