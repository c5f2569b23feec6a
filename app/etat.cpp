#include "app/etat.h"

#include "json/ecrivain.h"

namespace ardev {

void ecrireTache(json::Ecrivain& j, const tache& t) {
  j.debutObjet();
  j.cle("id").texte(t.ID);
  j.cle("name").texte(t.Name);
  j.cle("path").texte(t.Path);
  j.cle("dossier").booleen(t.Dossier);
  j.cle("done").entier(t.Done);
  j.cle("size").entier(t.Size);
  j.cle("files").entier(t.Files);
  j.cle("filesDone").entier(t.FilesDone);
  j.cle("status").texte(t.Status);
  if (!t.Error.empty()) j.cle("error").texte(t.Error);
  j.cle("ratio").reel(t.Ratio);
  j.cle("speed").reel(t.Speed);
  if (!t.Lecteur.empty()) j.cle("lecteur").texte(t.Lecteur);
  j.finObjet();
}

}  // namespace ardev
