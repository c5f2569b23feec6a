#include "web/serveur_http.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace ardev::web {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Large enough for any request of the page; anything bigger is refused and the connection shut.
constexpr std::uint64_t kCorpsMax = 1 << 20;

Reponse reponseTexte(http::status statut, unsigned version, std::string texte) {
  Reponse r{statut, version};
  r.set(http::field::content_type, "text/plain; charset=utf-8");
  r.body() = std::move(texte);
  r.prepare_payload();
  return r;
}

// A handler's decimal count (kEnteteCoupure, kEnteteGoutte), at most `plafond`; an unreadable
// count gives 0.
std::size_t compteBorne(std::string_view valeur, std::size_t plafond) {
  std::size_t n = 0;
  for (char c : valeur) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n >= plafond) return plafond;
  }
  return n;
}

}  // namespace

struct Ecouteur::Interne {
  asio::io_context io;
  tcp::acceptor accepteur{io};

  std::mutex mu;  // guards the two fields below; never held while serving
  std::condition_variable fini;
  std::set<tcp::socket*> connexions;
  bool arrete = false;

  void servirConnexion(tcp::socket& sock, const Gestionnaire& gestionnaire) {
    boost::beast::flat_buffer tampon;
    for (;;) {
      http::request_parser<http::string_body> analyseur;
      analyseur.body_limit(kCorpsMax);
      boost::beast::error_code ec;
      http::read(sock, tampon, analyseur, ec);
      if (ec == http::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
          ec == asio::error::shut_down || ec == asio::error::bad_descriptor)
        return;
      if (ec) {
        // Malformed or oversized request: a clear answer, then the connection ends.
        Reponse r = reponseTexte(http::status::bad_request, 11, "400 Bad Request\n");
        r.keep_alive(false);
        http::write(sock, r, ec);
        return;
      }
      Requete requete = analyseur.release();
      Reponse reponse;
      try {
        reponse = gestionnaire(requete);
      } catch (const std::exception&) {
        reponse = reponseTexte(http::status::internal_server_error, requete.version(),
                               "500 Internal Server Error\n");
      }
      reponse.version(requete.version());
      reponse.keep_alive(requete.keep_alive());
      if (auto coupure = reponse.find(kEnteteCoupure); coupure != reponse.end()) {
        const std::size_t garder = compteBorne({coupure->value().data(), coupure->value().size()}, reponse.body().size());
        reponse.erase(coupure);
        reponse.keep_alive(false);
        reponse.prepare_payload();
        http::response_serializer<http::string_body> serialiseur(reponse);
        http::write_header(sock, serialiseur, ec);
        if (!ec) asio::write(sock, asio::buffer(reponse.body().data(), garder), ec);
        return;
      }
      if (auto goutte = reponse.find(kEnteteGoutte); goutte != reponse.end()) {
        const auto pause = std::chrono::milliseconds(compteBorne({goutte->value().data(), goutte->value().size()}, 60000));
        reponse.erase(goutte);
        reponse.keep_alive(false);
        reponse.prepare_payload();
        http::response_serializer<http::string_body> serialiseur(reponse);
        http::write_header(sock, serialiseur, ec);
        for (std::size_t i = 0; !ec && i < reponse.body().size(); ++i) {
          std::this_thread::sleep_for(pause);
          asio::write(sock, asio::buffer(reponse.body().data() + i, 1), ec);
        }
        return;
      }
      if (!reponse.has_content_length() && !reponse.chunked()) reponse.prepare_payload();
      http::write(sock, reponse, ec);
      if (ec || !requete.keep_alive()) return;
    }
  }
};

Ecouteur::Ecouteur(std::unique_ptr<Interne> interne) : interne_(std::move(interne)) {}

Ecouteur::~Ecouteur() {
  arreter();
  std::unique_lock verrou(interne_->mu);
  interne_->fini.wait(verrou, [&] { return interne_->connexions.empty(); });
}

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
  return std::unique_ptr<Ecouteur>(new Ecouteur(std::move(interne)));
}

std::string Ecouteur::adresse() const {
  auto point = interne_->accepteur.local_endpoint();
  return point.address().to_string() + ":" + std::to_string(point.port());
}

unsigned short Ecouteur::port() const { return interne_->accepteur.local_endpoint().port(); }

void Ecouteur::servir(Gestionnaire gestionnaire) {
  auto partage = std::make_shared<const Gestionnaire>(std::move(gestionnaire));
  Interne& in = *interne_;
  std::function<void()> accepter = [&in, partage, &accepter] {
    in.accepteur.async_accept([&in, partage, &accepter](boost::system::error_code ec, tcp::socket sock) {
      if (ec) return;  // closed by arreter
      auto possede = std::make_shared<tcp::socket>(std::move(sock));
      {
        std::lock_guard verrou(in.mu);
        if (in.arrete) return;
        in.connexions.insert(possede.get());
      }
      std::thread([&in, partage, possede = std::move(possede)]() mutable {
        in.servirConnexion(*possede, *partage);
        boost::system::error_code ignore;
        possede->shutdown(tcp::socket::shutdown_both, ignore);
        std::lock_guard verrou(in.mu);
        in.connexions.erase(possede.get());
        // Released before the listener may be destroyed: a socket belongs to its io_context
        // and must not outlive it.
        possede.reset();
        partage.reset();
        in.fini.notify_all();
      }).detach();
      accepter();
    });
  };
  accepter();
  in.io.run();
}

void Ecouteur::arreter() {
  Interne& in = *interne_;
  {
    std::lock_guard verrou(in.mu);
    if (!in.arrete) {
      in.arrete = true;
      // Wakes the connections blocked in a read; each then ends on its own thread.
      for (tcp::socket* s : in.connexions) ::shutdown(s->native_handle(), 2 /* both ways */);
    }
  }
  asio::post(in.io, [&in] {
    boost::system::error_code ignore;
    in.accepteur.close(ignore);
  });
}

ServeurEnFond::ServeurEnFond(std::unique_ptr<Ecouteur> ecouteur, Gestionnaire gestionnaire)
    : ecouteur_(std::move(ecouteur)) {
  fil_ = std::thread([e = ecouteur_.get(), g = std::move(gestionnaire)]() mutable { e->servir(std::move(g)); });
}

ServeurEnFond::~ServeurEnFond() {
  ecouteur_->arreter();
  fil_.join();
}

}  // namespace ardev::web
