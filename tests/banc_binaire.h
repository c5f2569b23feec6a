#pragma once
// The Linux program as a process against the demo server, driven through its local API as the
// page drives it: a served folder of the test's files, the demo server on it (scripted before
// the program starts, when the test wants), the program pointed at it for both the approval
// server and Google, and one local connection.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "demo/serveur_demo.h"
#include "plateforme/pourcent.h"
#include "tests/client_local.h"
#include "tests/programme_lance.h"

namespace ardev::test {

// The page's poll while the test waits on one action that may take long (a listing of a
// hundred pages under a sanitizer on a loaded machine): "etat" every 1.5 s on a connection of
// its own, as the page keeps asking it whatever else it waits for, from construction to the end
// of the scope. Without it the watchdog, which ends the program 45 s after the last poll, would
// end it under the action. Every poll must be answered 200.
class SondageEtat {
 public:
  explicit SondageEtat(ProgrammeLance& programme)
      : fil_([this, port = programme.port(), cible = programme.racine() + "api/etat"] { sonder(port, cible); }) {}
  ~SondageEtat() {
    {
      std::lock_guard verrou(mu_);
      fin_ = true;
    }
    reveil_.notify_all();
    fil_.join();
    EXPECT_EQ(echec_, "") << "the page's poll while the action ran";
  }
  SondageEtat(const SondageEtat&) = delete;
  SondageEtat& operator=(const SondageEtat&) = delete;

 private:
  void sonder(unsigned short port, const std::string& cible) {
    try {
      ConnexionLocale page(port);
      std::unique_lock verrou(mu_);
      while (!fin_) {
        verrou.unlock();
        const int statut = page.get(cible).result_int();
        verrou.lock();
        if (statut != 200) {
          echec_ = "\"etat\" answered " + std::to_string(statut);
          return;
        }
        reveil_.wait_for(verrou, std::chrono::milliseconds(1500), [&] { return fin_; });
      }
    } catch (const std::exception& e) {
      std::lock_guard verrou(mu_);
      echec_ = e.what();
    }
  }

  std::mutex mu_;  // guards fin_ and echec_
  std::condition_variable reveil_;
  bool fin_ = false;
  std::string echec_;
  std::thread fil_;  // last: it starts once the members above exist
};

class BancBinaire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modele = (fs::temp_directory_path() / "ardev-banc-binaire-XXXXXX").string();
    servi_ = ::mkdtemp(modele.data());
  }
  void TearDown() override {
    arreter();
    fs::remove_all(servi_);
  }

  // Ends the program and the demo server; the served folder stays for the next `demarrer`.
  void arreter() {
    connexion_.reset();
    programme_.reset();
    serveur_.reset();
  }

  // A file of the served folder, with its parent folders.
  void ecrire(const std::string& rel, const std::string& contenu) {
    fs::create_directories((servi_ / rel).parent_path());
    std::ofstream(servi_ / rel, std::ios::binary) << contenu;
  }

  // Starts the demo server on the served folder, hands it to `avant`, then starts the program.
  void demarrer(const demo::Reglages& reglages, const std::function<void(demo::ServeurDemo&)>& avant = {}) {
    auto s = demo::ServeurDemo::demarrer(servi_.string(), 0, reglages);
    ASSERT_TRUE(s) << s.error().texte();
    serveur_ = std::move(*s);
    if (avant) avant(*serveur_);
    programme_ = std::make_unique<ProgrammeLance>(std::vector<std::string>{}, nullptr,
                                                  ServeursProgramme{serveur_->url(), serveur_->urlGoogle()});
    ASSERT_FALSE(programme_->url().empty());
    connexion_ = std::make_unique<ConnexionLocale>(programme_->port());
  }

  // One action of the local API, its parameters escaped as the page escapes them.
  web::Reponse appel(const std::string& action, const std::map<std::string, std::string>& parametres = {}) {
    std::string cible = programme_->racine() + "api/" + action;
    char sep = '?';
    for (const auto& [nom, valeur] : parametres) {
      cible += sep + nom + "=" + echapperRequete(valeur);
      sep = '&';
    }
    return connexion_->get(cible);
  }
  // The same, for an action that must succeed: its JSON reply.
  nlohmann::json api(const std::string& action, const std::map<std::string, std::string>& parametres = {}) {
    const auto r = appel(action, parametres);
    EXPECT_EQ(r.result_int(), 200) << action << " " << r.body();
    return nlohmann::json::parse(r.body());
  }

  // "etat" until `condition` holds (at most 20 s of real time).
  nlohmann::json attendre(const std::function<bool(const nlohmann::json&)>& condition) {
    nlohmann::json e;
    for (int i = 0; i < 2000; ++i) {
      e = api("etat");
      if (condition(e)) return e;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "never reached: " << e.dump();
    return e;
  }
  // The task of this id once it has a final status.
  nlohmann::json finale(const std::string& id) {
    nlohmann::json t;
    attendre([&](const nlohmann::json& e) {
      if (!e["telechs"].is_array()) return false;
      for (const auto& x : e["telechs"])
        if (x["id"] == id && (x["status"] == "fini" || x["status"] == "erreur")) t = x;
      return !t.is_null();
    });
    return t;
  }

  fs::path servi_;
  std::unique_ptr<demo::ServeurDemo> serveur_;
  std::unique_ptr<ProgrammeLance> programme_;
  std::unique_ptr<ConnexionLocale> connexion_;
};

}  // namespace ardev::test
