// The platform's HTTP client against servers on the loopback interface (tests/serveurs_boucle.h):
// an ordinary HTTP server for well-formed replies, and raw socket servers for replies cut short,
// stalled or trickled.

#include "plateforme/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "demo/gzip.h"
#include "plateforme/http_interne.h"
#include "tests/serveurs_boucle.h"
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
using test::enteteDe;
using test::ServeurBrut;
using test::ServeurFlot;
using test::ServeurOrdinaire;
using test::ServeurRedirections;

// Keeps an absent header (nullopt) apart from one sent empty. The name is matched whatever its
// case, and the value is copied so that it may outlive the request.
std::optional<std::string> entete(const web::Requete& r, std::string_view nom) {
  const auto it = r.find(boost::beast::string_view(nom.data(), nom.size()));
  if (it == r.end()) return std::nullopt;
  return std::string(it->value());
}

// Wine's WinHTTP keeps idle connections open for 30 s whatever its client does, and the
// ordinary server waits for its connections before it goes: on the Windows build, requests to
// it ask for their connection to be closed after the reply.
RequeteHTTP requete(std::string methode, std::string url, EntetesHTTP entetes = {},
                    std::optional<std::string> corps = std::nullopt) {
#ifdef _WIN32
  entetes.emplace_back("Connection", "close");
#endif
  // The ceiling `plafond` is left at its default; a test that needs one sets it on the returned
  // request.
  return {std::move(methode), std::move(url), std::move(entetes), std::move(corps)};
}

// Digits only, and at most 19 of them: the largest such number, 9999999999999999999, still fits in
// 64 bits. Twenty digits are refused even for 18446744073709551615, which would fit. The header's
// name is found in any case.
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
  // The length is given because the text holds a NUL: 17 bytes of JSON, the NUL and "fin" make 21.
  // Built from the literal alone, the string would stop at 17.
  const std::string corps("{\"computer\":\"PC\"}\0fin", 21);
  const auto r = client->envoyer(requete(
      "POST", serveur.url("/echo"),
      {{"Content-Type", "application/json"}, {"User-Agent", "ardev.exe/1.5"}, {"Authorization", "Bearer jeton"}},
      corps));
  ASSERT_TRUE(r.has_value()) << r.error().texte;
  EXPECT_EQ(r->statut, 201);
  EXPECT_TRUE(r->corpsComplet);
  // The server answers with the number of bytes it received, so 21 shows that the body was not cut
  // at the NUL.
  EXPECT_EQ(r->corps, "reçu 21");
  EXPECT_EQ(r->entete("x-reponse-essai"), "valeur 1") << "the first of two, whatever the case";
  EXPECT_EQ(r->entete("Absent"), std::nullopt);
  // `entete` ignores case and so cannot show how a name was spelled; the raw list of headers is
  // searched instead.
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

// The callers choose the agent and the type themselves, and may send none. Both a GET and a POST
// with a body are tried, since a body is where an HTTP library might add a Content-Type of its
// own.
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

// An error status is still a reply: `envoyer` returns a value for 401 or 503, and its error side
// is kept for exchanges that produced no reply. A 204 has no body and counts as complete.
TEST(ClientHTTP, RendChaqueStatutAvecSonCorps) {
  ServeurOrdinaire serveur;
  const auto client = creerClientHTTP();
  const struct {
    int statut;
    std::string corps;
  } cas[] = {{200, "corps 200"}, {204, ""},          {401, "corps 401"},
             {404, "corps 404"}, {500, "corps 500"}, {503, "corps 503"}};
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

  // Two redirects lead from /depart through /etape to /arrivee. The caller sees only the last
  // reply, while the server's record shows every hop in order.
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
  // Path, query and fragment are all present so that each case shows which of them survive. A
  // relative path replaces what follows the last slash, so "d" gives /a/b/d; an empty target keeps
  // the query; the fragment is dropped each time.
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

// Requests sent as the program sends them, without the "Connection: close" of `requete`: these
// servers close their connections themselves.
TEST(ClientHTTP, UneRedirectionVersUnAutreHoteOuPortNeRecoitPasLAutorisation) {
  // Two servers on the loopback interface differ by port, so going from one to the other already
  // changes the origin.
  ServeurRedirections depart, autrePort;
  const auto autreHote = ServeurRedirections::surUneAutreAdresse(depart);
  // The query as the server wrote it, escapes and all.
  const std::string arrivee = "/arrivee?dossier=a%2Fb&nom=%C3%A9t%C3%A9+x&vide=";
  // Each case names the server that must receive the request, so that the check reads that
  // server's own record and not only the reply's body.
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
  // 302 and 307 are both tried: the status decides what becomes of method and body, and must make
  // no difference to the Authorization header.
  for (const int statut : {302, 307})
    for (const auto& c : cas) {
      // A fresh path for each run, /redirige-1 to /redirige-10, keeps the redirects registered
      // earlier on `depart` out of the way.
      const std::string chemin = "/redirige-" + std::to_string(++n);
      depart.rediriger(chemin, statut, c.location);
      // The same target is reached in several runs and the records add up, so the count before the
      // request is needed to see that exactly one more arrived.
      const auto avant = c.destination->recues(arrivee).size();
      const auto r = client->envoyer(
          {"GET", depart.url(chemin), {{"Authorization", "Bearer jeton-secret"}, {"X-Essai", "garde"}}, std::nullopt});
      if (!r) {
        // Reported without leaving the test, so that one failing pair of status and target does
        // not hide the others.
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
  // Looks at everything the two foreign servers received, whatever the path, so a token sent with
  // an extra or unexpected request would show as well.
  for (const auto* serveur : {&autrePort, autreHote.get()})
    for (const auto& t : serveur->toutes()) EXPECT_EQ(enteteDe(t, "Authorization"), std::nullopt) << t;
}

// The choice is made at each hop by comparing it with the first origin. Dropping the header for
// good at the first foreign host would leave the last request, back on `depart`, without its
// authorization; sending it throughout would hand it to `ailleurs`.
TEST(ClientHTTP, UnAllerRetourRendLAutorisationAuSeulHoteDeDepart) {
  ServeurRedirections depart, ailleurs;
  depart.rediriger("/aller", 307, ailleurs.url("/passage"));
  ailleurs.rediriger("/passage", 302, depart.url("/retour?x=1"));
  const auto r =
      creerClientHTTP()->envoyer({"GET", depart.url("/aller"), {{"Authorization", "Bearer jeton"}}, std::nullopt});
  ASSERT_TRUE(r.has_value()) << r.error().texte;
  EXPECT_EQ(r->corps, "/retour?x=1");
  const auto passage = ailleurs.recues("/passage"), retour = depart.recues("/retour?x=1");
  ASSERT_EQ(passage.size(), 1u);
  ASSERT_EQ(retour.size(), 1u);
  EXPECT_EQ(enteteDe(passage[0], "Authorization"), std::nullopt);
  EXPECT_EQ(enteteDe(retour[0], "Authorization"), "Bearer jeton");
}

// 301, 302 and 303 turn the POST into a GET without a body; 307 and 308 repeat method and body as
// they were. Code that posts through a redirect relies on this difference.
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
    // Paths of their own for each status keep the records apart, so exactly one request is
    // expected at each target.
    const std::string depart = "/poste/" + std::to_string(c.statut), arrivee = "/recu/" + std::to_string(c.statut);
    serveur.rediriger(depart, c.statut, arrivee);
    const auto r =
        client->envoyer(requete("POST", serveur.url(depart), {{"Content-Type", "application/json"}}, "{\"a\":\"b\"}"));
    ASSERT_TRUE(r.has_value()) << c.statut << ": " << r.error().texte;
    EXPECT_EQ(r->corps, arrivee) << c.statut;
    const auto recues = serveur.recues(arrivee);
    ASSERT_EQ(recues.size(), 1u) << c.statut;
    EXPECT_EQ(recues[0].method(), c.methode) << c.statut;
    EXPECT_EQ(recues[0].body(), c.corps ? "{\"a\":\"b\"}" : "") << c.statut;
  }
}

TEST(ClientHTTP, DixRedirectionsAuPlus) {
  ServeurOrdinaire serveur;
  serveur.rediriger("/boucle", 302, "/boucle");
  const auto r = creerClientHTTP()->envoyer(requete("GET", serveur.url("/boucle")));
  // Either outcome is accepted once the limit is reached, an error or the last redirect handed
  // back. What must hold on each platform is the number of requests, 1 + 10.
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
  // One delay for the whole exchange: a delay started afresh at each hop would let the chain
  // through, as 250 ms is under 400 ms each time.
  const auto r = creerClientHTTP(400ms)->envoyer(requete("GET", serveur.url("/lent/1")));
  ASSERT_FALSE(r.has_value()) << "status " << r->statut << ": " << r->corps;
  // The redirects already received do not count as a reply: with the time-out between hops the
  // caller gets an error and not a 302.
  EXPECT_EQ(r.error().type, EchecHTTP::pasDeReponse);
  EXPECT_TRUE(serveur.recues("/lent/3").empty());
}

TEST(ClientHTTP, SansServeurPasDeReponse) {
  // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of the
  // block, before the request, so nothing listens there and the connection is refused.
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
  // True where a chunked body without its last chunk can be recognised, which decides whether
  // `corpsComplet` is checked for such bodies.
  return !test::sousWine();
#else
  return true;
#endif
}

TEST(ClientHTTP, CorpsCoupeRenduAvecLesOctetsLus) {
  // A cut body is not an error: the status and the bytes read come back, and `corpsComplet` alone
  // says that some are missing. Without a length or chunks the closing of the connection is the
  // regular end, so that body is whole. "ZZ" is no chunk size, so reading stops after "abcde" and
  // "xyz" is not taken.
  const struct {
    const char* nom;
    std::string octets;
    int statut;
    std::string corps;
    bool complet;
  } cas[] = {
      {"closed before Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", 200, "0123456789",
       false},
      {"chunks without their end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", 200, "abcde",
       false},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\nZZ\r\nxyz", 200, "abcde",
       false},
      {"error status cut short", "HTTP/1.1 500 Oops\r\nContent-Length: 50\r\n\r\n{\"err", 500, "{\"err", false},
      {"body ended by closing", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\ntout le corps", 200, "tout le corps",
       true},
      {"whole chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       200, "abcde", true},
  };
  const auto client = creerClientHTTP();
  for (const auto& c : cas) {
    // The server sends its bytes and closes, so the reply ends exactly where `octets` does. One
    // server per case keeps them independent.
    ServeurBrut serveur(c.octets, ServeurBrut::Ensuite::fermer);
    const auto r = client->envoyer(requete("GET", serveur.url()));
    ASSERT_TRUE(r.has_value()) << c.nom << ": " << r.error().texte;
    EXPECT_EQ(r->statut, c.statut) << c.nom;
    EXPECT_EQ(r->corps, c.corps) << c.nom;
    // Only the completeness check is skipped; status and bytes have already been compared, under
    // Wine too.
    if (!c.complet && c.octets.find("chunked") != std::string::npos && !chunksVerifies()) {
      std::cout << "not checked under Wine: completeness of \"" << c.nom << "\"\n";
      continue;
    }
    EXPECT_EQ(r->corpsComplet, c.complet) << c.nom;
  }
}

// The point where the time-out falls decides the outcome: before the head is complete there is no
// reply, afterwards there is one with an unfinished body. Callers must look at `corpsComplet` and
// not only at whether a value came back.
TEST(ClientHTTP, DelaiDepasseAvantOuPendantLaReponse) {
  const auto client = creerClientHTTP(300ms);
  {
    ServeurBrut muet("", ServeurBrut::Ensuite::attendre);
    const auto r = client->envoyer(requete("GET", muet.url()));
    ASSERT_FALSE(r.has_value()) << "status " << r->statut;
    EXPECT_EQ(r.error().type, EchecHTTP::pasDeReponse);
  }
  {
    // Announces 1000 bytes, sends 5 and keeps the connection open, so only the 300 ms time-out can
    // end the read.
    ServeurBrut lent("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Essai: lent\r\n\r\ndebut",
                     ServeurBrut::Ensuite::attendre);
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
  // One fault per entry: empty, no scheme, a scheme other than HTTP, no host, and a port above
  // 65535. All are refused with the same error type and prefix, apart from `pasDeReponse`, which
  // stands for an exchange that got no reply.
  for (const std::string url :
       {"", "pas une url", "ftp://exemple.test/fichier", "http://", "http://127.0.0.1:99999/"}) {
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
      {"CR LF in a name", requete("GET", serveur.url("/a"), {{"X-Injecte: oui\r\nX-A", "b"}}),
       EchecHTTP::requeteInvalide},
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
    // The refused values hold a token, and error texts may end up in a log or on screen, so the
    // message must not quote the value.
    EXPECT_EQ(r.error().texte.find("secret"), std::string::npos) << c.nom << ": " << r.error().texte;
  }
  // Checked once after the loop: the cases share this server, and a single request getting through
  // from any of them would show here.
  EXPECT_TRUE(serveur.recues().empty()) << serveur.recues().size() << " requests reached the server";

  // A tab is a value's own.
  const auto r = client->envoyer(requete("GET", serveur.url("/b"), {{"X-Valeur", "a\tb"}}));
  ASSERT_TRUE(r.has_value()) << r.error().texte;
  const auto recues = serveur.recues();
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(entete(recues[0], "X-Valeur"), "a\tb");
}

// Eight activities at once, each going round more hosts (servers on ports of their own) than the
// client keeps connections for: every reply is its own request's, also when a host's connection
// leaves those kept while another activity's request still uses it.
TEST(ClientHTTP, HuitActivitesALaFois) {
  // 2 * 12 = 24 requests per activity, so each one visits every server twice and comes back to
  // hosts whose connection may have been given up meanwhile.
  constexpr int kServeurs = 12, kActivites = 8, kRequetes = 2 * kServeurs;
  std::vector<std::unique_ptr<ServeurOrdinaire>> serveurs;
  for (int s = 0; s < kServeurs; ++s) serveurs.push_back(std::make_unique<ServeurOrdinaire>());
  const auto client = creerClientHTTP();
  std::atomic<int> justes = 0;
  std::mutex mu;
  std::vector<std::string> fautes;
  std::vector<std::thread> fils;
  for (int a = 0; a < kActivites; ++a)
    fils.emplace_back([&, a] {
      for (int i = 0; i < kRequetes; ++i) {
        // Activity and index make the path unique, and the server answers with the path it was
        // asked for. A reply delivered to the wrong request is therefore seen at once.
        const std::string chemin = "/chemin/" + std::to_string(a) + "/" + std::to_string(i);
        // For activity 0 the order is 0, 5, 10, 3, 8, 1, 6, 11, 4, 9, 2, 7, then the same again.
        // The others start shifted by `a`, so at the same step the activities are on different
        // hosts.
        const auto& serveur = *serveurs[(i * 5 + a) % kServeurs];  // 5 and 12 coprime: every host in turn
        const auto r = client->envoyer(requete("GET", serveur.url(chemin), {{"X-Activite", std::to_string(a)}}));
        if (r && r->statut == 200 && r->corps == chemin && r->corpsComplet) {
          ++justes;
        } else {
          // `fautes` is shared by the eight threads and needs the lock; the count of good replies
          // is atomic and does without.
          std::lock_guard v(mu);
          fautes.push_back(chemin + ": " + (r ? std::to_string(r->statut) + " " + r->corps : r.error().texte));
        }
      }
    });
  // The results are read only after every thread has ended, which also makes reading `fautes`
  // without the lock correct.
  for (auto& f : fils) f.join();
  EXPECT_EQ(justes, kActivites * kRequetes);
  // The message is evaluated only when the expectation fails, so `front()` is not called on an
  // empty vector.
  EXPECT_TRUE(fautes.empty()) << fautes.front();
}

constexpr std::uint64_t kMioOctets = 1u << 20;

// A body of `total` bytes "abcd...zabcd..." in blocks of 64 KiB.
ServeurFlot::Bloc alphabet(std::uint64_t total) {
  // Block `i` starts at byte i * 65536, and an empty string past the total ends the body. Letters
  // follow the offset in the whole body, not in the block: 65536 % 26 is 16, so block 1 starts
  // with 'q' and the sequence runs on without a seam. The last block holds only what remains.
  return [total](std::uint64_t i) {
    constexpr std::uint64_t kBloc = 64u << 10;
    if (i * kBloc >= total) return std::string();
    std::string b(static_cast<std::size_t>(std::min(kBloc, total - i * kBloc)), ' ');
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<char>('a' + (i * kBloc + k) % 26);
    return b;
  };
}

// The first `n` bytes that `alphabet` produces, for comparison. Both must keep the same formula,
// or the ceiling cases fail although the client is right.
std::string debutAlphabet(std::uint64_t n) {
  std::string s(static_cast<std::size_t>(n), ' ');
  for (std::size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>('a' + k % 26);
  return s;
}

// The whole body as block 0 and an empty string from then on, for bodies prepared in advance such
// as the gzip ones.
ServeurFlot::Bloc unSeul(std::string octets) {
  return [octets = std::move(octets)](std::uint64_t i) { return i == 0 ? octets : std::string(); };
}

// WinHTTP bounds the wait for a reply's whole head by its own time-out; Wine's keeps waiting as
// long as bytes of the head come in.
bool teteBorneeParLeDelai() {
#ifdef _WIN32
  // False only under Wine, where a head trickled without end would keep the test waiting; the
  // caller leaves that case out.
  return !test::sousWine();
#else
  return true;
#endif
}

// Wine's WinHTTP hands over a compressed body as it came, undecompressed.
bool decompresse() {
#ifdef _WIN32
  // Decides whether the gzip cases compare contents or only check that the size stays under the
  // ceiling.
  return !test::sousWine();
#else
  return true;
#endif
}

// What the client holds of replies far larger than their ceiling: exactly the ceiling's worth of
// their first (plain) bytes, never more, also when the reply inflates on the way in.
TEST(ClientHTTP, PlafondDuCorpsMemeApresDecompression) {
  constexpr std::uint64_t kCent = 100u * 1000 * 1000;
  // A short JSON text followed by 2^30 spaces, which compress to a few megabytes. The small one
  // beside it has 1000 spaces and stays under the ceiling once inflated.
  const std::string bombe = demo::gzipGonflant("{\"etat\":\"attente\"}", ' ', 1u << 30);
  const std::string petiteBombe = demo::gzipGonflant("{\"etat\":\"attente\"}", ' ', 1000);
  // `tropLong` is the opposite of the completeness expected: in these cases a body is either read
  // to its end or stopped by the ceiling. `gzip` marks those whose contents depend on
  // decompression.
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
         // Hexadecimal 10000 is 65536, the size of each chunk. Blocks 0 to 1599 carry 104,857,600
         // bytes, block 1600 is the closing chunk, and after it the empty string ends the body.
         if (i >= 1600) return std::string(i == 1600 ? "0\r\n\r\n" : "");
         return std::string("10000\r\n") + std::string(65536, 'x') + "\r\n";
       },
       plafondFixe(kMioOctets), 200, std::string(kMioOctets, 'x'), true},
      {"1 GiB from 6.8 MB of gzip",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bombe.size()) + "\r\n\r\n",
       unSeul(bombe), plafondFixe(kMioOctets), 200, "{\"etat\":\"attente\"}" + std::string(kMioOctets - 18, ' '), true,
       true},
      {"gzip within the ceiling",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(petiteBombe.size()) +
           "\r\n\r\n",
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
  // Reset after the compressed bodies are built, so that preparing them does not count in the
  // peak. When the reset is not possible the measure is skipped, as an earlier peak could hide
  // this one.
  const bool mesure = test::remettrePicAZero();
  const double avant = test::picMio(::getpid()).value_or(0);
#endif
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // A new server for each case while the client stays the same, so a body left unread in one
    // case must not disturb the next.
    ServeurFlot serveur(c.tete, c.corps);
    RequeteHTTP q = requete("GET", serveur.url());
    q.plafond = c.plafond;
    const auto r = client->envoyer(q);
    ASSERT_TRUE(r.has_value()) << r.error().texte;
    EXPECT_EQ(r->statut, c.statut);
    if (c.gzip && !decompresse()) {
      // Here the body is still compressed, and the ceiling applies to the bytes as they came.
      EXPECT_LE(r->corps.size(), kMioOctets);
      std::cout << "not checked under Wine: decompression of \"" << c.nom << "\"\n";
      continue;
    }
    // Sizes first: a body of 1 MiB that differs is then reported by a number, and the contents are
    // compared as a plain boolean so that a failure does not print both texts. For the large gzip
    // case the size is 18 bytes of JSON plus 1048576 - 18 spaces, exactly 1 MiB.
    EXPECT_EQ(r->corps.size(), c.attendu.size());
    EXPECT_TRUE(r->corps == c.attendu) << "the body's first bytes, decompressed";
    // A body of exactly the ceiling is complete, as with 26 bytes for a ceiling of 26; the 27th
    // byte is what makes it too long. With a ceiling of 0, any body at all is too long.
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
      // The peak is that of the whole process, test servers and their copies of the bodies
      // included, so the limit lies well above the 1 MiB ceiling yet far below the inflated
      // gigabyte.
      EXPECT_LT(pic, 64.0);
    }
  }
#endif
}

// A server that trickles its reply for ever is bounded by the overall time-out: before the
// head, the exchange has no reply; during the body, the reply comes with what was received.
TEST(ClientHTTP, FiletSansFinBorneParLeDelai) {
  const auto client = creerClientHTTP(300ms);
  // Returns a byte for every block and no empty string, so the server has no end of its own and
  // only the client can stop the exchange.
  const auto goutte = [](std::uint64_t) { return std::string(" "); };
  if (teteBorneeParLeDelai()) {
    // The value of X-Lent grows by a space every 5 ms and its line is not ended. A time-out
    // restarted by each byte received would not fire; only one over the whole exchange does.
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
    // The bytes must suit the framing: plain spaces count towards the announced length, while the
    // chunked reply needs each space wrapped as a whole chunk of size 1. At one byte per 5 ms, the
    // 1000000000 announced cannot arrive within 300 ms.
    ServeurFlot corps(tete,
                      tete.find("chunked") == std::string::npos
                          ? ServeurFlot::Bloc(goutte)
                          : ServeurFlot::Bloc([](std::uint64_t) { return std::string("1\r\n \r\n"); }),
                      5ms);
    const auto r = client->envoyer(requete("GET", corps.url()));
    ASSERT_TRUE(r.has_value()) << r.error().texte;
    EXPECT_EQ(r->statut, 200);
    EXPECT_FALSE(r->corpsComplet);
    // Time ended this reading, not a ceiling, so the two flags differ here: the body is incomplete
    // without being too long.
    EXPECT_FALSE(r->corpsTropLong);
    EXPECT_TRUE(r->corps.starts_with("{")) << r->corps;
    std::cout << "bytes of an endless trickle received within a time-out of 300 ms: " << r->corps.size() << "\n";
  }
}

}  // namespace
}  // namespace ardev
