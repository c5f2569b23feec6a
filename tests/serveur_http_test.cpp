// The loopback HTTP server sends a streamed body as it sends one held in memory: announced by
// its size, followed on the same connection by the next reply, cut short when asked; a stream
// that fails ends its connection and no other.

#include "web/serveur_http.h"

#include <string>

#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "tests/client_local.h"

namespace ardev {
namespace {

namespace http = boost::beast::http;

// Byte i of every test body, so that a byte misplaced or lost shows.
char octet(std::uint64_t i) { return static_cast<char>('a' + i * 7 % 26); }

std::string motif(std::uint64_t n) {
  std::string s(n, '\0');
  for (std::uint64_t i = 0; i < n; ++i) s[i] = octet(i);
  return s;
}

// A body of `taille` bytes of the pattern, written in pieces; with `panne`, it fails after
// writing `panne` bytes.
class FluxMotif : public web::CorpsFlux {
 public:
  explicit FluxMotif(std::uint64_t taille, std::uint64_t panne = UINT64_MAX) : taille_(taille), panne_(panne) {}
  std::uint64_t taille() const override { return taille_; }
  bool envoyer(boost::asio::ip::tcp::socket& connexion, std::uint64_t n) override {
    const std::string tout = motif(std::min(n, panne_));
    for (std::size_t p = 0; p < tout.size(); p += 65536) {
      boost::system::error_code ec;
      boost::asio::write(connexion, boost::asio::buffer(tout.data() + p, std::min<std::size_t>(65536, tout.size() - p)),
                         ec);
      if (ec) return false;
    }
    return n <= panne_;
  }

 private:
  std::uint64_t taille_, panne_;
};

web::Envoi repondre(const web::Requete& r) {
  const std::string cible(r.target());
  web::Reponse tete{http::status::ok, 11};
  tete.set(http::field::content_type, "application/octet-stream");
  if (cible == "/flux") return web::Envoi(std::move(tete), std::make_unique<FluxMotif>(300000));
  if (cible == "/vide") return web::Envoi(std::move(tete), std::make_unique<FluxMotif>(0));
  if (cible == "/coupe") {
    tete.set(web::kEnteteCoupure, "1000");
    return web::Envoi(std::move(tete), std::make_unique<FluxMotif>(300000));
  }
  if (cible == "/panne") return web::Envoi(std::move(tete), std::make_unique<FluxMotif>(300000, 5000));
  tete.body() = "en mémoire " + cible;
  tete.prepare_payload();
  return tete;
}

struct ServeurHTTP : ::testing::Test {
  web::ServeurEnFond serveur{web::Ecouteur::ouvrir("127.0.0.1", 0).value(), repondre};
  unsigned short port() const { return serveur.ecouteur().port(); }
};

TEST_F(ServeurHTTP, CorpsEnFluxAnnonceParSaTaillePuisLaConnexionContinue) {
  test::ConnexionLocale c(port());
  struct Cas {
    const char* cible;
    std::string corps;
  };
  const Cas cas[] = {
      {"/flux", motif(300000)},
      {"/autre", "en mémoire /autre"},
      {"/vide", ""},
      {"/flux", motif(300000)},
  };
  for (const auto& k : cas) {
    const web::Reponse r = c.get(k.cible);
    EXPECT_EQ(r.result_int(), 200) << k.cible;
    EXPECT_EQ(test::entete(r, "Content-Length"), std::to_string(k.corps.size())) << k.cible;
    EXPECT_TRUE(r.body() == k.corps) << k.cible << ": " << r.body().size() << " bytes";
  }
  // HEAD gets the same head without a body, on the same connection.
  const web::Reponse tete = c.demander(http::verb::head, "/flux");
  EXPECT_EQ(test::entete(tete, "Content-Length"), "300000");
  EXPECT_EQ(c.get("/fin").body(), "en mémoire /fin");
}

TEST_F(ServeurHTTP, FluxCoupeALaDemandeOuEnPanneFermeLaConnexionSeulement) {
  struct Cas {
    const char* cible;
    std::size_t recus;
  };
  for (const Cas& k : {Cas{"/coupe", 1000}, Cas{"/panne", 5000}}) {
    test::ConnexionLocale c(port());
    c.ecrireBrut(std::string("GET ") + k.cible + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Returns only once the server has closed the connection, the body left short.
    const std::string brut = c.lireJusquaFermeture();
    const auto finTete = brut.find("\r\n\r\n");
    ASSERT_NE(finTete, std::string::npos) << k.cible;
    const std::string tete = brut.substr(0, finTete);
    EXPECT_NE(tete.find("Content-Length: 300000"), std::string::npos) << tete;
    EXPECT_EQ(tete.find(web::kEnteteCoupure), std::string::npos) << "the server's own header stays inside";
    EXPECT_TRUE(brut.substr(finTete + 4) == motif(k.recus)) << k.cible << ": " << brut.size() - finTete - 4 << " bytes";
  }
  test::ConnexionLocale autre(port());
  EXPECT_EQ(autre.get("/ensuite").body(), "en mémoire /ensuite");
}

}  // namespace
}  // namespace ardev
