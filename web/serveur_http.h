#pragma once
// A small HTTP/1.1 server on Boost.Beast: one thread per connection, keep-alive, requests on a
// connection handled one after the other. Shared by the toolbox's local web front and by the
// demo approval server. The handler never throws across the connection: an exception becomes
// a 500 reply and the connection goes on.

#include <utility>  // before asio: Boost 1.74 needs it under C++23 with GCC 12

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include "plateforme/erreur.h"

namespace ardev::web {

using Requete = boost::beast::http::request<boost::beast::http::string_body>;
using Reponse = boost::beast::http::response<boost::beast::http::string_body>;
using Gestionnaire = std::function<Reponse(const Requete&)>;

// A handler that wants its reply cut short (to show clients a connection lost mid-body) sets
// this header to a decimal count of body bytes. The server removes the header, announces the
// whole body's length, sends the head and only that many bytes of the body (never more than
// the body holds), then closes the connection. Replies without it are sent as they are.
inline constexpr char kEnteteCoupure[] = "X-Ardev-Coupure";
// A handler that wants its body trickled (to show clients a server that never finishes) sets
// this header to a decimal count of milliseconds. The server removes the header, announces the
// whole body's length, sends the head, then the body one byte at a time with that pause before
// each, until the body ends, the client leaves or the server stops; then it closes the
// connection.
inline constexpr char kEnteteGoutte[] = "X-Ardev-Goutte";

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
