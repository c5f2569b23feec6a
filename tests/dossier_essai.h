#pragma once
// For tests of the real platform of this build: a folder of its own below the system's
// temporary folder, made before each test and removed with everything in it afterwards, and
// direct reads and writes of its files that do not go through the platform.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "plateforme/chemins.h"
#include "plateforme/plateforme.h"

namespace ardev::test {

inline std::string hex(std::span<const unsigned char> octets) {
  static constexpr char kChiffres[] = "0123456789abcdef";
  std::string s;
  for (unsigned char o : octets) s += {kChiffres[o >> 4], kChiffres[o & 15]};
  return s;
}

class DossierEssai : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<unsigned char, 8> a;
    p->aleas(a);
    dossier = joindre(p->dossierTemp(), "ardev-essai-" + hex(a));
    ASSERT_TRUE(p->creerDossiers(dossier, dossier).has_value()) << dossier;
  }
  void TearDown() override {
    p->supprimerTout(dossier);
    EXPECT_FALSE(p->estDossier(dossier)) << "left behind: " << dossier;
  }

  std::string chemin(std::string_view nom) const { return joindre(dossier, nom); }

  static std::string lire(const std::string& c) {
    std::ifstream f(c, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  static void ecrire(const std::string& c, std::string_view octets) {
    std::ofstream f(c, std::ios::binary);
    f << octets;
  }

  std::unique_ptr<Plateforme> p = creerPlateforme();
  std::string dossier;
};

}  // namespace ardev::test
