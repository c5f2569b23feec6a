// The loopback HTTP server sends a streamed body as it sends one held in memory: announced by
// its size, followed on the same connection by the next reply, cut short when asked; a stream
// that fails ends its connection and no other. Work that may block runs on a bounded set of
// action threads (or a thread each, when asked) while the I/O threads go on answering; stopping
// cuts off replies still being made; a connection's last reply reaches the client whole,
// whatever the client sent after it; bodies being received share one ceiling; a silent
// connection is closed once its deadline has passed, one at work never.

#include "web/serveur_http.h"

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Work held back until the test lets it go, counting how many pieces wait at once. The waits
// of the test are bounded (10 s) only so that a fault fails the test instead of hanging it.
class Porte {
 public:
  // A request for the gate has reached the handler.
  void arriver() {
    std::lock_guard v(mu_);
    ++arrivees_;
    change_.notify_all();
  }
  bool attendreArrivees(int n) {
    std::unique_lock v(mu_);
    return change_.wait_for(v, std::chrono::seconds(10), [&] { return arrivees_ >= n; });
  }
  void passer() {
    std::unique_lock v(mu_);
    ++dedans_;
    plusGrand_ = std::max(plusGrand_, dedans_);
    change_.notify_all();
    change_.wait(v, [&] { return ouverte_; });
    --dedans_;
  }
  void ouvrir() {
    std::lock_guard v(mu_);
    ouverte_ = true;
    change_.notify_all();
  }
  // True once `n` pieces wait at the same time.
  bool attendreDedans(int n) {
    std::unique_lock v(mu_);
    return change_.wait_for(v, std::chrono::seconds(10), [&] { return dedans_ >= n; });
  }
  int dedans() {
    std::lock_guard v(mu_);
    return dedans_;
  }
  int plusGrand() {
    std::lock_guard v(mu_);
    return plusGrand_;
  }

 private:
  std::mutex mu_;
  std::condition_variable change_;
  int arrivees_ = 0, dedans_ = 0, plusGrand_ = 0;
  bool ouverte_ = false;
};

// Opens the gate when it goes, so that replies awaited after an assertion left early come.
struct Ouverture {
  Porte& porte;
  ~Ouverture() { porte.ouvrir(); }
};

web::Reponse texte(std::string corps) {
  web::Reponse r{http::status::ok, 11};
  r.body() = std::move(corps);
  r.prepare_payload();
  return r;
}

// "/attente..." waits behind the gate as deferred work, "/plustard..." is deferred work that
// answers at once, "/panne" and "/panne-plustard" throw, anything else is answered on the spot;
// every reply is the target, so that a reply sent to the wrong request shows.
web::Gestionnaire gestionnaireAPorte(Porte& porte) {
  return [&porte](const web::Requete& r) -> web::Envoi {
    const std::string cible(r.target());
    if (cible == "/panne") throw std::runtime_error("panne");
    if (cible == "/panne-plustard")
      return web::Envoi::plusTard([]() -> web::Envoi { throw std::runtime_error("panne"); });
    if (cible.starts_with("/attente")) {
      porte.arriver();
      return web::Envoi::plusTard([&porte, &r] {
        porte.passer();
        return web::Envoi(texte(std::string(r.target())));
      });
    }
    if (cible.starts_with("/plustard"))
      return web::Envoi::plusTard([&r] { return web::Envoi(texte(std::string(r.target()))); });
    return texte(cible);
  };
}

// One GET on a connection of its own, its reply read on another thread.
std::future<std::string> demanderAPart(unsigned short port, std::string cible) {
  return std::async(std::launch::async, [port, cible] {
    test::ConnexionLocale c(port);
    return c.get(cible).body();
  });
}

bool pret(std::future<std::string>& f) { return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

TEST(ServeurHTTPActions, TravailDiffereSurDesFilsBornesPendantQueLeResteRepond) {
  Porte porte;
  web::OptionsServeur options;
  options.filsES = 1;
  options.filsActions = 2;
  web::ServeurEnFond serveur{web::Ecouteur::ouvrir("127.0.0.1", 0).value(), gestionnaireAPorte(porte), options};
  const unsigned short port = serveur.ecouteur().port();
  std::vector<std::future<std::string>> attentes;
  const Ouverture ouverture{porte};
  for (int i = 0; i < 5; ++i) attentes.push_back(demanderAPart(port, "/attente/" + std::to_string(i)));
  ASSERT_TRUE(porte.attendreArrivees(5));
  ASSERT_TRUE(porte.attendreDedans(2));
  // Both action threads are held and three pieces of work wait for one; the I/O thread still
  // answers what it can answer itself, on any connection.
  test::ConnexionLocale c(port);
  EXPECT_EQ(c.get("/vite").body(), "/vite");
  EXPECT_EQ(c.get("/vite/2").body(), "/vite/2");
  EXPECT_EQ(porte.dedans(), 2) << "never more work at once than action threads";
  porte.ouvrir();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pret(attentes[i])) << i;
    EXPECT_EQ(attentes[i].get(), "/attente/" + std::to_string(i));
  }
  EXPECT_EQ(porte.plusGrand(), 2);
}

TEST(ServeurHTTPActions, UnFilParTravailQuandDemande) {
  Porte porte;
  web::OptionsServeur options;
  options.filsActions = 0;
  web::ServeurEnFond serveur{web::Ecouteur::ouvrir("127.0.0.1", 0).value(), gestionnaireAPorte(porte), options};
  std::vector<std::future<std::string>> attentes;
  const Ouverture ouverture{porte};
  for (int i = 0; i < 20; ++i)
    attentes.push_back(demanderAPart(serveur.ecouteur().port(), "/attente/" + std::to_string(i)));
  EXPECT_TRUE(porte.attendreDedans(20)) << "every piece of work waits at once, " << porte.dedans() << " do";
  porte.ouvrir();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pret(attentes[i])) << i;
    EXPECT_EQ(attentes[i].get(), "/attente/" + std::to_string(i));
  }
}

TEST(ServeurHTTPActions, RequetesEnchaineesReponduesDansLOrdrePannesComprises) {
  Porte porte;
  web::ServeurEnFond serveur{web::Ecouteur::ouvrir("127.0.0.1", 0).value(), gestionnaireAPorte(porte)};
  test::ConnexionLocale c(serveur.ecouteur().port());
  const char* cibles[] = {"/plustard/a", "/b", "/panne", "/panne-plustard", "/plustard/c", "/d"};
  std::string toutes;
  for (const char* cible : cibles) toutes += std::string("GET ") + cible + " HTTP/1.1\r\nHost: x\r\n\r\n";
  c.ecrireBrut(toutes);  // in one write: the server reads them ahead of their replies
  for (const char* cible : cibles) {
    const web::Reponse r = c.lire();
    if (std::string_view(cible).starts_with("/panne")) {
      EXPECT_EQ(r.result_int(), 500) << cible;
    } else {
      EXPECT_EQ(r.result_int(), 200) << cible;
      EXPECT_EQ(r.body(), cible);
    }
  }
}

// One request on a connection of its own, written raw; the reply's status, or 0 when the
// connection closed without one.
int statutSeul(unsigned short port, const std::string& brut) {
  test::ConnexionLocale c(port);
  c.ecrireBrut(brut);
  const std::string recu = c.lireJusquaFermeture();
  return recu.starts_with("HTTP/1.1 ") ? std::stoi(recu.substr(9, 3)) : 0;
}

TEST(ServeurHTTPActions, CorpsEnCoursSousUnPlafondCommun) {
  web::OptionsServeur options;
  options.corpsMax = 1000;
  options.corpsEnCoursMax = 1500;
  // The body's size as the reply; "/attente" holds its request (and its body) behind the gate.
  Porte porte;
  const auto taille = [&porte](const web::Requete& r) -> web::Envoi {
    web::Reponse rep = texte(std::to_string(r.body().size()));
    if (r.target() != "/attente") return rep;
    porte.arriver();
    return web::Envoi::plusTard([&porte, rep] {
      porte.passer();
      return web::Envoi(rep);
    });
  };
  web::ServeurEnFond serveur{web::Ecouteur::ouvrir("127.0.0.1", 0).value(), taille, options};
  const unsigned short port = serveur.ecouteur().port();
  const auto poste = [](const char* cible, std::size_t n, const char* entetes = "") {
    return std::string("POST ") + cible + " HTTP/1.1\r\nHost: x\r\n" + entetes +
           "Content-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'c');
  };
  const std::string morceaux =
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5\r\nabcde\r\n0\r\n\r\n";

  // Holds 1000 of the 1500 until it is answered.
  test::ConnexionLocale tenue(port);
  tenue.ecrireBrut(poste("/attente", 1000));
  const Ouverture ouverture{porte};
  ASSERT_TRUE(porte.attendreArrivees(1));
  EXPECT_EQ(statutSeul(port, morceaux), 503) << "a chunked body may grow to the ceiling, which no longer fits";
  EXPECT_EQ(statutSeul(port, poste("/", 501, "Connection: close\r\n")), 503) << "beyond what is left";
  EXPECT_EQ(statutSeul(port, poste("/", 500, "Connection: close\r\n")), 200) << "an announced length that fits";
  EXPECT_EQ(statutSeul(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), 200)
      << "requests without a body never wait for the ceiling";

  porte.ouvrir();
  EXPECT_EQ(tenue.lire().body(), "1000");
  // Answered, it gave its share back: a chunked body fits again, on the same connection.
  tenue.ecrireBrut(morceaux);
  const web::Reponse r = tenue.lire();
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r.body(), "5");

  // Bodies whose clients go half-way, closing or resetting, give their share back as well,
  // however often that happens.
  for (int i = 0; i < 10; ++i) {
    test::ConnexionLocale partie(port);
    partie.ecrireBrut(poste("/", 1000).substr(0, 200));
    if (i % 2 == 0) partie.rompre();
  }
  // When the server sees each of those ends is its business: the body that needs all of the
  // share is awaited, not assumed.
  int statut = 0;
  for (int essai = 0; essai < 1000 && statut != 200; ++essai)
    statut = statutSeul(port, poste("/", 1000, "Connection: close\r\n"));
  EXPECT_EQ(statut, 200) << "the share of bodies given up was lost";
}

TEST(ServeurHTTPActions, ArreterCoupeLesConnexionsEtLesReponsesEnCours) {
  Porte porte;
  auto ecouteur = web::Ecouteur::ouvrir("127.0.0.1", 0).value();
  const unsigned short port = ecouteur->port();
  std::thread fil([&] { ecouteur->servir(gestionnaireAPorte(porte)); });
  test::ConnexionLocale inactive(port), commencee(port), enAttente(port);
  EXPECT_EQ(inactive.get("/avant").body(), "/avant");
  commencee.ecrireBrut("GET /x HT");
  enAttente.ecrireBrut("GET /attente HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(porte.attendreDedans(1));
  ecouteur->arreter();
  EXPECT_EQ(inactive.lireJusquaFermeture(), "");
  EXPECT_EQ(commencee.lireJusquaFermeture(), "");
  EXPECT_EQ(enAttente.lireJusquaFermeture(), "") << "a reply still being made is never sent";
  porte.ouvrir();
  fil.join();  // returns once the held work has returned
  EXPECT_ANY_THROW(test::ConnexionLocale apres(port)) << "no longer listening";
}

TEST(ServeurHTTPActions, DerniereReponseLueEntiereMalgreLaSuiteEnvoyee) {
  // Large replies the client reads only once it has sent everything: they wait in the server's
  // socket while the bytes after the last request wait unread in the server's.
  const auto grand = [](const web::Requete& r) {
    const std::string cible(r.target());
    return web::Envoi(texte(cible == "/gros" ? motif(1 << 20) : cible));
  };
  web::ServeurEnFond serveur{web::Ecouteur::ouvrir("127.0.0.1", 0).value(), grand};
  struct Cas {
    const char* nom;
    std::string derniere;  // the request that ends the connection
    int statut;
  };
  const Cas cas[] = {
      {"Connection: close", "GET /fin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
      {"HTTP/1.0", "GET /fin HTTP/1.0\r\n\r\n", 200},
      {"bad request", "GET /fin HTTP/1.1\r\nHost: x\r\nMauvais\x01: y\r\n\r\n", 400},
  };
  for (const auto& k : cas) {
    test::ConnexionLocale c(serveur.ecouteur().port());
    std::string envoi;
    for (int i = 0; i < 3; ++i) envoi += "GET /gros HTTP/1.1\r\nHost: x\r\n\r\n";
    envoi += k.derniere;
    for (int i = 0; i < 2000; ++i) envoi += "GET /jamais HTTP/1.1\r\nHost: x\r\n\r\n";
    c.ecrireBrut(envoi);
    for (int i = 0; i < 3; ++i) {
      const web::Reponse r = c.lire();
      EXPECT_EQ(r.body().size(), 1u << 20) << k.nom;
    }
    const std::string reste = c.lireJusquaFermeture();
    EXPECT_TRUE(reste.starts_with("HTTP/1.")) << k.nom << ": " << reste.substr(0, 40);
    EXPECT_EQ(test::statuts(reste), std::vector<int>{k.statut})
        << k.nom << ": the last reply, whole, and nothing after";
  }
}

// Deadlines short enough for a test; the longest one, when a case must not reach it, an hour.
web::OptionsServeur optionsDelais(Duree requete, Duree inactif) {
  web::OptionsServeur o;
  o.delaiRequete = requete;
  o.delaiInactif = inactif;
  return o;
}

constexpr auto kGarde = std::chrono::seconds(10);  // only so that a fault fails instead of hanging

TEST(ServeurHTTPDelais, ConnexionMuetteFermeeSansReponseApresSonDelai) {
  using namespace std::chrono_literals;
  struct Cas {
    const char* nom;
    std::string avant;    // requests answered (and their replies read) first
    std::string ensuite;  // then sent and left unfinished
    Duree inactif;
    Duree attendu;  // the deadline that ends the connection, counted from its opening
  };
  const std::string requete = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  const Cas cas[] = {
      {"new connection, nothing sent", "", "", 1h, 100ms},
      {"head begun", "", "GET /a HT", 1h, 100ms},
      {"body begun", "", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", 1h, 100ms},
      // Idle after a reply: the longer deadline, from the reply; then its next request, once
      // begun, has the request's own from its first bytes.
      {"kept alive, idle", requete, "", 300ms, 300ms},
      {"kept alive, next request begun", requete, "GET /b HT", 1h, 100ms},
  };
  for (const auto& k : cas) {
    web::ServeurEnFond serveur{web::Ecouteur::ouvrir("127.0.0.1", 0).value(), repondre,
                               optionsDelais(100ms, k.inactif)};
    const auto debut = std::chrono::steady_clock::now();
    test::ConnexionLocale c(serveur.ecouteur().port());
    if (!k.avant.empty()) {
      c.ecrireBrut(k.avant);
      EXPECT_EQ(c.lire().body(), "en mémoire /a") << k.nom;
    }
    c.ecrireBrut(k.ensuite);
    const auto recu = c.lireJusquaFermeture(kGarde);
    ASSERT_TRUE(recu.has_value()) << k.nom << ": still open";
    EXPECT_EQ(*recu, "") << k.nom << ": closed without a reply";
    EXPECT_GE(std::chrono::steady_clock::now() - debut, k.attendu) << k.nom << ": closed before its deadline";
  }
}

TEST(ServeurHTTPDelais, ApresLaDerniereReponseLeClientAUnDelaiPourFermer) {
  using namespace std::chrono_literals;
  web::ServeurEnFond serveur{web::Ecouteur::ouvrir("127.0.0.1", 0).value(), repondre, optionsDelais(100ms, 1h)};
  const auto debut = std::chrono::steady_clock::now();
  test::ConnexionLocale c(serveur.ecouteur().port());
  c.ecrireBrut("GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(c.lire().body(), "en mémoire /a");
  // The server reads and drops what the client goes on sending, for a while: once it has let
  // the connection go, the client's writes fail.
  bool ouverte = true;
  while (ouverte && std::chrono::steady_clock::now() - debut < kGarde) {
    ouverte = c.ecrireBrut("x");
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(ouverte) << "the server still reads after " << kGarde.count() << " s";
  EXPECT_GE(std::chrono::steady_clock::now() - debut, 100ms);
}

TEST(ServeurHTTPDelais, UneActionEnCoursNAPasDeDelai) {
  using namespace std::chrono_literals;
  Porte porte;
  web::ServeurEnFond serveur{web::Ecouteur::ouvrir("127.0.0.1", 0).value(), gestionnaireAPorte(porte),
                             optionsDelais(50ms, 100ms)};
  test::ConnexionLocale c(serveur.ecouteur().port());
  const Ouverture ouverture{porte};
  c.ecrireBrut("GET /attente HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(porte.attendreDedans(1));
  std::this_thread::sleep_for(300ms);  // past both deadlines
  porte.ouvrir();
  EXPECT_EQ(c.lire().body(), "/attente");
  EXPECT_EQ(c.get("/ensuite").body(), "/ensuite") << "kept alive after its reply";
}

}  // namespace
}  // namespace ardev
