#pragma once
// Servers on the loopback interface for tests of HTTP clients: an ordinary HTTP server (the
// project's own) for well-formed replies and redirects, and servers on one raw accept loop for
// replies written byte by byte: cut short, stalled, trickled, endless, or redirects seen as the
// client wrote its request.

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>  // before asio: Boost 1.74 needs it under C++23 with GCC 12
#include <vector>

#include "commun/texte.h"
#include "web/serveur_http.h"

namespace ardev::test {

// An ordinary server with a few routes; it keeps every request it was sent.
//   /echo            201 "reçu <body size>", with two X-Reponse-Essai headers
//   /statut/<code>   that status, the body "corps <code>" (none for 204)
//   /gzip            "bonjour", gzip-compressed for a client that offers to undo it
//   /depart          302 to /etape, 301 to /arrivee, 200 "arrivé" with X-Final: oui
//   anything else    200 with the target itself as the body
// and the redirects that `rediriger` adds.
class ServeurOrdinaire {
 public:
  ServeurOrdinaire()
      : serveur_(web::Ecouteur::ouvrir("127.0.0.1", 0).value(), [this](const web::Requete& r) { return repondre(r); }) {
  }

  std::string url(const std::string& chemin) const { return serveur_.url() + chemin; }
  std::vector<web::Requete> recues() const {
    std::lock_guard v(mu_);
    return recues_;
  }
  // The requests received for `cible`.
  std::vector<web::Requete> recues(std::string_view cible) const {
    std::vector<web::Requete> r;
    for (auto& q : recues())
      if (std::string_view(q.target().data(), q.target().size()) == cible) r.push_back(q);
    return r;
  }
  // From now on, a request for `chemin` is answered `statut` with this Location, after `attente`.
  void rediriger(const std::string& chemin, int statut, std::string location,
                 std::chrono::milliseconds attente = std::chrono::milliseconds(0)) {
    std::lock_guard v(mu_);
    redirections_[chemin] = {statut, std::move(location), attente};
  }

 private:
  struct Redirection {
    int statut;
    std::string location;
    std::chrono::milliseconds attente;
  };

  // "bonjour", gzip-compressed.
  static constexpr unsigned char kBonjourGzip[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                   0x03, 0x4b, 0xca, 0xcf, 0xcb, 0xca, 0x2f, 0x2d, 0x02,
                                                   0x00, 0xc8, 0xf0, 0xb6, 0xa5, 0x07, 0x00, 0x00, 0x00};

  static web::Reponse reponse(boost::beast::http::status statut, std::string corps) {
    web::Reponse r{statut, 11};
    r.body() = std::move(corps);
    r.prepare_payload();
    return r;
  }

  web::Reponse repondre(const web::Requete& r) {
    namespace http = boost::beast::http;
    const std::string cible(r.target());
    std::optional<Redirection> redirection;
    {
      std::lock_guard v(mu_);
      recues_.push_back(r);
      if (const auto it = redirections_.find(cible); it != redirections_.end()) redirection = it->second;
    }
    if (redirection) {
      std::this_thread::sleep_for(redirection->attente);
      auto rep = reponse(static_cast<http::status>(redirection->statut), "vers " + redirection->location);
      rep.set(http::field::location, redirection->location);
      return rep;
    }
    if (cible == "/echo") {
      auto rep = reponse(http::status::created, "reçu " + std::to_string(r.body().size()));
      rep.set("X-Reponse-Essai", "valeur 1");
      rep.insert("X-Reponse-Essai", "valeur 2");
      return rep;
    }
    if (cible.starts_with("/statut/")) {
      const int code = std::stoi(cible.substr(8));
      return reponse(static_cast<http::status>(code), code == 204 ? "" : "corps " + std::to_string(code));
    }
    if (cible == "/gzip") {
      // Compressed only for a client that offers to undo it, as servers do.
      if (std::string(r[http::field::accept_encoding]).find("gzip") == std::string::npos)
        return reponse(http::status::ok, "bonjour");
      auto rep = reponse(http::status::ok, std::string(std::begin(kBonjourGzip), std::end(kBonjourGzip)));
      rep.set(http::field::content_encoding, "gzip");
      return rep;
    }
    if (cible == "/depart") {
      auto rep = reponse(http::status::found, "ailleurs");
      rep.set(http::field::location, "/etape");
      return rep;
    }
    if (cible == "/etape") {
      auto rep = reponse(http::status::moved_permanently, "encore");
      rep.set(http::field::location, "/arrivee");
      return rep;
    }
    if (cible == "/arrivee") {
      auto rep = reponse(http::status::ok, "arrivé");
      rep.set("X-Final", "oui");
      return rep;
    }
    // Anything else: the target itself, so that concurrent callers can check their own reply.
    return reponse(http::status::ok, cible);
  }

  mutable std::mutex mu_;
  std::vector<web::Requete> recues_;
  std::map<std::string, Redirection> redirections_;
  web::ServeurEnFond serveur_;
};

// The one accept loop of the raw servers, on a thread of its own, for one connection at a time:
// it accepts, reads the request's head and hands the connection and the head to `traiter`, then
// takes the next connection unless `traiter` answered false. Destroyed, it wakes every wait and a
// blocked accept, and joins its thread.
class Accueil {
 public:
  using Traitement = std::function<bool(boost::asio::ip::tcp::socket& connexion, const std::string& tete)>;

  explicit Accueil(Traitement traiter, const std::string& adresse = "127.0.0.1", unsigned short port = 0)
      : traiter_(std::move(traiter)) {
    accepteur_.open(boost::asio::ip::tcp::v4());
    accepteur_.bind({boost::asio::ip::make_address(adresse), port});
    accepteur_.listen();
    fil_ = std::thread([this] { servir(); });
  }
  ~Accueil() {
    {
      std::lock_guard v(mu_);
      arrete_ = true;
    }
    fin_.notify_all();
    // Wakes a blocking accept with one last connection.
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket reveil(io_);
    reveil.connect(accepteur_.local_endpoint(), ec);
    fil_.join();
  }

  boost::asio::ip::tcp::endpoint point() const { return accepteur_.local_endpoint(); }

  // Waits out the pause (none: only looks); false once the server is being destroyed.
  bool attendre(std::chrono::milliseconds pause) {
    std::unique_lock v(mu_);
    return !fin_.wait_for(v, pause, [&] { return arrete_; });
  }
  // Waits until the server is being destroyed.
  void attendreLaFin() {
    std::unique_lock v(mu_);
    fin_.wait(v, [&] { return arrete_; });
  }

 private:
  void servir() {
    for (;;) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket sock(io_);
      accepteur_.accept(sock, ec);
      if (ec || !attendre(std::chrono::milliseconds(0))) return;
      boost::asio::streambuf lu;
      const std::size_t n = boost::asio::read_until(sock, lu, "\r\n\r\n", ec);
      if (ec) continue;
      const auto debut = boost::asio::buffers_begin(lu.data());
      if (!traiter_(sock, std::string(debut, debut + static_cast<long>(n)))) return;
    }
  }

  const Traitement traiter_;
  std::mutex mu_;  // guards arrete_
  std::condition_variable fin_;
  bool arrete_ = false;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor accepteur_{io_};
  std::thread fil_;
};

// A server that reads each request's head and then sends exactly what its responder makes of
// that head; afterwards it closes the connection, or holds it open without a word until the
// server is destroyed. It keeps every head it read.
class ServeurBrut {
 public:
  enum class Ensuite { fermer, attendre };
  using Repondeur = std::function<std::string(const std::string& tete)>;

  ServeurBrut(std::string octets, Ensuite ensuite)
      : ServeurBrut([octets = std::move(octets)](const std::string&) { return octets; }, ensuite) {}
  ServeurBrut(Repondeur repondeur, Ensuite ensuite, const std::string& adresse = "127.0.0.1", unsigned short port = 0)
      : repondeur_(std::move(repondeur)),
        ensuite_(ensuite),
        accueil_([this](boost::asio::ip::tcp::socket& sock, const std::string& tete) { return repondre(sock, tete); },
                 adresse, port) {}

  // "http://127.0.0.1:54321"
  std::string base() const {
    const auto point = accueil_.point();
    return "http://" + point.address().to_string() + ":" + std::to_string(point.port());
  }
  std::string url() const { return base() + "/brut"; }
  unsigned short port() const { return accueil_.point().port(); }
  std::vector<std::string> tetes() const {
    std::lock_guard v(mu_);
    return tetes_;
  }

 private:
  bool repondre(boost::asio::ip::tcp::socket& sock, const std::string& tete) {
    {
      std::lock_guard v(mu_);
      tetes_.push_back(tete);
    }
    boost::system::error_code ec;
    boost::asio::write(sock, boost::asio::buffer(repondeur_(tete)), ec);
    if (ensuite_ == Ensuite::fermer) return true;
    accueil_.attendreLaFin();
    return false;
  }

  const Repondeur repondeur_;
  const Ensuite ensuite_;
  mutable std::mutex mu_;  // guards tetes_
  std::vector<std::string> tetes_;
  Accueil accueil_;  // last: it stops before what it uses goes
};

// A server that reads each request's head, sends `tete`, then the blocks that `bloc` gives for
// 0, 1, 2, ... with `pause` before each, until `bloc` gives an empty one, the client leaves or
// the server is destroyed; then it closes the connection. Bodies of any length, or without end,
// cost it one block of memory.
class ServeurFlot {
 public:
  using Bloc = std::function<std::string(std::uint64_t numero)>;

  ServeurFlot(std::string tete, Bloc bloc, std::chrono::milliseconds pause = std::chrono::milliseconds(0))
      : tete_(std::move(tete)),
        bloc_(std::move(bloc)),
        pause_(pause),
        accueil_([this](boost::asio::ip::tcp::socket& sock, const std::string&) { return envoyer(sock); }) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(accueil_.point().port()) + "/flot"; }

 private:
  bool envoyer(boost::asio::ip::tcp::socket& sock) {
    boost::system::error_code ec;
    boost::asio::write(sock, boost::asio::buffer(tete_), ec);
    for (std::uint64_t i = 0; !ec; ++i) {
      if (!accueil_.attendre(pause_)) return false;
      const std::string b = bloc_(i);
      if (b.empty()) break;
      boost::asio::write(sock, boost::asio::buffer(b), ec);
    }
    return true;
  }

  const std::string tete_;
  const Bloc bloc_;
  const std::chrono::milliseconds pause_;
  Accueil accueil_;  // last: it stops before what it uses goes
};

// The target of a request head's request line, and one of its headers (name without regard to
// case), as a raw server read them.
inline std::string cibleDe(std::string_view tete) {
  const auto debut = tete.find(' ') + 1;
  return std::string(tete.substr(debut, tete.find(' ', debut) - debut));
}
inline std::optional<std::string> enteteDe(std::string_view tete, std::string_view nom) {
  for (auto fin = tete.find("\r\n"); fin != std::string_view::npos; fin = tete.find("\r\n")) {
    const std::string_view ligne = tete.substr(0, fin);
    tete.remove_prefix(fin + 2);
    if (ligne.size() > nom.size() && ligne[nom.size()] == ':' && egauxSansCasse(ligne.substr(0, nom.size()), nom))
      return std::string(ligne.substr(nom.size() + 2));
  }
  return std::nullopt;
}

// A server that answers every request at once and closes its connection after the reply: a
// redirect for the targets it was given, else 200 with the target as the body. It sees each
// request's head as the client wrote it.
class ServeurRedirections {
 public:
  explicit ServeurRedirections(const std::string& adresse = "127.0.0.1", unsigned short port = 0)
      : brut_([this](const std::string& tete) { return repondre(tete); }, ServeurBrut::Ensuite::fermer, adresse, port) {
  }

  // A server on another loopback address with the same port as `voisin`, so that only the host
  // differs; any free port when that one is taken there.
  static std::unique_ptr<ServeurRedirections> surUneAutreAdresse(const ServeurRedirections& voisin) {
    try {
      return std::make_unique<ServeurRedirections>("127.0.0.2", voisin.port());
    } catch (const std::exception&) {
      return std::make_unique<ServeurRedirections>("127.0.0.2");
    }
  }

  void rediriger(const std::string& cible, int statut, std::string location) {
    std::lock_guard v(mu_);
    redirections_[cible] = {statut, std::move(location)};
  }
  std::string url(const std::string& chemin) const { return brut_.base() + chemin; }
  unsigned short port() const { return brut_.port(); }
  // The heads of the requests received for `cible`.
  std::vector<std::string> recues(std::string_view cible) const {
    std::vector<std::string> r;
    for (auto& t : brut_.tetes())
      if (cibleDe(t) == cible) r.push_back(t);
    return r;
  }
  std::vector<std::string> toutes() const { return brut_.tetes(); }

 private:
  std::string repondre(const std::string& tete) {
    const std::string cible = cibleDe(tete);
    std::optional<std::pair<int, std::string>> redirection;
    {
      std::lock_guard v(mu_);
      if (const auto it = redirections_.find(cible); it != redirections_.end()) redirection = it->second;
    }
    if (!redirection)
      return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cible.size()) + "\r\nConnection: close\r\n\r\n" +
             cible;
    return "HTTP/1.1 " + std::to_string(redirection->first) + " Ailleurs\r\nLocation: " + redirection->second +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }

  std::mutex mu_;  // guards redirections_
  std::map<std::string, std::pair<int, std::string>> redirections_;
  ServeurBrut brut_;  // last: it stops before the routes go
};

}  // namespace ardev::test
