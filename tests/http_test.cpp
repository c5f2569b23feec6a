// The platform's HTTP client against servers on the loopback interface: an ordinary HTTP
// server for well-formed replies, and a raw socket server for replies cut short or stalled.

#include <utility>  // before asio: Boost 1.74 needs it under C++23 with GCC 12

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "commun/texte.h"
#include "demo/gzip.h"
#include "plateforme/http.h"
#include "plateforme/http_interne.h"
#include "web/serveur_http.h"
#ifdef _WIN32
#include "tests/wine_win.h"
#else
#include <unistd.h>

#include "tests/memoire.h"
#endif

namespace ardev {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// "bonjour", gzip-compressed.
constexpr unsigned char kBonjourGzip[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                                          0x4b, 0xca, 0xcf, 0xcb, 0xca, 0x2f, 0x2d, 0x02, 0x00, 0xc8,
                                          0xf0, 0xb6, 0xa5, 0x07, 0x00, 0x00, 0x00};

web::Reponse reponse(http::status statut, std::string corps) {
  web::Reponse r{statut, 11};
  r.body() = std::move(corps);
  r.prepare_payload();
  return r;
}

std::optional<std::string> entete(const web::Requete& r, std::string_view nom) {
  const auto it = r.find(boost::beast::string_view(nom.data(), nom.size()));
  if (it == r.end()) return std::nullopt;
  return std::string(it->value());
}

// An ordinary server with a few routes; it keeps every request it was sent.
class ServeurOrdinaire {
 public:
  ServeurOrdinaire()
      : serveur_(web::Ecouteur::ouvrir("127.0.0.1", 0).value(), [this](const web::Requete& r) { return repondre(r); }) {}

  std::string url(const std::string& chemin) const { return serveur_.url() + chemin; }
  std::vector<web::Requete> recues() const {
    std::lock_guard v(mu_);
    return recues_;
  }
  // From now on, a request for `chemin` is answered `statut` with this Location, after `attente`.
  void rediriger(const std::string& chemin, int statut, std::string location,
                 std::chrono::milliseconds attente = 0ms) {
    std::lock_guard v(mu_);
    redirections_[chemin] = {statut, std::move(location), attente};
  }

 private:
  struct Redirection {
    int statut;
    std::string location;
    std::chrono::milliseconds attente;
  };

  web::Reponse repondre(const web::Requete& r) {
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
      if (entete(r, "Accept-Encoding").value_or("").find("gzip") == std::string::npos)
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

// A loopback server on a thread of its own, for one connection at a time: it accepts, reads the
// request's head and hands the connection and the head to `traiter`, then takes the next
// connection unless `traiter` answered false. Destroyed, it wakes every wait and a blocked
// accept, and joins its thread.
class Accueil {
 public:
  using Traitement = std::function<bool(tcp::socket& connexion, const std::string& tete)>;

  explicit Accueil(Traitement traiter, const std::string& adresse = "127.0.0.1", unsigned short port = 0)
      : traiter_(std::move(traiter)) {
    accepteur_.open(tcp::v4());
    accepteur_.bind({asio::ip::make_address(adresse), port});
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
    tcp::socket reveil(io_);
    reveil.connect(accepteur_.local_endpoint(), ec);
    fil_.join();
  }

  tcp::endpoint point() const { return accepteur_.local_endpoint(); }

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
      tcp::socket sock(io_);
      accepteur_.accept(sock, ec);
      if (ec || !attendre(0ms)) return;
      asio::streambuf lu;
      const std::size_t n = asio::read_until(sock, lu, "\r\n\r\n", ec);
      if (ec) continue;
      if (!traiter_(sock, std::string(asio::buffers_begin(lu.data()), asio::buffers_begin(lu.data()) + static_cast<long>(n))))
        return;
    }
  }

  const Traitement traiter_;
  std::mutex mu_;  // guards arrete_
  std::condition_variable fin_;
  bool arrete_ = false;
  asio::io_context io_;
  tcp::acceptor accepteur_{io_};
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
        accueil_([this](tcp::socket& sock, const std::string& tete) { return repondre(sock, tete); }, adresse, port) {}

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
  bool repondre(tcp::socket& sock, const std::string& tete) {
    {
      std::lock_guard v(mu_);
      tetes_.push_back(tete);
    }
    boost::system::error_code ec;
    asio::write(sock, asio::buffer(repondeur_(tete)), ec);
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

  ServeurFlot(std::string tete, Bloc bloc, std::chrono::milliseconds pause = 0ms)
      : tete_(std::move(tete)),
        bloc_(std::move(bloc)),
        pause_(pause),
        accueil_([this](tcp::socket& sock, const std::string&) { return envoyer(sock); }) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(accueil_.point().port()) + "/flot"; }

 private:
  bool envoyer(tcp::socket& sock) {
    boost::system::error_code ec;
    asio::write(sock, asio::buffer(tete_), ec);
    for (std::uint64_t i = 0; !ec; ++i) {
      if (!accueil_.attendre(pause_)) return false;
      const std::string b = bloc_(i);
      if (b.empty()) break;
      asio::write(sock, asio::buffer(b), ec);
    }
    return true;
  }

  const std::string tete_;
  const Bloc bloc_;
  const std::chrono::milliseconds pause_;
  Accueil accueil_;  // last: it stops before what it uses goes
};

// Wine's WinHTTP keeps idle connections open for 30 s whatever its client does, and the
// ordinary server waits for its connections before it goes: on the Windows build, requests to
// it ask for their connection to be closed after the reply.
RequeteHTTP requete(std::string methode, std::string url, EntetesHTTP entetes = {},
                    std::optional<std::string> corps = std::nullopt) {
#ifdef _WIN32
  entetes.emplace_back("Connection", "close");
#endif
  return {std::move(methode), std::move(url), std::move(entetes), std::move(corps)};
}

TEST(ReponseHTTP, LongueurAnnonceeSeulementEnChiffres) {
  const struct {
    EntetesHTTP entetes;
    std::optional<std::uint64_t> attendu;
  } cas[] = {
      {{{"content-length", "1234"}}, 1234},
      {{{"Content-Length", "18446744073709551615"}}, std::nullopt},  // 20 digits
      {{{"Content-Length", "9999999999999999999"}}, 9999999999999999999u},
      {{{"Content-Length", ""}}, std::nullopt},
      {{{"Content-Length", "+12"}}, std::nullopt},
      {{{"Content-Length", "12 "}}, std::nullopt},
      {{{"Content-Type", "text/plain"}}, std::nullopt},
  };
  for (const auto& c : cas) {
    ReponseHTTP r;
    r.entetes = c.entetes;
    EXPECT_EQ(r.longueurAnnoncee(), c.attendu) << ::testing::PrintToString(c.entetes);
  }
}

TEST(ClientHTTP, EnvoieMethodeEntetesEtCorpsEtRendLaReponse) {
  ServeurOrdinaire serveur;
  const auto client = creerClientHTTP();
  const std::string corps("{\"computer\":\"PC\"}\0fin", 21);
  const auto r = client->envoyer(requete("POST", serveur.url("/echo"),
                                  {{"Content-Type", "application/json"}, {"User-Agent", "ardev.exe/1.5"},
                                   {"Authorization", "Bearer jeton"}},
                                  corps));
  ASSERT_TRUE(r.has_value()) << r.error().texte;
  EXPECT_EQ(r->statut, 201);
  EXPECT_TRUE(r->corpsComplet);
  EXPECT_EQ(r->corps, "reçu 21");
  EXPECT_EQ(r->entete("x-reponse-essai"), "valeur 1") << "the first of two, whatever the case";
  EXPECT_EQ(r->entete("Absent"), std::nullopt);
  bool nomTelQuel = false;
  for (const auto& [nom, valeur] : r->entetes) nomTelQuel = nomTelQuel || nom == "X-Reponse-Essai";
  EXPECT_TRUE(nomTelQuel) << "header names stay as the server wrote them";

  const auto recues = serveur.recues();
  ASSERT_EQ(recues.size(), 1u);
  const auto& q = recues[0];
  EXPECT_EQ(q.method(), http::verb::post);
  EXPECT_EQ(q.target(), "/echo");
  EXPECT_EQ(q.body(), corps);
  EXPECT_EQ(entete(q, "Content-Type"), "application/json");
  EXPECT_EQ(entete(q, "User-Agent"), "ardev.exe/1.5");
  EXPECT_EQ(entete(q, "Authorization"), "Bearer jeton");
}

TEST(ClientHTTP, NAjouteNiAgentNiTypeDeLuiMeme) {
  ServeurOrdinaire serveur;
  const auto client = creerClientHTTP();
  ASSERT_TRUE(client->envoyer(requete("GET", serveur.url("/rien"))).has_value());
  ASSERT_TRUE(client->envoyer(requete("POST", serveur.url("/formulaire"), {}, "a=b")).has_value());
  const auto recues = serveur.recues();
  ASSERT_EQ(recues.size(), 2u);
  for (const auto& q : recues) {
    EXPECT_EQ(entete(q, "User-Agent"), std::nullopt) << q.target();
    EXPECT_EQ(entete(q, "Content-Type"), std::nullopt) << q.target();
    EXPECT_EQ(entete(q, "Cookie"), std::nullopt) << q.target();
  }
  EXPECT_EQ(recues[0].method(), http::verb::get);
  EXPECT_EQ(recues[1].body(), "a=b");
}

TEST(ClientHTTP, RendChaqueStatutAvecSonCorps) {
  ServeurOrdinaire serveur;
  const auto client = creerClientHTTP();
  const struct {
    int statut;
    std::string corps;
  } cas[] = {{200, "corps 200"}, {204, ""}, {401, "corps 401"}, {404, "corps 404"}, {500, "corps 500"}, {503, "corps 503"}};
  for (const auto& c : cas) {
    const auto r = client->envoyer(requete("GET", serveur.url("/statut/" + std::to_string(c.statut))));
    ASSERT_TRUE(r.has_value()) << c.statut << ": " << r.error().texte;
    EXPECT_EQ(r->statut, c.statut);
    EXPECT_EQ(r->corps, c.corps) << c.statut;
    EXPECT_TRUE(r->corpsComplet) << c.statut;
  }
}

TEST(ClientHTTP, DefaitLaCompressionEtSuitLesRedirections) {
  ServeurOrdinaire serveur;
  const auto client = creerClientHTTP();

  const auto g = client->envoyer(requete("GET", serveur.url("/gzip")));
  ASSERT_TRUE(g.has_value()) << g.error().texte;
  EXPECT_EQ(g->corps, "bonjour");
  EXPECT_TRUE(g->corpsComplet);

  const auto r = client->envoyer(requete("GET", serveur.url("/depart"), {{"X-Essai", "suivi"}}));
  ASSERT_TRUE(r.has_value()) << r.error().texte;
  EXPECT_EQ(r->statut, 200);
  EXPECT_EQ(r->corps, "arrivé");
  EXPECT_EQ(r->entete("X-Final"), "oui") << "headers of the final reply";
  EXPECT_EQ(r->entete("Location"), std::nullopt) << "no header of the redirects";
  std::vector<std::string> cibles;
  for (const auto& q : serveur.recues()) cibles.emplace_back(q.target());
  EXPECT_EQ(cibles, (std::vector<std::string>{"/gzip", "/depart", "/etape", "/arrivee"}));
}

TEST(ClientHTTP, LaCibleDUneRedirection) {
  const std::string base = "http://h.test:81/a/b/c?q=1#haut";
  const struct {
    std::string location, attendu;
  } cas[] = {
      {"https://x.test/p?y=%2F+z", "https://x.test/p?y=%2F+z"},
      {"HTTP://X.test", "HTTP://X.test"},
      {"http://x.test/a/../b/./c", "http://x.test/b/c"},
      {"//autre.test:82/d?e", "http://autre.test:82/d?e"},
      {"/d/e?f=%C3%A9&g=", "http://h.test:81/d/e?f=%C3%A9&g="},
      {"?z=2", "http://h.test:81/a/b/c?z=2"},
      {"?", "http://h.test:81/a/b/c?"},
      {"d", "http://h.test:81/a/b/d"},
      {"d/", "http://h.test:81/a/b/d/"},
      {"../d?x", "http://h.test:81/a/d?x"},
      {"./../../../../d", "http://h.test:81/d"},
      {"/a/./b/../c/..", "http://h.test:81/a/"},
      {"..", "http://h.test:81/a/"},
      {"d#bas", "http://h.test:81/a/b/d"},
      {"", "http://h.test:81/a/b/c?q=1"},
      {"#bas", "http://h.test:81/a/b/c?q=1"},
  };
  for (const auto& c : cas) EXPECT_EQ(resoudreUrl(base, c.location), c.attendu) << "[" << c.location << "]";
  EXPECT_EQ(resoudreUrl("http://h.test", "d?e"), "http://h.test/d?e") << "a host without a path stands for /";
  EXPECT_EQ(resoudreUrl("http://h.test/", "../../d"), "http://h.test/d");
}

// The target of a request head's request line, and one of its headers (name without regard to
// case), as a raw server read them.
std::string cibleDe(std::string_view tete) {
  const auto debut = tete.find(' ') + 1;
  return std::string(tete.substr(debut, tete.find(' ', debut) - debut));
}
std::optional<std::string> enteteDe(std::string_view tete, std::string_view nom) {
  for (auto fin = tete.find("\r\n"); fin != std::string_view::npos; fin = tete.find("\r\n")) {
    const std::string_view ligne = tete.substr(0, fin);
    tete.remove_prefix(fin + 2);
    if (ligne.size() > nom.size() && ligne[nom.size()] == ':' && egauxSansCasse(ligne.substr(0, nom.size()), nom))
      return std::string(ligne.substr(nom.size() + 2));
  }
  return std::nullopt;
}

// A server that answers every request at once and closes its connection after the reply: a
// redirect for the targets it was given, else 200 with the target as the body.
class ServeurRedirections {
 public:
  explicit ServeurRedirections(const std::string& adresse = "127.0.0.1", unsigned short port = 0)
      : brut_([this](const std::string& tete) { return repondre(tete); }, ServeurBrut::Ensuite::fermer, adresse, port) {}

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
      return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cible.size()) + "\r\nConnection: close\r\n\r\n" + cible;
    return "HTTP/1.1 " + std::to_string(redirection->first) + " Ailleurs\r\nLocation: " + redirection->second +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }

  std::mutex mu_;  // guards redirections_
  std::map<std::string, std::pair<int, std::string>> redirections_;
  ServeurBrut brut_;  // last: it stops before the routes go
};

// A server on another loopback address with the same port as `voisin`, so that only the host
// differs; any free port when that one is taken there.
std::unique_ptr<ServeurRedirections> surUneAutreAdresse(const ServeurRedirections& voisin) {
  try {
    return std::make_unique<ServeurRedirections>("127.0.0.2", voisin.port());
  } catch (const std::exception&) {
    return std::make_unique<ServeurRedirections>("127.0.0.2");
  }
}

// The requests that `serveur` received for `cible`.
std::vector<web::Requete> recuesPour(const ServeurOrdinaire& serveur, std::string_view cible) {
  std::vector<web::Requete> r;
  for (auto& q : serveur.recues())
    if (std::string_view(q.target().data(), q.target().size()) == cible) r.push_back(q);
  return r;
}

// Requests sent as the program sends them, without the "Connection: close" of `requete`: these
// servers close their connections themselves.
TEST(ClientHTTP, UneRedirectionVersUnAutreHoteOuPortNeRecoitPasLAutorisation) {
  ServeurRedirections depart, autrePort;
  const auto autreHote = surUneAutreAdresse(depart);
  // The query as the server wrote it, escapes and all.
  const std::string arrivee = "/arrivee?dossier=a%2Fb&nom=%C3%A9t%C3%A9+x&vide=";
  const struct {
    const char* nom;
    std::string location;
    const ServeurRedirections* destination;
    bool autorisation;
  } cas[] = {
      {"path on the same origin", arrivee, &depart, true},
      {"relative path on the same origin", arrivee.substr(1), &depart, true},
      {"same origin written in full", depart.url(arrivee), &depart, true},
      {"another port", autrePort.url(arrivee), &autrePort, false},
      {"another host", autreHote->url(arrivee), autreHote.get(), false},
  };
  const auto client = creerClientHTTP();
  int n = 0;
  for (const int statut : {302, 307})
    for (const auto& c : cas) {
      const std::string chemin = "/redirige-" + std::to_string(++n);
      depart.rediriger(chemin, statut, c.location);
      const auto avant = c.destination->recues(arrivee).size();
      const auto r = client->envoyer(
          {"GET", depart.url(chemin), {{"Authorization", "Bearer jeton-secret"}, {"X-Essai", "garde"}}, std::nullopt});
      if (!r) {
        ADD_FAILURE() << statut << ", " << c.nom << ": " << r.error().texte;
        continue;
      }
      EXPECT_EQ(r->statut, 200) << statut << ", " << c.nom;
      EXPECT_EQ(r->corps, arrivee) << statut << ", " << c.nom << ": the query reaches the server as it was written";
      const auto recues = c.destination->recues(arrivee);
      if (recues.size() != avant + 1) {
        ADD_FAILURE() << statut << ", " << c.nom << ": " << recues.size() - avant << " requests arrived";
        continue;
      }
      EXPECT_EQ(enteteDe(recues.back(), "Authorization"),
                c.autorisation ? std::optional<std::string>("Bearer jeton-secret") : std::nullopt)
          << statut << ", " << c.nom;
      EXPECT_EQ(enteteDe(recues.back(), "X-Essai"), "garde") << statut << ", " << c.nom << ": other headers follow";
    }
  for (const auto* serveur : {&autrePort, autreHote.get()})
    for (const auto& t : serveur->toutes()) EXPECT_EQ(enteteDe(t, "Authorization"), std::nullopt) << t;
}

TEST(ClientHTTP, UnAllerRetourRendLAutorisationAuSeulHoteDeDepart) {
  ServeurRedirections depart, ailleurs;
  depart.rediriger("/aller", 307, ailleurs.url("/passage"));
  ailleurs.rediriger("/passage", 302, depart.url("/retour?x=1"));
  const auto r = creerClientHTTP()->envoyer({"GET", depart.url("/aller"), {{"Authorization", "Bearer jeton"}}, std::nullopt});
  ASSERT_TRUE(r.has_value()) << r.error().texte;
  EXPECT_EQ(r->corps, "/retour?x=1");
  const auto passage = ailleurs.recues("/passage"), retour = depart.recues("/retour?x=1");
  ASSERT_EQ(passage.size(), 1u);
  ASSERT_EQ(retour.size(), 1u);
  EXPECT_EQ(enteteDe(passage[0], "Authorization"), std::nullopt);
  EXPECT_EQ(enteteDe(retour[0], "Authorization"), "Bearer jeton");
}

TEST(ClientHTTP, UnPostRedirigeSelonLeStatut) {
  const struct {
    int statut;
    http::verb methode;
    bool corps;
  } cas[] = {
      {301, http::verb::get, false}, {302, http::verb::get, false}, {303, http::verb::get, false},
      {307, http::verb::post, true}, {308, http::verb::post, true},
  };
  ServeurOrdinaire serveur;
  const auto client = creerClientHTTP();
  for (const auto& c : cas) {
    const std::string depart = "/poste/" + std::to_string(c.statut), arrivee = "/recu/" + std::to_string(c.statut);
    serveur.rediriger(depart, c.statut, arrivee);
    const auto r = client->envoyer(requete("POST", serveur.url(depart), {{"Content-Type", "application/json"}}, "{\"a\":\"b\"}"));
    ASSERT_TRUE(r.has_value()) << c.statut << ": " << r.error().texte;
    EXPECT_EQ(r->corps, arrivee) << c.statut;
    const auto recues = recuesPour(serveur, arrivee);
    ASSERT_EQ(recues.size(), 1u) << c.statut;
    EXPECT_EQ(recues[0].method(), c.methode) << c.statut;
    EXPECT_EQ(recues[0].body(), c.corps ? "{\"a\":\"b\"}" : "") << c.statut;
  }
}

TEST(ClientHTTP, DixRedirectionsAuPlus) {
  ServeurOrdinaire serveur;
  serveur.rediriger("/boucle", 302, "/boucle");
  const auto r = creerClientHTTP()->envoyer(requete("GET", serveur.url("/boucle")));
  if (r) {
    EXPECT_EQ(r->statut, 302) << "the last redirect is the reply";
  }
  EXPECT_EQ(serveur.recues().size(), 11u) << "the first request and ten redirects";
}

// Each step of the chain waits 250 ms before its redirect: the third is asked for only after
// 500 ms, past the 400 ms of the exchange, which no step passes alone.
TEST(ClientHTTP, LeDelaiCouvreToutesLesRedirections) {
  ServeurOrdinaire serveur;
  serveur.rediriger("/lent/1", 302, "/lent/2", 250ms);
  serveur.rediriger("/lent/2", 302, "/lent/3", 250ms);
  const auto r = creerClientHTTP(400ms)->envoyer(requete("GET", serveur.url("/lent/1")));
  ASSERT_FALSE(r.has_value()) << "status " << r->statut << ": " << r->corps;
  EXPECT_EQ(r.error().type, EchecHTTP::pasDeReponse);
  EXPECT_TRUE(recuesPour(serveur, "/lent/3").empty());
}

TEST(ClientHTTP, SansServeurPasDeReponse) {
  unsigned short port = 0;
  {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  const auto r = creerClientHTTP()->envoyer(requete("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().type, EchecHTTP::pasDeReponse);
}

// Wine's WinHTTP reads a chunked body up to the connection's end without checking that the
// last chunk came: there a cut chunked body cannot be told from a whole one.
bool chunksVerifies() {
#ifdef _WIN32
  return !test::sousWine();
#else
  return true;
#endif
}

TEST(ClientHTTP, CorpsCoupeRenduAvecLesOctetsLus) {
  const struct {
    const char* nom;
    std::string octets;
    int statut;
    std::string corps;
    bool complet;
  } cas[] = {
      {"closed before Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", 200, "0123456789", false},
      {"chunks without their end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", 200, "abcde", false},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\nZZ\r\nxyz", 200, "abcde", false},
      {"error status cut short", "HTTP/1.1 500 Oops\r\nContent-Length: 50\r\n\r\n{\"err", 500, "{\"err", false},
      {"body ended by closing", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\ntout le corps", 200, "tout le corps", true},
      {"whole chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 200, "abcde", true},
  };
  const auto client = creerClientHTTP();
  for (const auto& c : cas) {
    ServeurBrut serveur(c.octets, ServeurBrut::Ensuite::fermer);
    const auto r = client->envoyer(requete("GET", serveur.url()));
    ASSERT_TRUE(r.has_value()) << c.nom << ": " << r.error().texte;
    EXPECT_EQ(r->statut, c.statut) << c.nom;
    EXPECT_EQ(r->corps, c.corps) << c.nom;
    if (!c.complet && c.octets.find("chunked") != std::string::npos && !chunksVerifies()) {
      std::cout << "not checked under Wine: completeness of \"" << c.nom << "\"\n";
      continue;
    }
    EXPECT_EQ(r->corpsComplet, c.complet) << c.nom;
  }
}

TEST(ClientHTTP, DelaiDepasseAvantOuPendantLaReponse) {
  const auto client = creerClientHTTP(300ms);
  {
    ServeurBrut muet("", ServeurBrut::Ensuite::attendre);
    const auto r = client->envoyer(requete("GET", muet.url()));
    ASSERT_FALSE(r.has_value()) << "status " << r->statut;
    EXPECT_EQ(r.error().type, EchecHTTP::pasDeReponse);
  }
  {
    ServeurBrut lent("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Essai: lent\r\n\r\ndebut", ServeurBrut::Ensuite::attendre);
    const auto r = client->envoyer(requete("GET", lent.url()));
    ASSERT_TRUE(r.has_value()) << r.error().texte;
    EXPECT_EQ(r->statut, 200);
    EXPECT_EQ(r->entete("X-Essai"), "lent");
    EXPECT_EQ(r->corps, "debut");
    EXPECT_FALSE(r->corpsComplet);
  }
}

TEST(ClientHTTP, UrlInvalideSansRienEnvoyer) {
  const auto client = creerClientHTTP();
  for (const std::string url : {"", "pas une url", "ftp://exemple.test/fichier", "http://", "http://127.0.0.1:99999/"}) {
    const auto r = client->envoyer(requete("GET", url));
    ASSERT_FALSE(r.has_value()) << "[" << url << "] gave status " << r->statut;
    EXPECT_EQ(r.error().type, EchecHTTP::urlInvalide) << "[" << url << "]: " << r.error().texte;
    EXPECT_TRUE(r.error().texte.starts_with("URL invalide : ")) << "[" << url << "]: " << r.error().texte;
  }
}

TEST(ClientHTTP, NulOuFinDeLigneDansLaRequeteRefusesSansRienEnvoyer) {
  ServeurOrdinaire serveur;
  const auto client = creerClientHTTP();
  const std::string secret = "Bearer jeton-secret";
  // Each would end a line early: the rest sent as a header of its own, or the text cut there.
  const struct {
    const char* nom;
    RequeteHTTP requete;
    EchecHTTP type;
  } cas[] = {
      {"NUL in a value", requete("GET", serveur.url("/a"), {{"Authorization", secret + std::string(1, '\0') + "x"}}),
       EchecHTTP::requeteInvalide},
      {"CR LF in a value", requete("GET", serveur.url("/a"), {{"Authorization", secret + "\r\nX-Injecte: oui"}}),
       EchecHTTP::requeteInvalide},
      {"LF in a value", requete("GET", serveur.url("/a"), {{"Authorization", secret + "\nX-Injecte: oui"}}),
       EchecHTTP::requeteInvalide},
      {"CR in a value", requete("GET", serveur.url("/a"), {{"Authorization", secret + "\rX-Injecte: oui"}}),
       EchecHTTP::requeteInvalide},
      {"other control in a value", requete("GET", serveur.url("/a"), {{"Authorization", secret + "\x01"}}),
       EchecHTTP::requeteInvalide},
      {"CR LF in a name", requete("GET", serveur.url("/a"), {{"X-Injecte: oui\r\nX-A", "b"}}), EchecHTTP::requeteInvalide},
      {"colon in a name", requete("GET", serveur.url("/a"), {{"X-A: b", "c"}}), EchecHTTP::requeteInvalide},
      {"empty name", requete("GET", serveur.url("/a"), {{"", "c"}}), EchecHTTP::requeteInvalide},
      {"CR LF in the method", requete("GET /b HTTP/1.1\r\nX-Injecte: oui\r\n\r\nGET", serveur.url("/a")),
       EchecHTTP::requeteInvalide},
      {"NUL in the URL", requete("GET", serveur.url("/a") + std::string(1, '\0') + "/b"), EchecHTTP::urlInvalide},
      {"CR LF in the URL", requete("GET", serveur.url("/a\r\nX-Injecte: oui")), EchecHTTP::urlInvalide},
      {"space in the URL", requete("GET", serveur.url("/a b")), EchecHTTP::urlInvalide},
  };
  for (const auto& c : cas) {
    const auto r = client->envoyer(c.requete);
    ASSERT_FALSE(r.has_value()) << c.nom << ": sent, status " << r->statut;
    EXPECT_EQ(r.error().type, c.type) << c.nom << ": " << r.error().texte;
    EXPECT_EQ(r.error().texte.find("secret"), std::string::npos) << c.nom << ": " << r.error().texte;
  }
  EXPECT_TRUE(serveur.recues().empty()) << serveur.recues().size() << " requests reached the server";

  // A tab is a value's own.
  const auto r = client->envoyer(requete("GET", serveur.url("/b"), {{"X-Valeur", "a\tb"}}));
  ASSERT_TRUE(r.has_value()) << r.error().texte;
  const auto recues = serveur.recues();
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(entete(recues[0], "X-Valeur"), "a\tb");
}

TEST(ClientHTTP, HuitActivitesALaFois) {
  ServeurOrdinaire serveur;
  const auto client = creerClientHTTP();
  constexpr int kActivites = 8, kRequetes = 20;
  std::atomic<int> justes = 0;
  std::mutex mu;
  std::vector<std::string> fautes;
  std::vector<std::thread> fils;
  for (int a = 0; a < kActivites; ++a)
    fils.emplace_back([&, a] {
      for (int i = 0; i < kRequetes; ++i) {
        const std::string chemin = "/chemin/" + std::to_string(a) + "/" + std::to_string(i);
        const auto r = client->envoyer(requete("GET", serveur.url(chemin), {{"X-Activite", std::to_string(a)}}));
        if (r && r->statut == 200 && r->corps == chemin && r->corpsComplet) {
          ++justes;
        } else {
          std::lock_guard v(mu);
          fautes.push_back(chemin + ": " + (r ? std::to_string(r->statut) + " " + r->corps : r.error().texte));
        }
      }
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(justes, kActivites * kRequetes);
  EXPECT_TRUE(fautes.empty()) << fautes.front();
}

constexpr std::uint64_t kMioOctets = 1u << 20;

// A body of `total` bytes "abcd...zabcd..." in blocks of 64 KiB.
ServeurFlot::Bloc alphabet(std::uint64_t total) {
  return [total](std::uint64_t i) {
    constexpr std::uint64_t kBloc = 64u << 10;
    if (i * kBloc >= total) return std::string();
    std::string b(static_cast<std::size_t>(std::min(kBloc, total - i * kBloc)), ' ');
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<char>('a' + (i * kBloc + k) % 26);
    return b;
  };
}

std::string debutAlphabet(std::uint64_t n) {
  std::string s(static_cast<std::size_t>(n), ' ');
  for (std::size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>('a' + k % 26);
  return s;
}

ServeurFlot::Bloc unSeul(std::string octets) {
  return [octets = std::move(octets)](std::uint64_t i) { return i == 0 ? octets : std::string(); };
}

// WinHTTP bounds the wait for a reply's whole head by its own time-out; Wine's keeps waiting as
// long as bytes of the head come in.
bool teteBorneeParLeDelai() {
#ifdef _WIN32
  return !test::sousWine();
#else
  return true;
#endif
}

// Wine's WinHTTP hands over a compressed body as it came, undecompressed.
bool decompresse() {
#ifdef _WIN32
  return !test::sousWine();
#else
  return true;
#endif
}

// What the client holds of replies far larger than their ceiling: exactly the ceiling's worth of
// their first (plain) bytes, never more, also when the reply inflates on the way in.
TEST(ClientHTTP, PlafondDuCorpsMemeApresDecompression) {
  constexpr std::uint64_t kCent = 100u * 1000 * 1000;
  const std::string bombe = demo::gzipGonflant("{\"etat\":\"attente\"}", ' ', 1u << 30);
  const std::string petiteBombe = demo::gzipGonflant("{\"etat\":\"attente\"}", ' ', 1000);
  const struct Cas {
    const char* nom;
    std::string tete;
    ServeurFlot::Bloc corps;
    PlafondCorps plafond;
    int statut;
    std::string attendu;
    bool tropLong;
    bool gzip = false;
  } cas[] = {
      {"100 MB announced", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCent) + "\r\n\r\n", alphabet(kCent),
       plafondFixe(kMioOctets), 200, debutAlphabet(kMioOctets), true},
      {"100 MB in chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       [](std::uint64_t i) {
         if (i >= 1600) return std::string(i == 1600 ? "0\r\n\r\n" : "");
         return std::string("10000\r\n") + std::string(65536, 'x') + "\r\n";
       },
       plafondFixe(kMioOctets), 200, std::string(kMioOctets, 'x'), true},
      {"1 GiB from 6.8 MB of gzip",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bombe.size()) + "\r\n\r\n",
       unSeul(bombe), plafondFixe(kMioOctets), 200, "{\"etat\":\"attente\"}" + std::string(kMioOctets - 18, ' '), true,
       true},
      {"gzip within the ceiling",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(petiteBombe.size()) + "\r\n\r\n",
       unSeul(petiteBombe), plafondFixe(kMioOctets), 200, "{\"etat\":\"attente\"}" + std::string(1000, ' '), false,
       true},
      {"exactly the ceiling", "HTTP/1.1 200 OK\r\nContent-Length: 26\r\n\r\n", alphabet(26), plafondFixe(26), 200,
       debutAlphabet(26), false},
      {"one byte more", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\n", alphabet(27), plafondFixe(26), 200,
       debutAlphabet(26), true},
      {"the ceiling of its status", "HTTP/1.1 404 Not Found\r\nContent-Length: 100000\r\n\r\n", alphabet(100000),
       [](int statut) { return statut == 404 ? 10u : kMioOctets; }, 404, debutAlphabet(10), true},
      {"nothing taken", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", alphabet(5), plafondFixe(0), 200, "", true},
  };
  const auto client = creerClientHTTP();
#ifndef _WIN32
  const bool mesure = test::remettrePicAZero();
  const double avant = test::picMio(::getpid()).value_or(0);
#endif
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    ServeurFlot serveur(c.tete, c.corps);
    RequeteHTTP q = requete("GET", serveur.url());
    q.plafond = c.plafond;
    const auto r = client->envoyer(q);
    ASSERT_TRUE(r.has_value()) << r.error().texte;
    EXPECT_EQ(r->statut, c.statut);
    if (c.gzip && !decompresse()) {
      EXPECT_LE(r->corps.size(), kMioOctets);
      std::cout << "not checked under Wine: decompression of \"" << c.nom << "\"\n";
      continue;
    }
    EXPECT_EQ(r->corps.size(), c.attendu.size());
    EXPECT_TRUE(r->corps == c.attendu) << "the body's first bytes, decompressed";
    EXPECT_EQ(r->corpsTropLong, c.tropLong);
    EXPECT_EQ(r->corpsComplet, !c.tropLong);
  }
  // The client goes on as before once a reply was left unread.
  ServeurOrdinaire ordinaire;
  const auto apres = client->envoyer(requete("GET", ordinaire.url("/encore")));
  ASSERT_TRUE(apres.has_value()) << apres.error().texte;
  EXPECT_EQ(apres->corps, "/encore");
#ifndef _WIN32
  if (mesure) {
    const double pic = test::picMio(::getpid()).value_or(0) - avant;
    std::cout << "peak memory while reading bodies of 100 MB and 1 GiB inflated with a ceiling of 1 MiB: +" << pic
              << " MiB\n";
    // Without the ceiling the inflated body alone would take 1 GiB.
    if (test::kMemoireComparable) {
      EXPECT_LT(pic, 64.0);
    }
  }
#endif
}

// A server that trickles its reply for ever is bounded by the overall time-out: before the
// head, the exchange has no reply; during the body, the reply comes with what was received.
TEST(ClientHTTP, FiletSansFinBorneParLeDelai) {
  const auto client = creerClientHTTP(300ms);
  const auto goutte = [](std::uint64_t) { return std::string(" "); };
  if (teteBorneeParLeDelai()) {
    ServeurFlot tete("HTTP/1.1 200 OK\r\nX-Lent: ", goutte, 5ms);
    const auto r = client->envoyer(requete("GET", tete.url()));
    ASSERT_FALSE(r.has_value()) << "status " << r->statut;
    EXPECT_EQ(r.error().type, EchecHTTP::pasDeReponse);
  } else {
    std::cout << "not checked under Wine: a head trickled without end (Wine's WinHTTP waits for it as long as "
                 "bytes come)\n";
  }
  for (const std::string tete : {"HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n{",
                                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n"}) {
    SCOPED_TRACE(tete);
    ServeurFlot corps(tete, tete.find("chunked") == std::string::npos
                                ? ServeurFlot::Bloc(goutte)
                                : ServeurFlot::Bloc([](std::uint64_t) { return std::string("1\r\n \r\n"); }),
                      5ms);
    const auto r = client->envoyer(requete("GET", corps.url()));
    ASSERT_TRUE(r.has_value()) << r.error().texte;
    EXPECT_EQ(r->statut, 200);
    EXPECT_FALSE(r->corpsComplet);
    EXPECT_FALSE(r->corpsTropLong);
    EXPECT_TRUE(r->corps.starts_with("{")) << r->corps;
    std::cout << "bytes of an endless trickle received within a time-out of 300 ms: " << r->corps.size() << "\n";
  }
}

}  // namespace
}  // namespace ardev
