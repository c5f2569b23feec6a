#pragma once
// A small HTTP/1.1 server on Boost.Beast, shared by the toolbox's local web front and by the
// demo approval server. A connection costs a socket and a small buffer, never a thread: a few
// I/O threads run every connection asynchronously (keep-alive, requests on a connection handled
// one after the other, pipelined ones in order), and work that may block runs on a separate set
// of action threads. The handler never throws across the connection: an exception becomes a
// 500 reply and the connection goes on.
//
// Ceilings (OptionsServeur): a request's head and its body each have one, past which the reply
// is 400 and the connection ends; the bodies being received by all connections together have
// one, past which a request with a body gets 503 and its connection ends, while requests
// without a body go on being served.
//
// Deadlines (OptionsServeur): a connection that is silent (it has not sent a whole request and
// has no reply being made or sent) is closed, without a reply, once its deadline passes: a
// request, head and body, must arrive whole within `delaiRequete` of the connection's opening
// or of its first byte; a kept-alive connection may wait `delaiInactif` for its next request
// to begin; a connection whose last reply has gone is given `delaiRequete` to close its side.
// A request being answered and a reply being sent have none. When accepting fails for want of
// a descriptor, the silent connection that has been silent longest is closed to make room for
// the new one; the new one is dropped only when no connection is silent. Running out of memory
// while accepting drops that one connection; the server goes on accepting.

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>  // before asio: Boost 1.74 needs it under C++23 with GCC 12

#include "commun/erreur.h"
#include "commun/temps.h"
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

// What a handler answers: a reply with its body in memory or, with `flux`, streamed; or, made
// by `plusTard`, work that gives the reply once done. A streamed reply's own body stays empty;
// the server announces the stream's size as its Content-Length, and sends the stream (from an
// action thread, as its source is read synchronously) unless the request was HEAD.
struct Envoi {
  Envoi() = default;
  Envoi(Reponse r) : reponse(std::move(r)) {}  // implicit: most replies hold their body
  Envoi(Reponse tete, std::unique_ptr<CorpsFlux> corps) : reponse(std::move(tete)), flux(std::move(corps)) {}
  // Work that may block (network, disk, the shell, sleeps): the server runs it on one of its
  // action threads and sends what it returns. The request it answers stays alive until then.
  static Envoi plusTard(std::function<Envoi()> travail) {
    Envoi e;
    e.travail = std::move(travail);
    return e;
  }
  std::uint64_t tailleCorps() const { return flux ? flux->taille() : reponse.body().size(); }

  Reponse reponse;
  std::unique_ptr<CorpsFlux> flux;
  std::function<Envoi()> travail;
};

// Called on an I/O thread, where it must not block: what may block goes into `Envoi::plusTard`.
using Gestionnaire = std::function<Envoi(const Requete&)>;

struct OptionsServeur {
  // Threads that read requests, call the handler and write replies.
  unsigned filsES = 2;
  // The most threads that run the work of `Envoi::plusTard` and send streamed bodies: started
  // as work arrives while none is free, then kept; past this many, work waits its turn in order
  // of arrival. So up to this many actions run at once, each on its own thread, while an idle or
  // slow connection costs none. 0: a thread of its own for each piece of work, without bound,
  // for handlers that wait on purpose (the demo server's scripted delays).
  unsigned filsActions = 64;
  // A request's head (request line and header fields), and its body.
  std::uint32_t teteMax = 16 * 1024;
  std::uint64_t corpsMax = 1 << 20;
  // The bodies being received by every connection together: a body takes its announced length
  // (chunked: `corpsMax`) from this when its head has arrived, and gives it back once answered
  // or when its connection ends.
  std::uint64_t corpsEnCoursMax = 8 << 20;
  // The deadlines of silent connections (see above). On loopback a client sends a request whole
  // in well under a millisecond, so a few seconds only ever end connections that hold back on
  // purpose. The page polls every 1.5 s and the program ends after 45 s without a poll, so a
  // minute without a request is no page's connection; and a browser whose idle connection was
  // closed simply opens another one for its next request.
  Duree delaiRequete = std::chrono::seconds(5);
  Duree delaiInactif = std::chrono::seconds(60);
};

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

  // Accepts connections and serves them with `gestionnaire` until `arreter`, on the calling
  // thread and the threads it starts; returns once `arreter` has been called, every connection
  // has ended and the work started for them has returned. Called once.
  void servir(Gestionnaire gestionnaire, const OptionsServeur& options = {});
  // Stops accepting and shuts every connection (a reply still being made is then never sent);
  // safe from any thread, at any time.
  void arreter();

 private:
  struct Interne;
  class Session;
  explicit Ecouteur(std::unique_ptr<Interne> interne);
  std::unique_ptr<Interne> interne_;
};

// Starts `servir` on a background thread and stops it on destruction.
class ServeurEnFond {
 public:
  ServeurEnFond(std::unique_ptr<Ecouteur> ecouteur, Gestionnaire gestionnaire, OptionsServeur options = {});
  ~ServeurEnFond();
  const Ecouteur& ecouteur() const { return *ecouteur_; }
  std::string url() const { return "http://" + ecouteur_->adresse(); }

 private:
  std::unique_ptr<Ecouteur> ecouteur_;
  std::thread fil_;
};

}  // namespace ardev::web
