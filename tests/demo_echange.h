#pragma once
// Tests of the demo server spoken to over real loopback HTTP: one raw exchange per request, read
// to the close so that a body cut short shows as it arrived, and a fixture serving a temporary
// folder with a clock of the test's own.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <utility>  // before asio: Boost 1.74 needs it under C++23 with GCC 12
#include <vector>

#include "commun/texte.h"
#include "demo/serveur_demo.h"
#include "web/http_beast.h"

namespace ardev::demo::test {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

struct Echange {
  int statut = 0;                              // 0: no reply at all
  std::map<std::string, std::string> entetes;  // names in lowercase
  std::string corps;
  bool complet = true;         // false when the connection closed before the announced length
  bool reinitialisee = false;  // the connection ended with a reset rather than a close

  std::string entete(const std::string& nom) const {
    auto it = entetes.find(nom);
    return it == entetes.end() ? std::string() : it->second;
  }
  json objet() const { return json::parse(corps); }
};

using Entetes = std::vector<std::pair<std::string, std::string>>;

// One request on a fresh loopback connection that the server closes after its reply, read raw
// to the close, so that a body cut short shows as it arrived.
inline Echange echanger(unsigned short port, http::verb methode, const std::string& cible,
                        const std::string& corps = "", const Entetes& entetes = {}) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  boost::system::error_code ec;
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  Echange e;
  if (ec) return e;
  http::request<http::string_body> r{methode, cible, 11};
  r.set(http::field::host, "127.0.0.1");
  r.set(http::field::connection, "close");
  for (const auto& [nom, valeur] : entetes) r.set(nom, valeur);
  if (methode == http::verb::post) r.body() = corps;
  r.prepare_payload();
  http::write(sock, r, ec);
  if (ec) return e;
  std::string brut;
  boost::asio::read(sock, boost::asio::dynamic_buffer(brut), ec);
  e.reinitialisee = ec == boost::asio::error::connection_reset;
  const auto finTete = brut.find("\r\n\r\n");
  if (finTete == std::string::npos || !brut.starts_with("HTTP/1.1 ")) return e;
  e.statut = std::stoi(brut.substr(9, 3));
  for (std::size_t p = brut.find("\r\n") + 2; p < finTete;) {
    const auto fin = brut.find("\r\n", p);
    const std::string ligne = brut.substr(p, fin - p);
    e.entetes[minuscules(ligne.substr(0, ligne.find(':')))] = ligne.substr(ligne.find(':') + 2);
    p = fin + 2;
  }
  e.corps = brut.substr(finTete + 4);
  e.complet = e.entete("content-length").empty() || std::stoul(e.entete("content-length")) == e.corps.size();
  return e;
}

// Percent-escapes every byte but letters and digits; spaces as "+", as forms and queries do.
inline std::string echapper(std::string_view s) {
  std::string r;
  for (unsigned char c : s) {
    if (std::isalnum(c))
      r += static_cast<char>(c);
    else if (c == ' ')
      r += '+';
    else {
      char t[4];
      std::snprintf(t, sizeof t, "%%%02X", c);
      r += t;
    }
  }
  return r;
}

// The demo server on a fresh folder of the test's and on a clock that the test moves, with a
// client's exchanges with it over loopback HTTP.
class DemoEchanges : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    racine_ = fs::temp_directory_path() / ("ardev-demo-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(racine_);
    demarrer({});
  }
  void TearDown() override {
    serveur_.reset();
    fs::remove_all(racine_);
  }

  void demarrer(Reglages r) {
    serveur_.reset();
    auto s = ServeurDemo::demarrer(racine_.string(), 0, r, [this] {
      std::lock_guard v(mu_);
      return maintenant_;
    });
    ASSERT_TRUE(s) << s.error().texte();
    serveur_ = std::move(*s);
    port_ = serveur_->port();
    ASSERT_EQ(serveur_->url(), "http://127.0.0.1:" + std::to_string(port_));
  }

  void avancer(std::chrono::seconds d) {
    std::lock_guard v(mu_);
    maintenant_ = maintenant_.plus(d);
  }
  std::int64_t murMs() {
    std::lock_guard v(mu_);
    return maintenant_.murMs;
  }

  void ecrire(const std::string& relatif, std::string_view contenu = "") {
    const fs::path p = racine_ / relatif;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
  }
  void dossier(const std::string& relatif) { fs::create_directories(racine_ / relatif); }

  Echange get(const std::string& cible, const Entetes& entetes = {}) {
    return echanger(port_, http::verb::get, cible, "", entetes);
  }
  Echange post(const std::string& cible, const std::string& corps, const Entetes& entetes = {}) {
    return echanger(port_, http::verb::post, cible, corps, entetes);
  }
  Echange action(const std::string& nom, const json& corps) {
    return post("/api/session?action=" + nom, corps.dump(), {{"Content-Type", "application/json"}});
  }

  json creer(const std::string& ordinateur = "PC-ATELIER") {
    Echange e = action("tb-create", {{"computer", ordinateur}});
    EXPECT_EQ(e.statut, 200) << e.corps;
    return e.objet();
  }
  json sonder(const json& d) { return action("tb-poll", {{"id", d["id"]}, {"secret", d["secret"]}}).objet(); }

  // An approved session's bearer header.
  Entetes session() {
    const json d = creer();
    EXPECT_TRUE(serveur_->approuver(d["id"].get<std::string>()));
    return {{"Authorization", "Bearer " + sonder(d)["token"].get<std::string>()}};
  }
  Entetes google() {
    const json t = get("/api/session?action=tb-token", session()).objet();
    return {{"Authorization", "Bearer " + t["accessToken"].get<std::string>()}};
  }

  fs::path racine_;
  std::unique_ptr<ServeurDemo> serveur_;
  unsigned short port_ = 0;
  std::mutex mu_;
  Instant maintenant_{std::chrono::hours(1000), 1798675200000};
};

}  // namespace ardev::demo::test
