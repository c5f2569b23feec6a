#pragma once
// A test fixture that serves a temporary folder through the demo approval server and talks to
// it over real loopback HTTP (the platform's client), with the fake platform for time and a
// context whose server and Google bases point at the demo.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "demo/serveur_demo.h"
#include "json/lecteur.h"
#include "plateforme/http.h"
#include "session/appel.h"
#include "session/demande.h"
#include "tests/faux.h"

namespace ardev::test {

class BancDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    racine_ =
        std::filesystem::temp_directory_path() / ("ardev-demo-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(racine_);
  }
  void TearDown() override {
    serveur_.reset();
    std::filesystem::remove_all(racine_);
  }

  // Starts the server on the folder as it is now, and the context pointed at it.
  void demarrerServeur(const demo::Reglages& reglages = {}, demo::Horloge horloge = {}) {
    auto s = demo::ServeurDemo::demarrer(racine_.string(), 0, reglages, std::move(horloge));
    ASSERT_TRUE(s) << s.error().texte();
    serveur_ = std::move(*s);
    ctx_ = std::make_unique<Contexte>(Contexte{
        plateforme_, *http_, etat_,
        Valeurs{serveur_->urlGoogle(), serveur_->url(), "PC-TEST", "/profil/Desktop/DEPANNAGE", std::string(32, 'a')}});
  }

  // An approved session, as the approval loop would store it (the server approving at once);
  // the journal is emptied afterwards.
  void ouvrirSession() {
    serveur_->approuverProchaine();
    const CorpsJSON creation{{"computer", "PC-TEST"}};
    demande d;
    ASSERT_TRUE(appelJSON(*ctx_, "POST", "/api/session?action=tb-create", &creation, d, Authentification::sans));
    const CorpsJSON sonde{{"id", d.ID}, {"secret", d.Secret}};
    struct {
      std::string Etat, Token;
      std::int64_t ExpiresAt = 0;
      void champsJSON(json::Champs& c) {
        c("etat", Etat);
        c("token", Token);
        c("expiresAt", ExpiresAt);
      }
    } p;
    ASSERT_TRUE(appelJSON(*ctx_, "POST", "/api/session?action=tb-poll", &sonde, p, Authentification::sans));
    ASSERT_EQ(p.Etat, "approuve");
    etat_.sous([&](ChampsEtat& e) {
      e.jetonSession = p.Token;
      e.expiresAt = p.ExpiresAt;
    });
    serveur_->viderJournal();
  }

  // The routes of the requests the server received, oldest first.
  std::vector<std::string> routes() const {
    std::vector<std::string> v;
    for (const auto& r : serveur_->journal()) v.push_back(r.route);
    return v;
  }

  std::filesystem::path racine_;
  FaussePlateforme plateforme_;
  std::unique_ptr<ClientHTTP> http_ = creerClientHTTP(std::chrono::seconds(5));
  etatGlobal etat_;
  std::unique_ptr<demo::ServeurDemo> serveur_;
  std::unique_ptr<Contexte> ctx_;
};

}  // namespace ardev::test
