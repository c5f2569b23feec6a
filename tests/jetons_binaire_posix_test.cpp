// The Linux program as a process against the demo server, whose session and Google tokens carry
// a recognisable mark. A whole intervention (listings through the relay and straight from
// Drive, downloads both ways, an export, a folder copied and mapped to a letter, the shell's
// opens, failed listings and chunks, the session refused) may show a token in one place only:
// the Authorization header of a request to its own host, the session token to the approval
// server's, the Google token to Drive's (the same demo server under another host name). Every
// other place a token could reach is searched: the requests' targets, their other headers and
// bodies, every reply the page got, every error text, every file under HOME and TMPDIR, and
// the arguments and environment of every process the program started. What was searched is
// printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commun/texte.h"
#include "demo/serveur_demo.h"
#include "plateforme/pourcent.h"
#include "session/appel.h"
#include "tests/client_local.h"
#include "tests/faux_drive.h"
#include "tests/programme_lance.h"

namespace ardev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::kMio;
using test::motif;

constexpr std::string_view kMarqueSession = "TemoinSession";
constexpr std::string_view kMarqueGoogle = "TemoinGoogle";

// The texts that betray a token, compared without regard to case: the two marks, and every
// run of 12 characters of the random part of each token seen on the wire, so that a piece of a
// token, cut anywhere, still shows.
class Temoins {
 public:
  static constexpr std::size_t kMorceau = 12;

  Temoins() : textes_{minuscules(kMarqueSession), minuscules(kMarqueGoogle)} {}

  void ajouterJeton(std::string_view jeton) {
    for (std::string_view marque : {kMarqueSession, kMarqueGoogle})
      if (jeton.starts_with(marque)) jeton.remove_prefix(marque.size());
    for (std::size_t i = 0; i + kMorceau <= jeton.size(); ++i) textes_.insert(minuscules(jeton.substr(i, kMorceau)));
  }
  std::size_t nombre() const { return textes_.size(); }

  // Fails the test, naming `ou` and showing the place, when `contenu` holds one of the texts.
  void chercher(std::string_view ou, std::string_view contenu) const {
    const std::string c = minuscules(contenu);
    for (const auto& t : textes_)
      if (const auto p = c.find(t); p != std::string::npos) {
        const auto debut = p < 60 ? 0 : p - 60;
        ADD_FAILURE() << "a token in " << ou << ": ..." << contenu.substr(debut, t.size() + 120) << "...";
        return;
      }
  }

 private:
  std::set<std::string> textes_;
};

// The bearer token of an Authorization value, or none when it is not of that form. An empty
// token arrives as "Bearer" alone: the server drops the space that ends the header's value.
std::optional<std::string> porteur(std::string_view valeur) {
  if (egauxSansCasse(valeur, "bearer")) return "";
  if (valeur.size() < 7 || !egauxSansCasse(valeur.substr(0, 7), "bearer ")) return std::nullopt;
  return std::string(valeur.substr(7));
}

// The NUL-separated texts of a file of /proc.
std::vector<std::string> textesNul(const std::string& brut) {
  std::vector<std::string> v;
  for (std::size_t debut = 0; debut < brut.size();) {
    auto fin = brut.find('\0', debut);
    if (fin == std::string::npos) fin = brut.size();
    v.emplace_back(brut, debut, fin - debut);
    debut = fin + 1;
  }
  return v;
}

class JetonsBinaire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modele = (fs::temp_directory_path() / "ardev-jetons-XXXXXX").string();
    servi_ = ::mkdtemp(modele.data());
    ecrire("relais.bin", motif(1, 3 * kMio + 7));  // two chunks of the relay
    ecrire("direct.bin", motif(2, 8 * kMio + 7));  // two chunks straight from Drive
    ecrire("Rapport.gdoc", "Compte rendu\nà relire\n");
    ecrire("Clients/Dupont/devis.pdf", motif(3, 1000));
    ecrire("Clients/notes.txt", "à rappeler");

    demo::Reglages r;
    r.approbation = demo::Approbation::automatique;
    r.accesDirect = demo::AccesDirect::refuse;  // the relay first, Drive later
    r.marqueSession = kMarqueSession;
    r.marqueGoogle = kMarqueGoogle;
    auto s = demo::ServeurDemo::demarrer(servi_.string(), 0, r);
    ASSERT_TRUE(s) << s.error().texte();
    serveur_ = std::move(*s);
    // The approval reply holds a token of the mark, but a wrong type: it must fail to decode,
    // and its error text reach the page without the token. Queued many times over, so that the
    // page sees the error for as long as the test needs; emptied once seen.
    serveur_->ajouterPannes(
        demo::Route::tbPoll,
        std::vector(100, demo::Panne::erreur(200, R"({"etat":"approuve","token":")" + std::string(kMarqueSession) +
                                                      R"(Refuse0123456789abcdef","expiresAt":"demain"})")));

    // Drive under another host name than the approval server, so that "its own host" means
    // something on the wire.
    const std::string google = "http://localhost:" + std::to_string(serveur_->port()) + "/drive/v3/files";
    programme_ = std::make_unique<test::ProgrammeLance>(
        std::vector<std::string>{},
        [](const fs::path& dossier, std::vector<std::string>&) {
          // The shell's opens go through a stand-in that keeps what it was given.
          fs::create_directories(dossier / "bin");
          std::ofstream(dossier / "bin" / "xdg-open") << "#!/bin/sh\n" << test::ProgrammeLance::releve(dossier);
          fs::permissions(dossier / "bin" / "xdg-open", fs::perms::owner_all);
        },
        test::ServeursProgramme{serveur_->url(), google});
    ASSERT_FALSE(programme_->url().empty());
  }
  void TearDown() override {
    programme_.reset();
    serveur_.reset();
    fs::remove_all(servi_);
  }

  void ecrire(const std::string& rel, const std::string& contenu) {
    fs::create_directories((servi_ / rel).parent_path());
    std::ofstream(servi_ / rel, std::ios::binary) << contenu;
  }

  // One request of the page's, on a connection of its own; its whole reply is kept.
  web::Reponse demander(const std::string& cible, const EntetesHTTP& entetes = {}) {
    test::ConnexionLocale c(programme_->port());
    auto r = c.get(cible, entetes);
    std::string tout = std::to_string(r.result_int()) + "\n";
    for (const auto& champ : r) tout += std::string(champ.name_string()) + ": " + std::string(champ.value()) + "\n";
    tout += "\n" + r.body();
    reponses_.push_back(std::move(tout));
    if (r[boost::beast::http::field::content_type] == "application/json") noterErreurs(json::parse(r.body()));
    return r;
  }

  // An action; the JSON of its reply, which has the status `statut`.
  json api(const std::string& action, const std::map<std::string, std::string>& parametres = {}, int statut = 200) {
    std::string cible = programme_->racine() + "api/" + action;
    char sep = '?';
    for (const auto& [nom, valeur] : parametres) {
      cible += sep + nom + "=" + echapperRequete(valeur);
      sep = '&';
    }
    const auto r = demander(cible);
    EXPECT_EQ(r.result_int(), statut) << cible << " " << r.body();
    return json::parse(r.body());
  }
  std::string erreurDe(const std::string& action, const std::map<std::string, std::string>& parametres = {}) {
    return api(action, parametres, 400).value("error", "");
  }

  // Every error text that the page was shown: "error" and "erreur", at any depth.
  void noterErreurs(const json& v) {
    if (v.is_array())
      for (const auto& x : v) noterErreurs(x);
    if (!v.is_object()) return;
    for (const auto& [cle, x] : v.items()) {
      if ((cle == "error" || cle == "erreur") && x.is_string() && !x.get<std::string>().empty())
        erreurs_.insert(x.get<std::string>());
      noterErreurs(x);
    }
  }

  // "etat" until `condition` holds (at most 20 s of real time).
  json attendre(const std::function<bool(const json&)>& condition) {
    json e;
    for (int i = 0; i < 2000; ++i) {
      e = api("etat");
      if (condition(e)) return e;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "never reached: " << e.dump();
    return e;
  }
  // The task of this id once it has a final status.
  json finale(const json& id) {
    json t;
    attendre([&](const json& e) {
      for (const auto& x : e["telechs"].is_array() ? e["telechs"] : json::array())
        if (x["id"] == id && (x["status"] == "fini" || x["status"] == "erreur")) t = x;
      return !t.is_null();
    });
    return t;
  }
  // Downloads the listed item named `nom` as the page does; its task once over.
  json telecharger(const json& liste, const std::string& nom, const std::string& rel) {
    for (const auto& it : liste["items"])
      if (it["name"] == nom)
        return finale(api("telecharger", {{"id", it["id"].get<std::string>()},
                                          {"name", nom},
                                          {"size", std::to_string(it["size"].get<std::int64_t>())},
                                          {"mime", it["mimeType"].get<std::string>()},
                                          {"rel", rel}})["id"]);
    ADD_FAILURE() << nom << " is not listed: " << liste.dump();
    return {};
  }

  // The requests the demo server received: the session token only in the Authorization
  // headers of the relay's calls to the approval server's host, the Google token only in those
  // of Drive's calls to Drive's host, neither anywhere else. Prints what was searched.
  void verifierRequetes(Temoins& temoins);
  void verifierReponses(const Temoins& temoins);
  void verifierFichiers(const Temoins& temoins);
  void verifierProcessus(const Temoins& temoins);

  fs::path servi_;
  std::unique_ptr<demo::ServeurDemo> serveur_;
  std::unique_ptr<test::ProgrammeLance> programme_;
  std::vector<std::string> reponses_;  // status, headers and body of each
  std::set<std::string> erreurs_;
};

void JetonsBinaire::verifierRequetes(Temoins& temoins) {
  const auto journal = serveur_->journal();
  std::set<std::string> jetonsSession, jetonsGoogle;
  for (const auto& q : journal)
    for (const auto& [nom, valeur] : q.entetes)
      if (const auto j = porteur(valeur); j && egauxSansCasse(nom, "Authorization")) {
        temoins.ajouterJeton(*j);
        if (j->starts_with(kMarqueSession)) jetonsSession.insert(*j);
        if (j->starts_with(kMarqueGoogle)) jetonsGoogle.insert(*j);
      }
  EXPECT_FALSE(jetonsSession.empty());
  EXPECT_FALSE(jetonsGoogle.empty());

  const std::string port = std::to_string(serveur_->port());
  const std::string hoteServeur = "127.0.0.1:" + port, hoteDrive = "localhost:" + port;
  const std::set<std::string> authentifiees = {"tb-token", "tb-list", "tb-chunk"};
  std::map<std::string, int> parRoute;
  int avecSession = 0, avecGoogle = 0, sansJeton = 0;
  for (const auto& q : journal) {
    const std::string ou = q.methode + " " + q.cible;
    ++parRoute[q.route];
    std::string hote;
    for (const auto& [nom, valeur] : q.entetes)
      if (egauxSansCasse(nom, "Host")) hote = valeur;
    const bool versServeur = q.route.starts_with("tb-"), versDrive = q.route.starts_with("drive-");
    EXPECT_TRUE(versServeur || versDrive) << "a request to neither server: " << ou;
    EXPECT_EQ(hote, versServeur ? hoteServeur : hoteDrive) << ou;
    temoins.chercher("the target of " + ou, q.cible);
    temoins.chercher("the body of " + ou, q.corps);
    int autorisations = 0;
    for (const auto& [nom, valeur] : q.entetes) {
      if (!egauxSansCasse(nom, "Authorization")) {
        temoins.chercher("the header " + nom + " of " + ou, nom + ": " + valeur);
        continue;
      }
      ++autorisations;
      const std::string jeton = porteur(valeur).value_or(valeur);
      if (jeton.starts_with(kMarqueSession)) {
        ++avecSession;
        EXPECT_TRUE(authentifiees.contains(q.route) && hote == hoteServeur)
            << "the session token went to " << hote << ": " << ou;
      } else if (jeton.starts_with(kMarqueGoogle)) {
        ++avecGoogle;
        EXPECT_TRUE(versDrive && hote == hoteDrive) << "the Google token went to " << hote << ": " << ou;
      } else {
        // Not connected, the relay is still asked, with an empty token that the server refuses.
        ++sansJeton;
        EXPECT_TRUE(jeton.empty() && authentifiees.contains(q.route)) << valeur << " on " << ou;
      }
    }
    EXPECT_EQ(autorisations, authentifiees.contains(q.route) || versDrive ? 1 : 0) << ou;
  }
  for (const std::string route : {"tb-create", "tb-poll", "tb-token", "tb-list", "tb-chunk", "drive-get", "drive-list",
                                  "drive-media", "drive-export"})
    EXPECT_GT(parRoute[route], 0) << "no request on " << route;
  EXPECT_GT(sansJeton, 0) << "the relay was never asked without a session";

  std::cout << "Tokens looked for: the 2 marks and every run of " << Temoins::kMorceau << " characters of "
            << jetonsSession.size() << " session and " << jetonsGoogle.size() << " Google tokens (" << temoins.nombre()
            << " texts)\n  requests: " << journal.size()
            << " (targets, headers, bodies); Authorization: " << avecSession << " with the session token to "
            << hoteServeur << ", " << avecGoogle << " with the Google token to " << hoteDrive << ", " << sansJeton
            << " with an empty token\n";
}

void JetonsBinaire::verifierReponses(const Temoins& temoins) {
  std::size_t octets = 0;
  for (std::size_t i = 0; i < reponses_.size(); ++i) {
    temoins.chercher("reply " + std::to_string(i) + " to the page", reponses_[i]);
    octets += reponses_[i].size();
  }
  for (const auto& e : erreurs_) temoins.chercher("the error text \"" + e + "\"", e);
  std::cout << "  replies to the page: " << reponses_.size() << " (" << octets << " bytes), among them "
            << erreurs_.size() << " distinct error texts\n";
}

void JetonsBinaire::verifierFichiers(const Temoins& temoins) {
  std::set<std::string> fichiers;
  std::size_t octets = 0;
  for (const fs::path& dossier : {programme_->dossier() / "home", programme_->dossier() / "tmp"})
    for (const auto& e : fs::recursive_directory_iterator(dossier)) {
      temoins.chercher("the name of " + e.path().string(), e.path().string());
      if (e.is_symlink()) {
        temoins.chercher("the link " + e.path().string(), fs::read_symlink(e.path()).string());
      } else if (e.is_regular_file()) {
        const std::string contenu = test::lire(e.path());
        temoins.chercher("the file " + e.path().string(), contenu);
        fichiers.insert(fs::relative(e.path(), programme_->telechargements()).string());
        octets += contenu.size();
      }
    }
  // The three downloads, the folder's two files, and what the two refused downloads left.
  EXPECT_EQ(fichiers, (std::set<std::string>{"relais.bin", "direct.bin", "Rapport.docx", "Clients/Dupont/devis.pdf",
                                             "Clients/notes.txt", "refus-relais.docx.partiel", "refus.bin.partiel"}));
  std::cout << "  files under HOME and TMPDIR: " << fichiers.size() << " (" << octets << " bytes)\n";
}

void JetonsBinaire::verifierProcessus(const Temoins& temoins) {
  // Each stand-in keeps its record on its own, after the program has moved on.
  const fs::path dossier = programme_->processus();
  const auto releves = [&] {
    std::vector<fs::path> v;
    if (fs::is_directory(dossier))
      for (const auto& e : fs::directory_iterator(dossier))
        if (e.path().extension() == ".env") v.push_back(e.path());
    return v;
  };
  for (int i = 0; i < 2000 && releves().size() < 4; ++i) std::this_thread::sleep_for(10ms);
  std::size_t arguments = 0, variables = 0;
  std::set<std::string> ouverts;
  for (const fs::path& env : releves()) {
    const std::string nom = "process " + env.stem().string();
    const auto args = textesNul(test::lire(fs::path(env).replace_extension(".argv")));
    const auto variablesDe = textesNul(test::lire(env));
    for (const auto& a : args) temoins.chercher("an argument of " + nom, a);
    for (const auto& v : variablesDe) temoins.chercher("the environment of " + nom, v);
    arguments += args.size();
    variables += variablesDe.size();
    // The interpreter, the script, and the one argument the program gave.
    EXPECT_EQ(args.size(), 3u) << nom;
    if (args.size() == 3) ouverts.insert(args[2]);
  }
  const fs::path local = programme_->telechargements();
  EXPECT_EQ(ouverts, (std::set<std::string>{programme_->url(), (local / "direct.bin").string(), local.string(),
                                            programme_->lettre('S').string()}))
      << "the window, a file, the download folder and the letter";
  std::cout << "  processes started: " << releves().size() << " (" << arguments << " arguments, " << variables
            << " environment entries)\n";
}

TEST_F(JetonsBinaire, LesJetonsNeSortentQueDansLeursEnTetesAuthorizationVersLeurHote) {
  // --- The lock screen, then the approval once a reply that does not decode has been shown ---
  EXPECT_TRUE(attendre([](const json& e) { return !e["erreur"].get<std::string>().empty(); }).contains("approveUrl"));
  serveur_->viderPannes();
  attendre([](const json& e) { return e["connecte"] == true; });
  const fs::path local = programme_->telechargements();

  // --- Through the relay: listings, a download, a failed listing, a failed chunk -------------
  const json racineRelais = api("liste", {{"folder", ""}});
  api("liste", {{"folder", serveur_->idDe("Clients")}});
  EXPECT_EQ(telecharger(racineRelais, "relais.bin", "relais.bin")["status"], "fini");
  EXPECT_TRUE(test::lire(local / "relais.bin") == motif(1, 3 * kMio + 7));
  serveur_->ajouterPannes(demo::Route::tbList, {demo::Panne::erreur(500, R"({"error":"liste impossible"})")});
  EXPECT_EQ(erreurDe("liste", {{"folder", serveur_->idDe("Clients")}}), "liste impossible");
  serveur_->ajouterPannes(demo::Route::tbChunk, {demo::Panne::erreur(403, R"({"error":"morceau refusé"})")});
  EXPECT_EQ(telecharger(racineRelais, "Rapport.docx", "refus-relais.docx").value("error", ""), "morceau refusé (403)");

  // --- Straight from Drive: a download, an export, a folder to a letter, the shell's opens ---
  demo::Reglages r = serveur_->reglages();
  r.accesDirect = demo::AccesDirect::accorde;
  serveur_->fixerReglages(r);
  const json racine = api("liste", {{"folder", ""}});
  EXPECT_EQ(api("etat")["direct"], true);
  EXPECT_EQ(telecharger(racine, "direct.bin", "direct.bin")["status"], "fini");
  EXPECT_TRUE(test::lire(local / "direct.bin") == motif(2, 8 * kMio + 7));
  EXPECT_EQ(telecharger(racine, "Rapport.docx", "Rapport.docx")["status"], "fini");
  EXPECT_TRUE(test::lire(local / "Rapport.docx").starts_with("PK"));
  const json c = api("cle", {{"id", serveur_->idDe("Clients")}, {"name", "Clients"}, {"rel", "Clients"}});
  const json cle = finale(c["id"]);
  EXPECT_EQ(cle["status"], "fini");
  EXPECT_EQ(cle["lecteur"], "S:");
  EXPECT_EQ(api("ouvrir", {{"path", (local / "direct.bin").string()}}), json({{"ok", true}}));
  EXPECT_EQ(api("dossier"), json({{"ok", true}}));
  // A listing that fails on Drive, then on the relay.
  serveur_->ajouterPannes(demo::Route::driveGet,
                          {demo::Panne::erreur(500, R"({"error":{"code":500,"message":"Backend Error"}})")});
  serveur_->ajouterPannes(demo::Route::tbList, {demo::Panne::erreur(502, "")});
  EXPECT_EQ(erreurDe("liste", {{"folder", serveur_->idDe("Clients")}}), "erreur serveur (502)");
  EXPECT_EQ(erreurDe("distance"), "demande en préparation, réessayez dans un instant");

  // --- The page files and the front's own replies --------------------------------------------
  const std::string prefixe = programme_->racine();
  EXPECT_EQ(demander(prefixe).result_int(), 200);
  EXPECT_EQ(demander(prefixe + "index.html").result_int(), 200);
  EXPECT_EQ(demander(prefixe + "qrcode.js").result_int(), 200);
  EXPECT_EQ(demander(prefixe + "absent").result_int(), 404);
  EXPECT_EQ(demander(prefixe.substr(0, prefixe.size() - 1)).result_int(), 301);
  EXPECT_EQ(demander(prefixe + "api/etat", {{"Origin", "http://evil.example"}}).result_int(), 403);

  // --- Both tokens refused: Drive's 401 mid-file, then the server's on the token, a chunk and
  // a listing --------------------------------------------------------------------------------
  r.approbation = demo::Approbation::manuelle;  // no new session behind the test's back
  serveur_->fixerReglages(r);
  serveur_->revoquerSessions();
  serveur_->revoquerGoogle();
  const json refus = telecharger(racine, "relais.bin", "refus.bin");
  EXPECT_EQ(refus["status"], "erreur");
  EXPECT_EQ(refus.value("error", ""), errSessionTerminee().texte());
  EXPECT_EQ(api("etat")["connecte"], false);
  EXPECT_EQ(erreurDe("liste", {{"folder", ""}}), "session inconnue ou expirée");

  EXPECT_EQ(api("quitter", {{"nettoyer", "0"}}), json({{"ok", true}}));
  ASSERT_EQ(programme_->fin(), std::optional<int>(0));
  // Every error the page was shown is one of those provoked above.
  EXPECT_EQ(erreurs_, (std::set<std::string>{"réponse illisible : type inattendu pour \"expiresAt\"",
                                             "liste impossible", "morceau refusé (403)", "erreur serveur (502)",
                                             "demande en préparation, réessayez dans un instant",
                                             errSessionTerminee().texte(), "session inconnue ou expirée"}));

  Temoins temoins;
  verifierRequetes(temoins);
  verifierReponses(temoins);
  verifierFichiers(temoins);
  verifierProcessus(temoins);
}

}  // namespace
}  // namespace ardev
