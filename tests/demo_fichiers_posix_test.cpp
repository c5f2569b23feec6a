// The demo server sends the files of its folder straight from the disk: large ranges read
// at their own positions by several connections at once, a download cut by the server's stop
// ending without a signal that would take the process down, and the folder as plain files and
// HTML indexes under /statique/ that a downloader or a directory walker can use.

#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Under AddressSanitizer, GCC 12 takes the std::function members of std::regex's automaton
// states for maybe uninitialized when it inlines their moves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "demo/serveur_demo.h"
#include "tests/demo_echange.h"

namespace ardev::demo {
namespace {

using namespace test;

// Byte i of the large test files: not periodic on any power of two, so that a piece read from
// the wrong position shows.
char octet(std::size_t i) { return static_cast<char>(i * 7 % 251); }

std::string motif(std::size_t debut, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = octet(debut + i);
  return s;
}

using DemoEnvoi = DemoEchanges;

TEST_F(DemoEnvoi, GrandesPlagesDeLeurPositionSurPlusieursConnexionsALaFois) {
  constexpr std::size_t kTaille = 24 << 20;
  ecrire("Images/grand.iso", motif(0, kTaille));
  Reglages r = serveur_->reglages();
  r.morceau = 5 << 20;
  serveur_->fixerReglages(r);
  const Entetes g = google(), s = session();
  const std::string id = serveur_->idDe("Images/grand.iso");
  const std::string media = "/drive/v3/files/" + id + "?alt=media";

  // Eight media ranges and four relay pieces, all in flight together.
  struct Cas {
    std::string cible;
    Entetes entetes;
    std::size_t debut, longueur;
    int statut;
    Echange recu;
  };
  std::vector<Cas> cas;
  constexpr std::size_t kPart = kTaille / 8;
  for (std::size_t i = 0; i < 8; ++i) {
    Entetes h = g;
    const std::size_t debut = i * kPart + i;  // never on a piece boundary
    const std::size_t fin = i == 7 ? kTaille - 1 : debut + kPart - 1;
    h.emplace_back("Range", "bytes=" + std::to_string(debut) + "-" + (i == 7 ? "" : std::to_string(fin)));
    cas.push_back({media, h, debut, fin - debut + 1, 206, {}});
  }
  for (std::size_t debut : {std::size_t{0}, std::size_t{3} << 20, kTaille - (2 << 20), kTaille}) {
    cas.push_back({"/api/session?action=tb-chunk&file=" + id + "&offset=" + std::to_string(debut),
                   s,
                   debut,
                   std::min<std::size_t>(5 << 20, kTaille - debut),
                   200,
                   {}});
  }
  std::vector<std::thread> fils;
  for (auto& c : cas) fils.emplace_back([&] { c.recu = get(c.cible, c.entetes); });
  for (auto& f : fils) f.join();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.cible + " from " + std::to_string(c.debut));
    EXPECT_EQ(c.recu.statut, c.statut);
    EXPECT_TRUE(c.recu.complet);
    EXPECT_EQ(c.recu.entete("content-length"), std::to_string(c.longueur));
    ASSERT_EQ(c.recu.corps.size(), c.longueur);
    EXPECT_TRUE(c.recu.corps == motif(c.debut, c.longueur)) << "bytes from another position";
  }
  EXPECT_EQ(cas[7].recu.entete("content-range"), "bytes " + std::to_string(cas[7].debut) + "-" +
                                                     std::to_string(kTaille - 1) + "/" + std::to_string(kTaille));
}

TEST_F(DemoEnvoi, ArretPendantUnGrosTelechargementLeFinitSansTomberLeProcessus) {
  // Far more than the socket buffers hold, so that the server is still sending when it stops.
  constexpr std::size_t kTaille = 64 << 20;
  ecrire("grand.bin", motif(0, kTaille));
  const Entetes g = google();
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  std::string requete =
      "GET /drive/v3/files/" + serveur_->idDe("grand.bin") + "?alt=media HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [nom, valeur] : g) requete += nom + ": " + valeur + "\r\n";
  boost::asio::write(sock, boost::asio::buffer(requete + "\r\n"));
  std::string recu;
  boost::system::error_code ec;
  while (recu.find("\r\n\r\n") == std::string::npos && !ec) {
    char bloc[4096];
    recu.append(bloc, sock.read_some(boost::asio::buffer(bloc), ec));
  }
  ASSERT_EQ(recu.substr(0, 12), "HTTP/1.1 200");

  // Writing on a socket shut by the stop raises SIGPIPE, which would end this test process.
  serveur_.reset();
  boost::asio::read(sock, boost::asio::dynamic_buffer(recu), ec);
  const std::size_t corps = recu.size() - recu.find("\r\n\r\n") - 4;
  EXPECT_LT(corps, kTaille) << "cut short by the stop";
  EXPECT_TRUE(recu.substr(recu.find("\r\n\r\n") + 4) == motif(0, corps));
}

using DemoStatique = DemoEchanges;

// Every modification time below the served folder set to 2024-03-05 06:07:08.250 UTC.
void dater(const fs::path& racine) {
  const auto date =
      std::chrono::file_clock::from_sys(std::chrono::sys_days{std::chrono::March / 5 / 2024} + std::chrono::hours(6) +
                                        std::chrono::minutes(7) + std::chrono::milliseconds(8250));
  for (const auto& e : fs::recursive_directory_iterator(racine)) {
    if (!e.is_symlink()) fs::last_write_time(e.path(), date);
  }
}

TEST_F(DemoStatique, FichiersAvecPlagesTaillesEtDatesSansAuthentification) {
  const std::string contenu = motif(0, 100);
  ecrire("Pilotes/Son & Vidéo.zip", contenu);
  dater(racine_);
  const std::string cible = "/statique/Pilotes/Son%20%26%20Vid%C3%A9o.zip";

  struct Cas {
    const char* plage;  // empty: no Range header
    int statut;
    const char* contentRange;
    std::size_t debut, longueur;
  };
  const Cas cas[] = {
      {"", 200, "", 0, 100},
      {"bytes=0-9", 206, "bytes 0-9/100", 0, 10},
      {"bytes=90-199", 206, "bytes 90-99/100", 90, 10},
      {"bytes=95-", 206, "bytes 95-99/100", 95, 5},
      {"bytes=-4", 206, "bytes 96-99/100", 96, 4},
      {"bytes=-200", 206, "bytes 0-99/100", 0, 100},
      {"bytes=100-", 416, "bytes */100", 0, 0},
      {"bytes=-0", 416, "bytes */100", 0, 0},
      {"bytes=5-2", 200, "", 0, 100},
      {"bytes=0-1,5-6", 200, "", 0, 100},
  };
  for (const auto& c : cas) {
    for (const auto methode : {http::verb::get, http::verb::head}) {
      SCOPED_TRACE(std::string(c.plage) + " " + std::string(http::to_string(methode)));
      Entetes h;
      if (*c.plage) h.emplace_back("Range", c.plage);
      const Echange e = echanger(port_, methode, cible, "", h);
      EXPECT_EQ(e.statut, c.statut);
      EXPECT_EQ(e.entete("content-range"), c.contentRange);
      EXPECT_EQ(e.entete("accept-ranges"), "bytes");
      EXPECT_EQ(e.entete("last-modified"), "Tue, 05 Mar 2024 06:07:08 GMT");
      if (c.statut == 416) continue;
      EXPECT_EQ(e.entete("content-type"), "application/zip");
      EXPECT_EQ(e.entete("content-length"), std::to_string(c.longueur));
      EXPECT_EQ(e.corps, methode == http::verb::head ? "" : contenu.substr(c.debut, c.longueur));
    }
  }

  // A name as it lies on disk, stand-ins included, a "+" staying a plus in a path.
  ecrire("a+b.txt", "plus");
  ecrire("Rapport.gdoc", "texte brut");
  EXPECT_EQ(get("/statique/a+b.txt").corps, "plus");
  EXPECT_EQ(get("/statique/a%2Bb.txt").corps, "plus");
  EXPECT_EQ(get("/statique/a%2bb.txt").entete("content-type"), "text/plain");
  EXPECT_EQ(get("/statique/Rapport.gdoc").corps, "texte brut");

  // Scripted faults reach this route as any other.
  EXPECT_EQ(post("/demo/pannes", R"({"route":"statique","pannes":[{"coupure":true,"octets":10}]})").statut, 200);
  serveur_->ajouterPannes(Route::statique, {Panne::sansPlage()});
  const Echange coupe = get(cible);
  EXPECT_EQ(coupe.corps, contenu.substr(0, 10));
  EXPECT_FALSE(coupe.complet);
  const Echange entier = get(cible, {{"Range", "bytes=0-9"}});
  EXPECT_EQ(entier.statut, 200);
  EXPECT_EQ(entier.corps, contenu);

  const auto journal = serveur_->journal();
  ASSERT_FALSE(journal.empty());
  for (const auto& r : journal) EXPECT_EQ(r.route, "statique") << r.cible;
  EXPECT_EQ(journal.back().statut, 200);
}

TEST_F(DemoStatique, IndexLieChaqueEntreeUnParcoursTrouveToutLArbreSansLienSymbolique) {
  ecrire("Pilotes/Réseau/Intel/e1000.inf", "pilote");
  ecrire("Pilotes/Son & Vidéo.zip", "zip");
  ecrire("Outils/a+b 100%.txt", "outil");
  ecrire("Outils/l'outil \"<v2>\".txt", "v2");
  ecrire("Rapport.gdoc", "texte");
  dossier("Vide");
  const fs::path dehors = racine_.parent_path() / (racine_.filename().string() + "-dehors");
  fs::create_directories(dehors);
  std::ofstream(dehors / "secret.txt") << "secret";
  fs::create_symlink(dehors / "secret.txt", racine_ / "lien-fichier");
  fs::create_symlink(dehors, racine_ / "Outils" / "lien-dossier");

  // The index's links, as a walker reads them: relative, one escaped segment each.
  const Echange pilotes = get("/statique/Pilotes/");
  EXPECT_EQ(pilotes.statut, 200);
  EXPECT_EQ(pilotes.entete("content-type"), "text/html; charset=utf-8");
  const std::regex lien("<a href=\"([^\"]*)\">([^<]*)</a>");
  const auto liens = [&](const std::string& html) {
    std::vector<std::pair<std::string, std::string>> v;
    for (std::sregex_iterator it(html.begin(), html.end(), lien), fin; it != fin; ++it)
      v.emplace_back((*it)[1], (*it)[2]);
    return v;
  };
  using Lien = std::pair<std::string, std::string>;
  EXPECT_THAT(liens(pilotes.corps), ::testing::ElementsAre(Lien("R%C3%A9seau/", "Réseau/"),
                                                           Lien("Son%20%26%20Vid%C3%A9o.zip", "Son &amp; Vidéo.zip")));
  EXPECT_THAT(liens(get("/statique/Outils/").corps),
              ::testing::ElementsAre(Lien("a%2Bb%20100%25.txt", "a+b 100%.txt"),
                                     Lien("l%27outil%20%22%3Cv2%3E%22.txt", "l&#39;outil &quot;&lt;v2&gt;&quot;.txt")));
  EXPECT_THAT(liens(get("/statique/Vide/").corps), ::testing::IsEmpty());

  // Walked from the top as an HTTP-directory client does, it gives every folder and file of the
  // tree with its contents, and nothing reached through a link.
  std::set<std::string> vus, attendus;
  std::deque<std::string> aVoir = {"/statique/"};
  while (!aVoir.empty()) {
    const std::string url = aVoir.front();
    aVoir.pop_front();
    const Echange e = get(url);
    ASSERT_EQ(e.statut, 200) << url;
    if (!url.ends_with("/")) {
      const std::string relatif = url.substr(std::string("/statique/").size());
      vus.insert(relatif);
      continue;
    }
    if (url != "/statique/") vus.insert(url.substr(std::string("/statique/").size()));
    for (const auto& [href, texte] : liens(e.corps)) {
      EXPECT_EQ(href.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%/"),
                std::string::npos)
          << href;
      aVoir.push_back(url + href);
    }
  }
  for (const auto& e : fs::recursive_directory_iterator(racine_)) {
    if (e.is_symlink()) continue;
    std::string chemin;
    for (const auto& composant : fs::relative(e.path(), racine_)) chemin += echapper(composant.string()) + "/";
    if (!e.is_directory()) chemin.pop_back();
    attendus.insert(chemin);
  }
  // The walker's escapes and the test's differ only where both are valid; compare decoded.
  const auto decoder = [](const std::set<std::string>& s) {
    std::set<std::string> r;
    for (const auto& x : s) {
      std::string d;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] == '%') {
          d += static_cast<char>(std::stoi(x.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          d += x[i] == '+' ? ' ' : x[i];
        }
      }
      r.insert(d);
    }
    return r;
  };
  EXPECT_EQ(decoder(vus), decoder(attendus));
  EXPECT_EQ(get("/statique/Pilotes/R%C3%A9seau/Intel/e1000.inf").corps, "pilote");

  struct Cas {
    const char* cible;
    int statut;
    const char* location;
  };
  const Cas cas[] = {
      {"/statique", 301, "/statique/"},
      {"/statique/Pilotes", 301, "/statique/Pilotes/"},
      {"/statique/Pilotes/R%C3%A9seau", 301, "/statique/Pilotes/R%C3%A9seau/"},
      {"/statique/lien-fichier", 404, ""},
      {"/statique/Outils/lien-dossier/", 404, ""},
      {"/statique/Outils/lien-dossier/secret.txt", 404, ""},
      {"/statique/Pilotes/..", 404, ""},
      {"/statique/Pilotes/../Rapport.gdoc", 404, ""},
      {"/statique/Pilotes/%2E%2E/Rapport.gdoc", 404, ""},
      {"/statique/./Rapport.gdoc", 404, ""},
      {"/statique/Pilotes%2FSon%20%26%20Vid%C3%A9o.zip", 404, ""},
      {"/statique//", 404, ""},
      {"/statique//Rapport.gdoc", 404, ""},
      {"/statique/Rapport.gdoc/", 404, ""},
      {"/statique/Rapport%zz.gdoc", 404, ""},
      {"/statique/Rapport%00.gdoc", 404, ""},
      {"/statique/absent.txt", 404, ""},
      {"/statiques/Rapport.gdoc", 404, ""},
  };
  for (const auto& c : cas) {
    const Echange e = get(c.cible);
    EXPECT_EQ(e.statut, c.statut) << c.cible;
    EXPECT_EQ(e.entete("location"), c.location) << c.cible;
    EXPECT_EQ(e.corps.find("secret"), std::string::npos) << c.cible;
  }
  const Echange refus = post("/statique/Rapport.gdoc", "x");
  EXPECT_EQ(refus.statut, 405);
  EXPECT_EQ(refus.entete("allow"), "GET, HEAD");
  const Echange tete = echanger(port_, http::verb::head, "/statique/Pilotes/");
  EXPECT_EQ(tete.statut, 200);
  EXPECT_EQ(tete.entete("content-length"), std::to_string(pilotes.corps.size()));
  EXPECT_EQ(tete.corps, "");
  fs::remove_all(dehors);
}

}  // namespace
}  // namespace ardev::demo
