#include "web/serveur_http.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "commun/texte.h"
#include "commun/travailleurs.h"

namespace ardev::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

Reponse reponseTexte(http::status statut, unsigned version, std::string texte) {
  Reponse r{statut, version};
  r.set(http::field::content_type, "text/plain; charset=utf-8");
  r.body() = std::move(texte);
  r.prepare_payload();
  return r;
}

Reponse indisponible() { return reponseTexte(http::status::service_unavailable, 11, "503 Service Unavailable\n"); }

// The body bytes kept by a cut-short reply: the header's count, at most the whole body; an
// unreadable count (not only digits, or past 64 bits) keeps nothing.
std::uint64_t octetsGardes(std::string_view valeur, std::uint64_t taille) {
  return std::min(lireDecimal<std::uint64_t>(valeur).value_or(0), taille);
}

// The ends of a connection that are the client's doing, not a fault of its request.
bool finDuClient(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == asio::error::shut_down || ec == asio::error::bad_descriptor;
}

// An accept that failed for want of a descriptor, in the process or in the system.
bool manqueDeDescripteurs(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

struct Ecouteur::Interne {
  asio::io_context io;
  // On a strand of its own: accept handlers, the spare descriptor and the pause never overlap.
  tcp::acceptor accepteur{asio::make_strand(io)};
  // A descriptor held in reserve: when accepting fails for want of one, it is let go so that the
  // waiting connection can be taken, then closed if descriptors are still short, instead of
  // staying at the head of the queue and failing again and again.
  tcp::socket reserve{io};
  asio::steady_timer pause{accepteur.get_executor()};

  Gestionnaire gestionnaire;
  OptionsServeur options;
  std::optional<Travailleurs> travailleurs;

  std::mutex mu;  // guards the five fields below and each session's place among the silent
  std::set<Session*> sessions;
  // The silent connections (no whole request yet, nothing being answered), in the order they
  // fell silent: the first is the one silent the longest.
  std::list<Session*> silencieuses;
  // Connections cut to make room whose descriptor has not come back yet.
  unsigned evincees = 0;
  std::uint64_t corpsEnCours = 0;
  bool arrete = false;

  bool prendreCorps(std::uint64_t n) {
    std::lock_guard verrou(mu);
    if (n > options.corpsEnCoursMax - corpsEnCours) return false;
    corpsEnCours += n;
    return true;
  }
  void rendreCorps(std::uint64_t n) {
    std::lock_guard verrou(mu);
    corpsEnCours -= n;
  }

  void accepter();
  void surAccepte(const beast::error_code& ec, tcp::socket sock);
  // Descriptors are short: a descriptor is on its way back from a connection cut to make room,
  // or the connection silent the longest is cut now for its own. False when neither is.
  bool faireDeLaPlace();
  // Accepts again, unless the server is stopping.
  void reprendre();
};

// One connection: its socket (on a strand of its own, where every step below runs), the bytes
// read ahead, and the request being read or answered. Kept alive by the operation it waits on;
// its deadline holds it only weakly.
class Ecouteur::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Ecouteur::Interne& in, tcp::socket sock)
      : in_(in), sock_(std::move(sock)), tampon_(in.options.teteMax), delai_(sock_.get_executor()) {}

  ~Session() {
    std::lock_guard verrou(in_.mu);
    in_.sessions.erase(this);
    if (place_) in_.silencieuses.erase(*place_);
    // A body given up half-way (the client gone, the server stopping) gives its share back too.
    in_.corpsEnCours -= corpsPris_;
    if (evincee_) {
      // Cut to make room: its descriptor is free when the acceptor next looks.
      beast::error_code ignore;
      sock_.close(ignore);
      --in_.evincees;
    }
  }

  void demarrer() {
    {
      std::lock_guard verrou(in_.mu);
      if (in_.arrete) return;
      in_.sessions.insert(this);
    }
    asio::post(sock_.get_executor(), [soi = shared_from_this()] { soi->attendreRequete(true); });
  }

  // Called under the listener's lock, from any thread (by `arreter`, and to make room): the
  // socket is shut at once (its descriptor stays open until the session ends, so no other
  // connection can take it), and the session ends on its strand.
  void couper() {
    ::shutdown(sock_.native_handle(), 2 /* both ways */);
    asio::post(sock_.get_executor(), [soi = weak_from_this()] {
      if (auto s = soi.lock()) s->clore();
    });
  }

  // Called by the acceptor under the listener's lock, on a silent session: it leaves the silent
  // ones and is cut, never to start a request again, so that its descriptor comes back.
  void evincer() {
    in_.silencieuses.erase(*std::exchange(place_, std::nullopt));
    evincee_ = true;
    ++in_.evincees;
    couper();
  }

 private:
  // Waits for the next request, the connection silent meanwhile. Between requests an idle
  // connection keeps no buffer: its socket is watched until bytes arrive. A new connection has
  // `delaiRequete` from now for its request; a kept-alive one `delaiInactif` for its next
  // request to begin, then `delaiRequete` from its first bytes (already there when pipelined).
  void attendreRequete(bool nouvelle) {
    seTaire();
    const bool commencee = tampon_.size() != 0;
    armer(nouvelle || commencee ? in_.options.delaiRequete : in_.options.delaiInactif);
    if (commencee) return lireTete();
    tampon_.shrink_to_fit();
    sock_.async_wait(tcp::socket::wait_read, [soi = shared_from_this(), nouvelle](beast::error_code ec) {
      if (ec) return;  // cancelled: the session ends
      if (!nouvelle) soi->armer(soi->in_.options.delaiRequete);
      soi->lireTete();
    });
  }

  // The session joins the silent ones, as the one silent the shortest, unless it is among them
  // already or was cut to make room.
  void seTaire() {
    std::lock_guard verrou(in_.mu);
    if (!place_ && !evincee_) place_ = in_.silencieuses.insert(in_.silencieuses.end(), this);
  }

  // A whole request has come: the session leaves the silent ones and its deadline. False when
  // it was cut to make room meanwhile; the request is then dropped with the connection.
  bool rompreSilence() {
    {
      std::lock_guard verrou(in_.mu);
      if (evincee_) return false;
      if (place_) in_.silencieuses.erase(*std::exchange(place_, std::nullopt));
    }
    ++tourDelai_;
    delai_.cancel();
    return true;
  }

  // The silence may last `d` from now; then the connection ends. A deadline replaced or
  // dropped after it had passed, its handler already queued, does nothing: it is no longer
  // the current one.
  void armer(Duree d) {
    const std::uint64_t tour = ++tourDelai_;
    delai_.expires_after(d);
    delai_.async_wait([soi = weak_from_this(), tour](beast::error_code ec) {
      if (auto s = soi.lock(); !ec && s && s->tourDelai_ == tour) s->clore();
    });
  }

  // On the strand: the connection ends now, without a reply. The socket is shut, and the
  // operation it waits on is cancelled unless an action thread is sending on it (that thread
  // then fails on the shut socket).
  void clore() {
    ::shutdown(sock_.native_handle(), 2 /* both ways */);
    if (surActionneur_) return;
    beast::error_code ignore;
    sock_.cancel(ignore);
  }

  void lireTete() {
    analyseur_.emplace();
    analyseur_->header_limit(in_.options.teteMax);
    analyseur_->body_limit(in_.options.corpsMax);
    http::async_read_header(sock_, tampon_, *analyseur_,
                            beast::bind_front_handler(&Session::surTete, shared_from_this()));
  }

  void surTete(beast::error_code ec, std::size_t) {
    if (ec) return refuser(ec);
    if (analyseur_->is_done()) return traiter();
    // Chunked bodies announce no length: they may reach the ceiling.
    const std::uint64_t annonce = analyseur_->content_length().value_or(in_.options.corpsMax);
    if (!in_.prendreCorps(annonce)) return repondreEtFermer(indisponible());
    corpsPris_ = annonce;
    http::async_read(sock_, tampon_, *analyseur_, beast::bind_front_handler(&Session::surCorps, shared_from_this()));
  }

  void surCorps(beast::error_code ec, std::size_t) {
    if (ec) return refuser(ec);
    traiter();
  }

  // A request that could not be read: the client's own end closes quietly, anything else gets
  // a clear answer before the connection ends.
  void refuser(const beast::error_code& ec) {
    if (finDuClient(ec)) return;
    repondreEtFermer(reponseTexte(http::status::bad_request, 11, "400 Bad Request\n"));
  }

  void traiter() {
    if (!rompreSilence()) return;
    requete_ = analyseur_->release();
    analyseur_.reset();
    Envoi envoi;
    try {
      envoi = in_.gestionnaire(requete_);
    } catch (const std::exception&) {
      envoi = erreurInterne();
    }
    executer(std::move(envoi));
  }

  Reponse erreurInterne() const {
    return reponseTexte(http::status::internal_server_error, requete_.version(), "500 Internal Server Error\n");
  }

  // Runs on the strand: what the handler answered, whatever its kind.
  void executer(Envoi envoi) {
    if (envoi.travail) return confier(std::move(envoi.travail));
    envoi_ = std::move(envoi);
    Reponse& reponse = envoi_.reponse;
    reponse.version(requete_.version());
    reponse.keep_alive(requete_.keep_alive() && !fermer_);
    if (envoi_.flux) reponse.content_length(envoi_.flux->taille());
    std::uint64_t aEnvoyer = envoi_.tailleCorps();
    bool coupe = false;
    if (auto coupure = reponse.find(kEnteteCoupure); coupure != reponse.end()) {
      aEnvoyer = octetsGardes({coupure->value().data(), coupure->value().size()}, aEnvoyer);
      reponse.erase(coupure);
      reponse.keep_alive(false);
      coupe = true;
    }
    if (!envoi_.flux && !reponse.has_content_length() && !reponse.chunked()) reponse.prepare_payload();
    if (envoi_.flux) return envoyerFlux(coupe || requete_.method() != http::verb::head ? aEnvoyer : 0, !coupe);
    if (!coupe) {
      return http::async_write(sock_, reponse,
                               [soi = shared_from_this()](beast::error_code ec, std::size_t) { soi->apresEnvoi(!ec); });
    }
    // Cut short: the head, then only the bytes kept, then the end of the connection.
    serialiseur_.emplace(reponse);
    http::async_write_header(sock_, *serialiseur_,
                             [soi = shared_from_this(), aEnvoyer](beast::error_code ec, std::size_t) {
                               if (ec) return soi->apresEnvoi(false);
                               asio::async_write(soi->sock_, asio::buffer(soi->envoi_.reponse.body().data(), aEnvoyer),
                                                 [soi](beast::error_code, std::size_t) { soi->apresEnvoi(false); });
                             });
  }

  // The handler's work, on an action thread; what it returns comes back to the strand. The
  // work guard keeps the I/O threads serving until it has.
  void confier(std::function<Envoi()> travail) {
    auto garde = asio::make_work_guard(in_.io);
    const bool confie = in_.travailleurs->confier(
        [soi = shared_from_this(), travail = std::move(travail), garde = std::move(garde)]() mutable {
          Envoi envoi;
          try {
            envoi = travail();
          } catch (const std::exception&) {
            envoi = soi->erreurInterne();
          }
          asio::post(soi->sock_.get_executor(),
                     [soi, envoi = std::move(envoi)]() mutable { soi->executer(std::move(envoi)); });
          // The session may end on its strand now; this thread lets go of it before the I/O
          // threads may stop.
          soi.reset();
          garde.reset();
        });
    if (!confie) repondreEtFermer(indisponible());
  }

  // A streamed body is read synchronously from its source, so it is sent from an action thread,
  // which has the socket to itself meanwhile. `n` bytes of it go; the connection may go on
  // afterwards unless the reply was cut short.
  void envoyerFlux(std::uint64_t n, bool suite) {
    surActionneur_ = true;
    auto garde = asio::make_work_guard(in_.io);
    const bool confie =
        in_.travailleurs->confier([soi = shared_from_this(), n, suite, garde = std::move(garde)]() mutable {
          http::response_serializer<http::string_body> serialiseur(soi->envoi_.reponse);
          beast::error_code ec;
          http::write_header(soi->sock_, serialiseur, ec);
          const bool envoye = !ec && soi->envoi_.flux->envoyer(soi->sock_, n);
          asio::post(soi->sock_.get_executor(), [soi, envoye, suite] {
            soi->surActionneur_ = false;
            soi->apresEnvoi(envoye && suite);
          });
          soi.reset();
          garde.reset();
        });
    if (!confie) {
      surActionneur_ = false;
      apresEnvoi(false);
    }
  }

  // The exchange is over: what it held is let go; the connection goes on with the next request
  // when the reply went whole and both sides keep it alive.
  void apresEnvoi(bool entier) {
    const bool garder = entier && envoi_.reponse.keep_alive();
    envoi_ = Envoi();
    serialiseur_.reset();
    requete_ = Requete();
    if (corpsPris_ != 0) in_.rendreCorps(std::exchange(corpsPris_, 0));
    if (garder) return attendreRequete(false);
    finir();
  }

  // The connection's last reply has gone (or failed): the sending side is closed, and what the
  // client still sends is read and dropped until it closes too. Closing with unread bytes would
  // reset the connection and could destroy a reply the client has not read yet. At most
  // `corpsMax` bytes are dropped that way, within `delaiRequete`, the connection silent
  // meanwhile; then the session ends and the socket closes.
  void finir() {
    beast::error_code ignore;
    sock_.shutdown(tcp::socket::shutdown_send, ignore);
    tampon_.consume(tampon_.size());
    tampon_.shrink_to_fit();
    seTaire();
    armer(in_.options.delaiRequete);
    jeter(in_.options.corpsMax);
  }

  void jeter(std::uint64_t reste) {
    if (reste == 0) return;
    const std::size_t bloc = std::min<std::uint64_t>({reste, 4096, tampon_.max_size()});
    sock_.async_read_some(tampon_.prepare(bloc),
                          [soi = shared_from_this(), reste](beast::error_code ec, std::size_t n) {
                            if (!ec) soi->jeter(reste - std::min<std::uint64_t>(n, reste));
                          });
  }

  void repondreEtFermer(Reponse r) {
    fermer_ = true;
    executer(std::move(r));
  }

  Ecouteur::Interne& in_;
  tcp::socket sock_;
  beast::flat_buffer tampon_;
  std::optional<http::request_parser<http::string_body>> analyseur_;
  std::uint64_t corpsPris_ = 0;  // taken from the listener's ceiling for the request's body
  Requete requete_;
  Envoi envoi_;
  std::optional<http::response_serializer<http::string_body>> serialiseur_;
  bool surActionneur_ = false;  // an action thread is sending on the socket
  bool fermer_ = false;         // the reply being sent is the connection's last
  // Under the listener's lock: the session's place among the silent ones while it is silent,
  // and whether it was cut to make room.
  std::optional<std::list<Session*>::iterator> place_;
  bool evincee_ = false;
  // The current silence's deadline, and its number among the session's deadlines.
  asio::steady_timer delai_;
  std::uint64_t tourDelai_ = 0;
};

void Ecouteur::Interne::accepter() {
  accepteur.async_accept(asio::make_strand(io),
                         [this](beast::error_code ec, tcp::socket sock) { surAccepte(ec, std::move(sock)); });
}

void Ecouteur::Interne::surAccepte(const beast::error_code& ec, tcp::socket sock) {
  {
    std::lock_guard verrou(mu);
    if (arrete) return;
  }
  beast::error_code ignore;
  if (!ec) {
    if (!reserve.is_open()) {
      // This connection took the descriptor the reserve let go (or one given back since). The
      // reserve takes another one if there is one; otherwise room is made (a silent connection
      // is cut, unless one already was) and this one stays. Only when no connection is silent
      // is this one dropped, which gives the reserve its descriptor: a connection at work never
      // is.
      reserve.open(tcp::v4(), ignore);
      if (!reserve.is_open() && !faireDeLaPlace()) {
        sock.close(ignore);
        reserve.open(tcp::v4(), ignore);
        return accepter();
      }
    }
    // The next connection is awaited first, so that nothing done for this one can stop that.
    accepter();
    // A reply may go out as its header and then its body: without this, the body waits for the
    // peer's delayed acknowledgement of the header, some 40 ms per reply.
    sock.set_option(tcp::no_delay(true), ignore);
    try {
      std::make_shared<Session>(*this, std::move(sock))->demarrer();
    } catch (const std::exception&) {
      // Out of memory for this connection: it is closed, the others go on.
    }
    return;
  }
  if (manqueDeDescripteurs(ec)) {
    // The system allocates the descriptor before it looks for a connection, so this failure
    // comes back at once while the shortage lasts: the reserve's descriptor is let go, and the
    // connection that takes it is kept or dropped as above.
    if (reserve.is_open()) {
      reserve.close(ignore);
      return accepter();
    }
    // The reserve is spent: the descriptor of a connection cut to make room (one more is cut
    // if none is on its way) comes back once its session has ended, by steps already queued
    // on the I/O threads; accepting resumes behind them.
    if (faireDeLaPlace()) return asio::post(accepteur.get_executor(), [this] { reprendre(); });
  }
  // Any other failure (or a shortage with no connection silent): the system is short of
  // something that may come back; accepting resumes after a pause rather than spinning.
  pause.expires_after(std::chrono::milliseconds(50));
  pause.async_wait([this](beast::error_code attente) {
    if (!attente) reprendre();
  });
}

bool Ecouteur::Interne::faireDeLaPlace() {
  std::lock_guard verrou(mu);
  if (evincees != 0) return true;
  if (silencieuses.empty()) return false;
  silencieuses.front()->evincer();
  return true;
}

void Ecouteur::Interne::reprendre() {
  {
    std::lock_guard verrou(mu);
    if (arrete) return;
  }
  accepter();
}

Ecouteur::Ecouteur(std::unique_ptr<Interne> interne) : interne_(std::move(interne)) {}

Ecouteur::~Ecouteur() = default;

Resultat<std::unique_ptr<Ecouteur>> Ecouteur::ouvrir(const std::string& adresse, unsigned short port) {
  auto interne = std::make_unique<Interne>();
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(adresse, ec);
  if (ec) return echoue(ec.message());
  tcp::endpoint point(ip, port);
  auto& a = interne->accepteur;
  if (a.open(point.protocol(), ec); ec) return echoue(ec.message());
  if (a.bind(point, ec); ec) return echoue(ec.message());
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) return echoue(ec.message());
  // Without it, a shortage is met by the pause until a connection accepted can refill it.
  interne->reserve.open(tcp::v4(), ec);
  return std::unique_ptr<Ecouteur>(new Ecouteur(std::move(interne)));
}

std::string Ecouteur::adresse() const {
  auto point = interne_->accepteur.local_endpoint();
  return point.address().to_string() + ":" + std::to_string(point.port());
}

unsigned short Ecouteur::port() const { return interne_->accepteur.local_endpoint().port(); }

void Ecouteur::servir(Gestionnaire gestionnaire, const OptionsServeur& options) {
  Interne& in = *interne_;
  in.gestionnaire = std::move(gestionnaire);
  in.options = options;
  in.travailleurs.emplace(options.filsActions);
  asio::post(in.accepteur.get_executor(), [&in] { in.reprendre(); });
  const auto executer = [&in] {
    for (;;) {
      try {
        in.io.run();
        return;
      } catch (const std::exception&) {
        // A step of one connection ran out of memory: that connection is lost, not the server.
      }
    }
  };
  std::vector<std::thread> fils;
  for (unsigned i = 1; i < options.filsES; ++i) {
    try {
      fils.emplace_back(executer);
    } catch (const std::system_error&) {
      break;  // fewer I/O threads, the same service
    }
  }
  executer();
  for (auto& f : fils) f.join();
  in.travailleurs.reset();
}

void Ecouteur::arreter() {
  Interne& in = *interne_;
  std::lock_guard verrou(in.mu);
  if (in.arrete) return;
  in.arrete = true;
  for (Session* s : in.sessions) s->couper();
  asio::post(in.accepteur.get_executor(), [&in] {
    beast::error_code ignore;
    in.accepteur.close(ignore);
    in.reserve.close(ignore);
    in.pause.cancel();
  });
}

ServeurEnFond::ServeurEnFond(std::unique_ptr<Ecouteur> ecouteur, Gestionnaire gestionnaire, OptionsServeur options)
    : ecouteur_(std::move(ecouteur)) {
  fil_ = std::thread(
      [e = ecouteur_.get(), g = std::move(gestionnaire), options]() mutable { e->servir(std::move(g), options); });
}

ServeurEnFond::~ServeurEnFond() {
  ecouteur_->arreter();
  fil_.join();
}

}  // namespace ardev::web
