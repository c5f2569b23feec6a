#pragma once
// A synchronous HTTP/1.1 client on one loopback connection, for tests that speak to a real
// server (the front on a ServeurEnFond, or the program itself). Errors throw, which GoogleTest
// reports as a failure of the test that made the call.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // before asio: Boost 1.74 needs it under C++23 with GCC 12
#include <vector>

#include "web/http_beast.h"
#include "web/serveur_http.h"

namespace ardev::test {

class ConnexionLocale {
 public:
  explicit ConnexionLocale(unsigned short port) : sock_(io_) {
    sock_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }

  // Sends one request and reads its reply (a reply to HEAD has no body).
  web::Reponse demander(boost::beast::http::verb methode, const std::string& cible,
                        const std::vector<std::pair<std::string, std::string>>& entetes = {}) {
    web::Requete r{methode, cible, 11};
    r.set(boost::beast::http::field::host, "127.0.0.1");
    for (const auto& [nom, valeur] : entetes) r.set(nom, valeur);
    r.prepare_payload();
    boost::beast::http::write(sock_, r);
    return lire(methode == boost::beast::http::verb::head);
  }
  web::Reponse get(const std::string& cible, const std::vector<std::pair<std::string, std::string>>& entetes = {}) {
    return demander(boost::beast::http::verb::get, cible, entetes);
  }

  web::Reponse lire(bool sansCorps = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> analyseur;
    // No limit, spelled as the largest one: Boost 1.74 takes boost::none for a limit below
    // every announced length.
    analyseur.body_limit(std::numeric_limits<std::uint64_t>::max());
    analyseur.skip(sansCorps);
    boost::beast::http::read(sock_, tampon_, analyseur);
    return analyseur.release();
  }

  // Writes bytes as they are. A server may close before it has read them all (that is what
  // some tests provoke), so a failed write is not an error here: false tells it.
  bool ecrireBrut(std::string_view octets) {
    boost::system::error_code ec;
    boost::asio::write(sock_, boost::asio::buffer(octets), ec);
    return !ec;
  }

  // Ends the connection with a reset, as a client that is killed does.
  void rompre() {
    boost::system::error_code ignore;
    sock_.set_option(boost::asio::socket_base::linger(true, 0), ignore);
    sock_.close(ignore);
  }

  // The same within `garde`: nothing when the server still holds the connection open then.
  std::optional<std::string> lireJusquaFermeture(std::chrono::steady_clock::duration garde) {
    std::string tout(static_cast<const char*>(tampon_.data().data()), tampon_.size());
    tampon_.consume(tampon_.size());
    char bloc[4096];
    bool fermee = false, abandon = false;
    std::function<void()> lire = [&] {
      sock_.async_read_some(boost::asio::buffer(bloc), [&](const boost::system::error_code& ec, std::size_t n) {
        tout.append(bloc, n);
        if (ec)
          fermee = true;
        else if (!abandon)
          lire();
      });
    };
    lire();
    io_.restart();
    io_.run_for(garde);
    if (fermee) return tout;
    // The read still waiting is cancelled, and its end awaited, before `bloc` goes.
    abandon = true;
    boost::system::error_code ignore;
    sock_.cancel(ignore);
    io_.restart();
    io_.run();
    return std::nullopt;
  }

  // Everything the server sends until it closes the connection.
  std::string lireJusquaFermeture() {
    std::string tout(static_cast<const char*>(tampon_.data().data()), tampon_.size());
    tampon_.consume(tampon_.size());
    char bloc[4096];
    boost::system::error_code ec;
    for (;;) {
      const std::size_t n = sock_.read_some(boost::asio::buffer(bloc), ec);
      if (ec) return tout;
      tout.append(bloc, n);
    }
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket sock_;
  boost::beast::flat_buffer tampon_;
};

// The text of a header of a reply ("" when absent).
inline std::string entete(const web::Reponse& r, std::string_view nom) {
  const auto it = r.find(boost::beast::string_view(nom.data(), nom.size()));
  return it == r.end() ? std::string() : std::string(it->value());
}

// The statuses of the whole replies in `octets` as a server sent them, in order (none of them
// answering HEAD); a reply cut short and what follows it are left out.
inline std::vector<int> statuts(std::string_view octets) {
  std::vector<int> s;
  while (!octets.empty()) {
    boost::beast::http::response_parser<boost::beast::http::string_body> analyseur;
    analyseur.eager(true);
    analyseur.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::beast::error_code ec;
    const std::size_t lus = analyseur.put(boost::asio::buffer(octets.data(), octets.size()), ec);
    if (ec || !analyseur.is_done()) break;
    s.push_back(analyseur.get().result_int());
    octets.remove_prefix(lus);
  }
  return s;
}

}  // namespace ardev::test
