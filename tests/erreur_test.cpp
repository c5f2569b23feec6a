#include "commun/erreur.h"

#include <gtest/gtest.h>

namespace ardev {
namespace {

TEST(Erreur, IdentiteSurvitEnveloppeEtCopie) {
  const Erreur session("session terminée");
  const Erreur copie = session;
  const Erreur enveloppe = Erreur::envelopper("fichier x : session terminée", copie);
  const Erreur deuxFois = Erreur::envelopper("tâche", enveloppe);
  EXPECT_TRUE(copie.est(session));
  EXPECT_TRUE(deuxFois.est(session));
  EXPECT_EQ(deuxFois.texte(), "tâche");
  EXPECT_FALSE(Erreur("session terminée").est(session)) << "same text is not the same error";
  EXPECT_FALSE(session.est(enveloppe)) << "a cause is not its wrapper";
}

}  // namespace
}  // namespace ardev
