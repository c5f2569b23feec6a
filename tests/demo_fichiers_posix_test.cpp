// The demo server sends the files of its folder straight from the disk: large ranges read
// at their own positions by several connections at once, and a download cut by the server's
// stop ending without a signal that would take the process down.

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "demo/serveur_demo.h"
#include "tests/demo_echange.h"

namespace ardev::demo {
namespace {

using namespace test;

// Byte i of the large test files: not periodic on any power of two, so that a piece read from
// the wrong position shows.
char octet(std::size_t i) { return static_cast<char>(i * 7 % 251); }

std::string motif(std::size_t debut, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = octet(debut + i);
  return s;
}

using DemoEnvoi = DemoTest;

TEST_F(DemoEnvoi, LargeRangesComeFromTheirOwnPositionsOnManyConnectionsAtOnce) {
  constexpr std::size_t kTaille = 24 << 20;
  ecrire("Images/grand.iso", motif(0, kTaille));
  Reglages r = serveur_->reglages();
  r.morceau = 5 << 20;
  serveur_->fixerReglages(r);
  const Entetes g = google(), s = session();
  const std::string id = serveur_->idDe("Images/grand.iso");
  const std::string media = "/drive/v3/files/" + id + "?alt=media";

  // Eight media ranges and four relay pieces, all in flight together.
  struct Cas {
    std::string cible;
    Entetes entetes;
    std::size_t debut, longueur;
    int statut;
    Echange recu;
  };
  std::vector<Cas> cas;
  constexpr std::size_t kPart = kTaille / 8;
  for (std::size_t i = 0; i < 8; ++i) {
    Entetes h = g;
    const std::size_t debut = i * kPart + i;  // never on a piece boundary
    const std::size_t fin = i == 7 ? kTaille - 1 : debut + kPart - 1;
    h.emplace_back("Range", "bytes=" + std::to_string(debut) + "-" + (i == 7 ? "" : std::to_string(fin)));
    cas.push_back({media, h, debut, fin - debut + 1, 206, {}});
  }
  for (std::size_t debut : {std::size_t{0}, std::size_t{3} << 20, kTaille - (2 << 20), kTaille}) {
    cas.push_back({"/api/session?action=tb-chunk&file=" + id + "&offset=" + std::to_string(debut), s, debut,
                   std::min<std::size_t>(5 << 20, kTaille - debut), 200, {}});
  }
  std::vector<std::thread> fils;
  for (auto& c : cas) fils.emplace_back([&] { c.recu = get(c.cible, c.entetes); });
  for (auto& f : fils) f.join();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.cible + " from " + std::to_string(c.debut));
    EXPECT_EQ(c.recu.statut, c.statut);
    EXPECT_TRUE(c.recu.complet);
    EXPECT_EQ(c.recu.entete("content-length"), std::to_string(c.longueur));
    ASSERT_EQ(c.recu.corps.size(), c.longueur);
    EXPECT_TRUE(c.recu.corps == motif(c.debut, c.longueur)) << "bytes from another position";
  }
  EXPECT_EQ(cas[7].recu.entete("content-range"),
            "bytes " + std::to_string(cas[7].debut) + "-" + std::to_string(kTaille - 1) + "/" + std::to_string(kTaille));
}

TEST_F(DemoEnvoi, StoppingDuringALargeDownloadEndsItWithoutTakingTheProcessDown) {
  // Far more than the socket buffers hold, so that the server is still sending when it stops.
  constexpr std::size_t kTaille = 64 << 20;
  ecrire("grand.bin", motif(0, kTaille));
  const Entetes g = google();
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  std::string requete = "GET /drive/v3/files/" + serveur_->idDe("grand.bin") + "?alt=media HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [nom, valeur] : g) requete += nom + ": " + valeur + "\r\n";
  boost::asio::write(sock, boost::asio::buffer(requete + "\r\n"));
  std::string recu;
  boost::system::error_code ec;
  while (recu.find("\r\n\r\n") == std::string::npos && !ec) {
    char bloc[4096];
    recu.append(bloc, sock.read_some(boost::asio::buffer(bloc), ec));
  }
  ASSERT_EQ(recu.substr(0, 12), "HTTP/1.1 200");

  // Writing on a socket shut by the stop raises SIGPIPE, which would end this test process.
  serveur_.reset();
  boost::asio::read(sock, boost::asio::dynamic_buffer(recu), ec);
  const std::size_t corps = recu.size() - recu.find("\r\n\r\n") - 4;
  EXPECT_LT(corps, kTaille) << "cut short by the stop";
  EXPECT_TRUE(recu.substr(recu.find("\r\n\r\n") + 4) == motif(0, corps));
}

}  // namespace
}  // namespace ardev::demo
