#pragma once
// A small HTTP/1.1 server on Boost.Beast: one thread per connection, keep-alive, requests on a
// connection handled one after the other. Shared by the toolbox's local web front and by the
// demo approval server. The handler never throws across the connection: an exception becomes
// a 500 reply and the connection goes on.

#include <utility>  // before asio: Boost 1.74 needs it under C++23 with GCC 12

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "plateforme/erreur.h"
#include "web/http_beast.h"

namespace ardev::web {

using Requete = boost::beast::http::request<boost::beast::http::string_body>;
using Reponse = boost::beast::http::response<boost::beast::http::string_body>;

// The body of a large reply, sent from where it lies as the connection drains it rather than
// held in memory, so that its first bytes leave before its last are read.
class CorpsFlux {
 public:
  virtual ~CorpsFlux() = default;
  virtual std::uint64_t taille() const = 0;
  // Sends the body's first `n` bytes (at most `taille()`) on the connection. False when the
  // connection or the source fails; the connection then ends.
  virtual bool envoyer(boost::asio::ip::tcp::socket& connexion, std::uint64_t n) = 0;
};

// What a handler answers: a reply with its body in memory or, with `flux`, streamed. A streamed
// reply's own body stays empty; the server announces the stream's size as its Content-Length,
// and sends the stream unless the request was HEAD.
struct Envoi {
  Envoi() = default;
  Envoi(Reponse r) : reponse(std::move(r)) {}  // implicit: most replies hold their body
  Envoi(Reponse tete, std::unique_ptr<CorpsFlux> corps) : reponse(std::move(tete)), flux(std::move(corps)) {}
  std::uint64_t tailleCorps() const { return flux ? flux->taille() : reponse.body().size(); }

  Reponse reponse;
  std::unique_ptr<CorpsFlux> flux;
};

using Gestionnaire = std::function<Envoi(const Requete&)>;

// A handler that wants its reply cut short (to show clients a connection lost mid-body) sets
// this header to a decimal count of body bytes. The server removes the header, announces the
// whole body's length, sends the head and only that many bytes of the body (never more than
// the body holds, streamed or not), then closes the connection. Replies without it are sent as they are.
inline constexpr char kEnteteCoupure[] = "X-Ardev-Coupure";

// A TCP listener, open and bound.
class Ecouteur {
 public:
  // Listens on `adresse:port` (port 0: the system chooses). The error carries the system's text.
  static Resultat<std::unique_ptr<Ecouteur>> ouvrir(const std::string& adresse, unsigned short port);
  ~Ecouteur();

  // "127.0.0.1:54321": the address actually bound.
  std::string adresse() const;
  unsigned short port() const;

  // Accepts connections forever (or until `arreter`), each served on a thread of its own by
  // `gestionnaire`. Returns after `arreter`; connections already open finish on their own.
  void servir(Gestionnaire gestionnaire);
  // Stops accepting; safe from any thread.
  void arreter();

 private:
  struct Interne;
  explicit Ecouteur(std::unique_ptr<Interne> interne);
  std::unique_ptr<Interne> interne_;
};

// Starts `servir` on a background thread and stops it on destruction (tests, demo server).
class ServeurEnFond {
 public:
  ServeurEnFond(std::unique_ptr<Ecouteur> ecouteur, Gestionnaire gestionnaire);
  ~ServeurEnFond();
  const Ecouteur& ecouteur() const { return *ecouteur_; }
  std::string url() const { return "http://" + ecouteur_->adresse(); }

 private:
  std::unique_ptr<Ecouteur> ecouteur_;
  std::thread fil_;
};

}  // namespace ardev::web
