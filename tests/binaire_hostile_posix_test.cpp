// The Linux program itself (tests/programme_lance.h) against hostile clients: ten thousand
// malformed requests from a seeded generator, slow clients, thousands of idle connections,
// bodies left unfinished, a descriptor limit reached, and more silent connections than
// descriptors. Threads and memory are read from /proc of the process and printed with the time
// "etat" took; the checks are bounds on threads, memory and replies, never on time, but for
// what a connection is owed as it ages (`jeune`).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/client_local.h"
#include "tests/programme_lance.h"

namespace ardev {
namespace {

using test::ProgrammeLance;

// A raw loopback connection: a descriptor and nothing else, so that thousands fit in a test.
class Prise {
 public:
  // With `reception`, the size asked for its receive buffer: small, replies left unread soon
  // fill it and the server's sending buffer behind it.
  explicit Prise(unsigned short port, int reception = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ >= 0 && reception > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &reception, sizeof reception);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fermer();
  }
  ~Prise() { fermer(); }
  Prise(Prise&& autre) noexcept : fd_(std::exchange(autre.fd_, -1)) {}
  Prise& operator=(Prise&&) = delete;

  bool ouverte() const { return fd_ >= 0; }

  // False once the server has closed; what it had sent stays readable.
  bool ecrire(std::string_view octets) {
    while (!octets.empty()) {
      const ssize_t n = ::send(fd_, octets.data(), octets.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      octets.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void finEcriture() { ::shutdown(fd_, SHUT_WR); }
  // Whether something from the server (or its end) waits to be read, without waiting.
  bool lisible() {
    pollfd attente{fd_, POLLIN, 0};
    return ::poll(&attente, 1, 0) > 0;
  }
  void fermer() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Everything until the server closes (or resets); nothing when it stays silent for 10 s,
  // which counts as a hang.
  std::optional<std::string> lireJusquaFermeture() {
    std::string tout;
    while (lireUnPeu(tout)) {
    }
    if (silence_) return std::nullopt;
    return tout;
  }

  // The status of the first whole reply, 0 when the connection closed before one came, nothing
  // on a hang.
  std::optional<int> lireUneReponse();
  // The statuses of the first `n` whole replies, fewer when the connection closed or stayed
  // silent for 10 s before they came.
  std::vector<int> lireReponses(std::size_t n);

 private:
  // Appends what arrives; false at the end of the connection or after 10 s of silence.
  bool lireUnPeu(std::string& tout) {
    pollfd attente{fd_, POLLIN, 0};
    if (::poll(&attente, 1, 10000) <= 0) {
      silence_ = true;
      return false;
    }
    char bloc[16384];
    const ssize_t n = ::recv(fd_, bloc, sizeof bloc, 0);
    if (n <= 0) return false;
    tout.append(bloc, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool silence_ = false;
};

std::optional<int> Prise::lireUneReponse() {
  std::string tout;
  while (test::statuts(tout).empty()) {
    if (!lireUnPeu(tout)) {
      if (silence_) return std::nullopt;
      return 0;
    }
  }
  return test::statuts(tout).front();
}

std::vector<int> Prise::lireReponses(std::size_t n) {
  std::string tout;
  std::size_t debut = 0;  // the replies before it are counted
  std::vector<int> statuts;
  while (statuts.size() < n) {
    boost::beast::http::response_parser<boost::beast::http::string_body> analyseur;
    analyseur.eager(true);
    analyseur.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::beast::error_code ec;
    const std::size_t lus = analyseur.put(boost::asio::buffer(tout.data() + debut, tout.size() - debut), ec);
    if (!ec && analyseur.is_done()) {
      statuts.push_back(analyseur.get().result_int());
      debut += lus;
    } else if (!lireUnPeu(tout)) {
      break;
    }
  }
  return statuts;
}

// Sanitizers multiply what a process holds (shadow memory, quarantine): the bounds on its
// memory grow with them, those on its threads do not.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr long kEchelleMemoire = 4;
#else
constexpr long kEchelleMemoire = 1;
#endif

// What /proc tells of the process: threads, resident memory and its peak, address space (kB).
struct Mesure {
  long fils = 0, residentKo = 0, picKo = 0, virtuelKo = 0;
};

Mesure mesurer(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  Mesure m;
  std::string ligne;
  while (std::getline(f, ligne)) {
    std::istringstream l(ligne);
    std::string cle;
    long valeur = 0;
    l >> cle >> valeur;
    if (cle == "Threads:") m.fils = valeur;
    if (cle == "VmRSS:") m.residentKo = valeur;
    if (cle == "VmHWM:") m.picKo = valeur;
    if (cle == "VmSize:") m.virtuelKo = valeur;
  }
  return m;
}

std::string decrire(const Mesure& m) {
  std::ostringstream o;
  o << m.fils << " threads, RSS " << m.residentKo / 1024 << " MB (peak " << m.picKo / 1024 << " MB), address space "
    << m.virtuelKo / 1024 << " MB";
  return o.str();
}

long descripteursOuverts(pid_t pid) {
  const auto d = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
  return std::distance(std::filesystem::begin(d), std::filesystem::end(d));
}

// Times of "etat" in milliseconds, summed up as median, 99th percentile and maximum.
class Latences {
 public:
  void ajouter(double ms) { ms_.push_back(ms); }
  void ajouter(const Latences& autres) { ms_.insert(ms_.end(), autres.ms_.begin(), autres.ms_.end()); }
  std::string resume() const {
    if (ms_.empty()) return "none";
    std::vector<double> tri = ms_;
    std::sort(tri.begin(), tri.end());
    std::ostringstream o;
    o.precision(3);
    o << std::fixed << "n=" << tri.size() << ", median " << tri[tri.size() / 2] << " ms, p99 "
      << tri[tri.size() * 99 / 100] << " ms, max " << tri.back() << " ms";
    return o.str();
  }

 private:
  std::vector<double> ms_;
};

// One "etat" on a connection kept open for it; its time is noted. Safe on any thread.
void sonderEtat(test::ConnexionLocale& c, const std::string& cible, Latences& latences) {
  const auto debut = std::chrono::steady_clock::now();
  try {
    const auto r = c.get(cible);
    EXPECT_EQ(r.result_int(), 200);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "etat: " << e.what();
  }
  latences.ajouter(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut).count());
}

// The page's polls as a browser makes them: on its kept-alive connection, or on a new one when
// the server has closed that one meanwhile, as it may close any idle connection.
class Page {
 public:
  Page(unsigned short port, std::string etat) : port_(port), etat_(std::move(etat)) {}

  // One "etat", its time noted: its status, 0 when it went unanswered (on a new connection, or
  // again on a new one after its kept-alive one was found closed).
  int sonder(Latences& latences) {
    const auto debut = std::chrono::steady_clock::now();
    bool reutilisee = false;
    int statut = essayer(reutilisee);
    if (statut == 0 && reutilisee) {
      ++reprises_;
      statut = essayer(reutilisee);
    }
    latences.ajouter(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut).count());
    return statut;
  }
  // The polls that found their kept-alive connection closed and took a new one.
  int reprises() const { return reprises_; }

 private:
  int essayer(bool& reutilisee) {
    reutilisee = connexion_.has_value();
    try {
      if (!connexion_) connexion_.emplace(port_);
      return connexion_->get(etat_).result_int();
    } catch (const std::exception&) {
      connexion_.reset();
      return 0;
    }
  }

  unsigned short port_;
  std::string etat_;
  std::optional<test::ConnexionLocale> connexion_;
  int reprises_ = 0;
};

// "etat" on a connection of its own, as a page loaded again asks it: its status, 0 when the
// connection was dropped.
int etatNeuf(unsigned short port, const std::string& etat) {
  try {
    test::ConnexionLocale c(port);
    return c.get(etat).result_int();
  } catch (const std::exception&) {
    return 0;
  }
}

// The server closes a connection that has not sent its request whole within `delaiRequete` of
// its opening. A test slowed down by a loaded machine may pass that deadline, so what a
// connection is owed is judged by its age: a request finished within half the deadline (the
// other half for the server to read it) is answered; one finished later may instead find its
// connection closed, but never left hanging.
bool jeune(std::chrono::steady_clock::time_point ouverture) {
  return std::chrono::steady_clock::now() - ouverture < web::OptionsServeur{}.delaiRequete / 2;
}

// --- The generator ---------------------------------------------------------------------------

enum class Genre { ligne, enorme, nombreuses, echappement, nul, utf8, enchainees, morceaux, longueur, coupure };
constexpr const char* kGenres[] = {"bad request line", "huge header", "many headers", "bad escape", "NUL byte",
                                   "bad UTF-8",        "pipelining",  "chunked body", "bad length", "early close"};
constexpr int kNombreGenres = 10;

struct Cas {
  Genre genre;
  std::string octets;
  // How the client ends: half-closes and reads every reply until the server closes, or closes
  // at once without reading.
  bool lire = true;
  // The status sequences that may come back (any, when the client does not read).
  std::vector<std::vector<int>> admis;
};

class Generateur {
 public:
  Generateur(std::uint64_t graine, std::uint64_t numero, std::string racine, unsigned short port)
      : alea_(graine ^ (numero * 0x9E3779B97F4A7C15ull)),
        racine_(std::move(racine)),
        hote_("Host: 127.0.0.1:" + std::to_string(port) + "\r\n") {}

  Cas cas(int numero) {
    const auto genre = static_cast<Genre>(numero % kNombreGenres);
    Cas c{genre, {}, true, {}};
    switch (genre) {
      case Genre::ligne:
        return ligne(c);
      case Genre::enorme:
        return enorme(c);
      case Genre::nombreuses:
        return nombreuses(c);
      case Genre::echappement:
        return echappement(c);
      case Genre::nul:
        return nul(c);
      case Genre::utf8:
        return utf8(c);
      case Genre::enchainees:
        return enchainees(c);
      case Genre::morceaux:
        return morceaux(c);
      case Genre::longueur:
        return longueur(c);
      case Genre::coupure:
        return coupure(c);
    }
    return c;
  }

 private:
  std::size_t entre(std::size_t a, std::size_t b) { return std::uniform_int_distribution<std::size_t>(a, b)(alea_); }
  template <typename T, std::size_t N>
  const T& un(const T (&choix)[N]) {
    return choix[entre(0, N - 1)];
  }
  std::string hasard(std::size_t n, char min = 'a', char max = 'z') {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
      s += static_cast<char>(entre(static_cast<unsigned char>(min), static_cast<unsigned char>(max)));
    return s;
  }

  std::string etat() const { return racine_ + "api/etat"; }
  // A whole request for `cible` with these header lines and body.
  std::string requete(const std::string& cible, const std::string& entetes = "", const std::string& corps = "",
                      const char* methode = "GET") const {
    return std::string(methode) + " " + cible + " HTTP/1.1\r\n" + hote_ + entetes + "\r\n" + corps;
  }
  // A valid request the front answers with 200.
  std::string valide() {
    const std::string cibles[] = {etat(), etat(), racine_, racine_ + "qrcode.js", etat() + "?x=1&y=%C3%A9+z"};
    return requete(un(cibles));
  }

  Cas ligne(Cas c) {
    // Bytes no method may begin with, then noise.
    const char debuts[] = {'\x01', '\x07', '(', ')', '<', '>', '@', ',', ';',    ':',    '\\',   '"',
                           '/',    '[',    ']', '?', '=', '{', '}', ' ', '\x7f', '\x80', '\xc3', '\xff'};
    const std::string versions[] = {"HTTP/2.0",  "HTTP/1.",   "HTTP/1",  "HTTP/",
                                    "HTTPS/1.1", "HTTP/1.1x", "HTTP/11", "ICY"};
    switch (entre(0, 3)) {
      case 0: {
        std::string bruit(1, un(debuts));
        for (std::size_t n = entre(0, 120); n > 0; --n) bruit += static_cast<char>(entre(0, 255));
        c.octets = bruit + "\r\n\r\n";
        break;
      }
      case 1:
        c.octets = "GET " + etat() + " " + un(versions) + "\r\n" + hote_ + "\r\n";
        break;
      case 2: {
        const std::string lignes[] = {"GET\r\n",
                                      "GET " + etat() + "\r\n",
                                      " GET " + etat() + " HTTP/1.1\r\n",
                                      "GET " + etat() + " HTTP/1.1 \r\n",
                                      "GET " + racine_ + "a b HTTP/1.1\r\n",
                                      "\r\nGET " + etat() + "\r\n"};
        c.octets = un(lignes) + hote_ + "\r\n";
        break;
      }
      default:
        c.octets = "GET " + etat() + " HTTP/1.1\n" + "Host: x\n\n";
        break;  // bare line feeds
    }
    c.admis = {{400}};
    return c;
  }

  Cas enorme(Cas c) {
    const std::size_t n = entre(17 * 1024, 64 * 1024);
    const std::string formes[] = {
        requete(etat(), "X-Long: " + hasard(n) + "\r\n"),
        requete(etat() + "?q=" + hasard(n)),
        requete(etat(), hasard(n, 'A', 'Z') + ": v\r\n"),
    };
    c.octets = un(formes);
    c.admis = {{400}};
    return c;
  }

  Cas nombreuses(Cas c) {
    // Well below the head's ceiling (16 KiB), or well above it.
    const bool dessous = entre(0, 1) == 0;
    std::string entetes;
    const std::size_t n = dessous ? entre(1, 600) : entre(2000, 4000);
    for (std::size_t i = 0; i < n; ++i) entetes += "X-E" + std::to_string(i) + ": " + hasard(entre(1, 8)) + "\r\n";
    c.octets = requete(etat(), entetes);
    c.admis = {{c.octets.size() < 14 * 1024 ? 200 : 400}};
    if (c.octets.size() >= 14 * 1024 && c.octets.size() <= 18 * 1024) c.admis = {{200}, {400}};
    return c;
  }

  Cas echappement(Cas c) {
    const std::string mauvais[] = {"%", "%z", "%zz", "%4", "%G0", "%%", "%-1", "%4%"};
    const std::string& e = un(mauvais);
    if (entre(0, 1) == 0) {
      // Each escape is followed by the path's end or by a byte that is no hexadecimal digit.
      const std::string chemins[] = {racine_ + e, racine_ + "api/" + e + "_etat", "/" + e + "_" + racine_.substr(1),
                                     etat() + e};
      c.octets = requete(un(chemins));
      c.admis = {{400}};  // a path that cannot be decoded
    } else {
      c.octets = requete(etat() + "?a=" + e + "&" + e + "=b");
      c.admis = {{200}};  // a pair that cannot be decoded is ignored
    }
    return c;
  }

  Cas nul(Cas c) {
    const std::string z(1, '\0');
    switch (entre(0, 4)) {
      case 0:
        c.octets = "GET " + racine_ + "api/et" + z + "at HTTP/1.1\r\n" + hote_ + "\r\n";
        c.admis = {{400}};
        break;
      case 1:
        c.octets = requete(etat(), "X-A: a" + z + "b\r\n");
        c.admis = {{400}};
        break;
      case 2:
        c.octets = requete(etat(), "X-" + z + "A: b\r\n");
        c.admis = {{400}};
        break;
      case 3:
        // Reaches the router: a name holding NUL is no action, and may be refused outright.
        c.octets = requete(racine_ + "api/et%00at");
        c.admis = {{404}, {400}};
        break;
      default:
        c.octets = requete(etat() + "?x=%00&path=a%00b");
        c.admis = {{200}, {400}};
        break;
    }
    return c;
  }

  Cas utf8(Cas c) {
    const std::string mauvais[] = {"\xff", "\xc3\x28", "\xe2\x82", "\xed\xa0\x80", "\xf8\x88\x80\x80\x80", "\xc0\xaf"};
    const std::string& m = un(mauvais);
    std::string echappe;
    for (const char o : m) {
      static constexpr char kHexa[] = "0123456789ABCDEF";
      echappe += '%';
      echappe += kHexa[static_cast<unsigned char>(o) >> 4];
      echappe += kHexa[static_cast<unsigned char>(o) & 0xF];
    }
    switch (entre(0, 4)) {
      case 0:
        c.octets = requete(etat() + "?x=" + m);
        c.admis = {{200}};
        break;
      case 1:
        c.octets = requete(etat(), "X-Nom: " + m + "\r\n");
        c.admis = {{200}};
        break;
      case 2:
        c.octets = requete(racine_ + "api/" + echappe);
        c.admis = {{404}};
        break;
      case 3:
        c.octets = requete(racine_ + "api/etat" + m);
        c.admis = {{404}};
        break;
      default:
        // Not in the download folder, so refused before any shell is called.
        c.octets = requete(racine_ + "api/ouvrir?path=" + echappe);
        c.admis = {{400}};
        break;
    }
    return c;
  }

  Cas enchainees(Cas c) {
    const std::size_t n = entre(2, 10);
    std::vector<int> attendus;
    const std::size_t derniere = entre(0, 2) == 0 ? entre(0, n - 1) : n;  // the one asking to close, if any
    for (std::size_t i = 0; i < n; ++i) {
      if (i == derniere) {
        c.octets += requete(etat(), "Connection: close\r\n");
        attendus.push_back(200);
        break;
      }
      c.octets += valide();
      attendus.push_back(200);
    }
    if (derniere == n && entre(0, 1) == 0) {
      c.octets += "BAD\x01 / HTTP/1.1\r\n\r\n";
      attendus.push_back(400);
    }
    c.octets += valide();  // after a close or a bad request, never answered
    if (derniere == n && attendus.back() == 200) attendus.push_back(200);
    c.admis = {attendus};
    return c;
  }

  Cas morceaux(Cas c) {
    const std::string te = "Transfer-Encoding: chunked\r\n";
    std::string corps;
    for (std::size_t n = entre(1, 5); n > 0; --n) {
      const std::string donnees = hasard(entre(1, 500));
      std::ostringstream taille;
      taille << std::hex << donnees.size();
      corps += taille.str() + (entre(0, 3) == 0 ? ";ext=1" : "") + "\r\n" + donnees + "\r\n";
    }
    switch (entre(0, 4)) {
      case 0:
      case 1:
        c.octets = requete(etat(), te, corps + "0\r\n" + (entre(0, 1) ? "X-Fin: 1\r\n" : "") + "\r\n", "POST");
        c.admis = {{200}};
        break;
      case 2:
        c.octets = requete(etat(), te, "zz\r\nabc\r\n0\r\n\r\n", "POST");
        c.admis = {{400}};
        break;
      case 3:
        c.octets = requete(etat(), te, "FFFFFFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n", "POST");
        c.admis = {{400}};
        break;
      default:
        c.octets = requete(etat(), te + "Content-Length: 5\r\n", corps + "0\r\n\r\n", "POST");
        c.admis = {{400}};
        break;
    }
    return c;
  }

  Cas longueur(Cas c) {
    const std::string corps = hasard(entre(1, 300));
    const std::string n = std::to_string(corps.size());
    switch (entre(0, 5)) {
      case 0:
        c.octets = requete(etat(), "Content-Length: " + n + "\r\n", corps, "POST");
        c.admis = {{200}};
        break;
      case 1:
        c.octets = requete(etat(), "Content-Length: " + std::to_string(corps.size() + 10) + "\r\n", corps, "POST");
        c.admis = {{400}};  // the body ends with the connection, short
        break;
      case 2: {
        const std::string faux[] = {"abc", "-1", "1 2", "0x10", "99999999999999999999999", ""};
        c.octets = requete(etat(), "Content-Length: " + un(faux) + "\r\n", corps, "POST");
        c.admis = {{400}};
        break;
      }
      case 3:
        c.octets = requete(etat(), "Content-Length: " + n + "\r\nContent-Length: 1" + n + "\r\n", corps, "POST");
        c.admis = {{400}};
        break;
      case 4:
        c.octets =
            requete(etat(), "Content-Length: " + std::to_string((1 << 20) + entre(1, 1 << 20)) + "\r\n", corps, "POST");
        c.admis = {{400}};  // beyond the body's ceiling
        break;
      default:
        c.octets = requete(etat(), "Expect: 100-continue\r\nContent-Length: " + n + "\r\n", corps, "POST");
        c.admis = {{200}};
        break;
    }
    return c;
  }

  Cas coupure(Cas c) {
    const std::string entiere =
        entre(0, 1) ? valide() : requete(etat(), "Content-Length: 100\r\n", hasard(100), "POST");
    switch (entre(0, 2)) {
      case 0:
        // Cut anywhere: at most a 400 for the piece, then the end.
        c.octets = entiere.substr(0, entre(1, entiere.size() - 1));
        c.admis = {{}, {400}};
        break;
      case 1:
        c.octets = entiere.substr(0, entre(1, entiere.size() - 1));
        c.lire = false;
        break;
      default:
        c.octets = entiere;  // the client goes before its reply
        c.lire = false;
        break;
    }
    return c;
  }

  std::mt19937_64 alea_;
  const std::string racine_, hote_;
};

std::string imprimable(std::string_view octets) {
  std::string s;
  for (const char c : octets.substr(0, 100)) {
    const auto o = static_cast<unsigned char>(c);
    if (o >= 0x20 && o < 0x7f) {
      s += c;
    } else {
      static constexpr char kHexa[] = "0123456789abcdef";
      s += "\\x";
      s += kHexa[o >> 4];
      s += kHexa[o & 0xF];
    }
  }
  return s;
}

std::string texteStatuts(const std::vector<int>& s) {
  std::string t = "[";
  for (const int x : s) t += (t.size() > 1 ? " " : "") + std::to_string(x);
  return t + "]";
}

TEST(BinaireHostile, DixMilleRequetesMalFormeesSansPanneNiAttente) {
  constexpr std::uint64_t kGraine = 0x61726465'76000009ull;
  constexpr int kCas = 10000;
  constexpr int kClients = 4;
  ProgrammeLance p;
  ASSERT_FALSE(p.url().empty());
  const std::string racine = p.racine();
  const unsigned short port = p.port();

  std::mutex mu;  // guards the four below
  std::vector<std::string> echecs;
  int attentes = 0;
  int parGenre[kNombreGenres] = {};
  Latences latences;
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      test::ConnexionLocale fidele(port);
      Latences miennes;
      for (int i = t; i < kCas; i += kClients) {
        Generateur g(kGraine, static_cast<std::uint64_t>(i), racine, port);
        const Cas c = g.cas(i);
        Prise prise(port);
        std::string ecart;
        if (!prise.ouverte()) {
          ecart = "no connection";
        } else {
          prise.ecrire(c.octets);
          if (c.lire) {
            prise.finEcriture();
            const auto recu = prise.lireJusquaFermeture();
            if (!recu) {
              std::lock_guard v(mu);
              ++attentes;
              ecart = "no end of the connection after 10 s";
            } else if (const auto s = test::statuts(*recu);
                       std::find(c.admis.begin(), c.admis.end(), s) == c.admis.end()) {
              ecart = "replies " + texteStatuts(s) + ", expected " + texteStatuts(c.admis.front());
            }
          }
        }
        prise.fermer();
        // The next "etat" of the page, whatever came before.
        sonderEtat(fidele, racine + "api/etat", miennes);
        std::lock_guard v(mu);
        ++parGenre[static_cast<int>(c.genre)];
        if (!ecart.empty())
          echecs.push_back("case " + std::to_string(i) + " (" + kGenres[static_cast<int>(c.genre)] + "): " + ecart +
                           "; sent " + imprimable(c.octets));
      }
      std::lock_guard v(mu);
      latences.ajouter(miennes);
    });
  }
  for (auto& c : clients) c.join();

  EXPECT_TRUE(p.enCours()) << "the program ended";
  EXPECT_EQ(attentes, 0);
  for (std::size_t i = 0; i < std::min<std::size_t>(echecs.size(), 20); ++i) ADD_FAILURE() << echecs[i];
  EXPECT_TRUE(echecs.empty()) << echecs.size() << " cases failed (seed " << kGraine << ")";
  std::cout << "[figures] malformed requests: " << kCas << " from seed 0x" << std::hex << kGraine << std::dec << " on "
            << kClients << " clients;";
  for (int g = 0; g < kNombreGenres; ++g) std::cout << " " << kGenres[g] << " " << parGenre[g] << ";";
  std::cout << " failures " << echecs.size() << ", hangs " << attentes << ", program "
            << (p.enCours() ? "running" : "ended") << "\n[figures] the next etat after each: " << latences.resume()
            << "\n[figures] program after: " << decrire(mesurer(p.pid())) << "\n";
}

// The program started and polled once, with its figures at rest.
struct Banc {
  ProgrammeLance p;
  std::string etat;
  unsigned short port = 0;
  Mesure avant;

  bool demarrer() {
    if (p.url().empty()) return false;
    etat = p.racine() + "api/etat";
    port = p.port();
    test::ConnexionLocale c(port);
    if (c.get(etat).result_int() != 200) return false;
    avant = mesurer(p.pid());
    return true;
  }
};

TEST(BinaireHostile, DeuxCentsClientsLentsNiUnFilChacunNiLEtat) {
  constexpr int kClients = 200;
  constexpr std::size_t kOctets = 40;  // sent one at a time by each, the request left unfinished
  Banc b;
  ASSERT_TRUE(b.demarrer());
  const std::string requete = "GET " + b.etat + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.port) + "\r\n\r\n";
  ASSERT_GT(requete.size(), kOctets);
  const auto ouverture = std::chrono::steady_clock::now();
  std::vector<Prise> lents;
  for (int i = 0; i < kClients; ++i) lents.emplace_back(b.port);
  test::ConnexionLocale fidele(b.port);
  Latences latences;
  Mesure pire = b.avant;
  // One byte from each client per round, the rounds one after the other at once: well within
  // the request's deadline, unless the machine is slow enough to pass it.
  for (std::size_t octet = 0; octet < kOctets; ++octet) {
    for (auto& l : lents) {
      if (!l.ecrire(requete.substr(octet, 1))) {
        ASSERT_FALSE(jeune(ouverture)) << "closed within its deadline";
      }
    }
    sonderEtat(fidele, b.etat, latences);
    const Mesure m = mesurer(b.p.pid());
    pire.fils = std::max(pire.fils, m.fils);
    pire.residentKo = std::max(pire.residentKo, m.residentKo);
  }
  const Mesure pendant = mesurer(b.p.pid());
  std::cout << "[figures] " << kClients << " slow clients, " << kOctets << " bytes each sent one at a time: before "
            << decrire(b.avant) << "; during at most " << pire.fils << " threads, RSS " << pire.residentKo / 1024
            << " MB; after the last byte " << decrire(pendant) << "\n[figures] etat meanwhile: " << latences.resume()
            << "\n";
  EXPECT_LE(pire.fils, b.avant.fils + 4) << "no thread per slow client";
  EXPECT_LT(pire.residentKo - b.avant.residentKo, kEchelleMemoire * 16 * 1024) << "kB held for the slow clients";
  // Nothing they sent was lost: each finishes its request and gets its reply (or, past its
  // deadline, finds its connection closed).
  int fermes = 0;
  for (auto& l : lents) {
    const bool aTemps = jeune(ouverture);
    const bool envoye = l.ecrire(requete.substr(kOctets));
    const auto statut = l.lireUneReponse();
    ASSERT_TRUE(statut.has_value()) << "neither answered nor closed";
    if (aTemps) {
      EXPECT_TRUE(envoye);
      EXPECT_EQ(*statut, 200);
    } else {
      EXPECT_TRUE(*statut == 200 || *statut == 0) << *statut;
      fermes += *statut == 0;
    }
  }
  std::cout << "[figures] slow clients closed by their deadline before their last byte: " << fermes << "\n";
  EXPECT_TRUE(b.p.enCours());
}

TEST(BinaireHostile, CinqMilleConnexionsInactivesEtatRepondToutDuLong) {
  constexpr int kConnexions = 5000;
  Banc b;
  ASSERT_TRUE(b.demarrer());
  const std::string debut = "GET " + b.etat + " HTTP/1.1\r\n";  // half of them stop there
  const std::string fin = "Host: 127.0.0.1:" + std::to_string(b.port) + "\r\n\r\n";
  test::ConnexionLocale fidele(b.port);
  Latences latences;
  std::vector<Prise> inactives;
  std::vector<std::chrono::steady_clock::time_point> ouvertures;
  inactives.reserve(kConnexions);
  Mesure pire = b.avant;
  for (int i = 0; i < kConnexions; ++i) {
    ouvertures.push_back(std::chrono::steady_clock::now());
    inactives.emplace_back(b.port);
    ASSERT_TRUE(inactives.back().ouverte()) << i;
    if (i % 2 == 1) {
      ASSERT_TRUE(inactives.back().ecrire(debut));
    }
    if (i % 250 == 249) {
      sonderEtat(fidele, b.etat, latences);
      const Mesure m = mesurer(b.p.pid());
      pire.fils = std::max(pire.fils, m.fils);
      pire.residentKo = std::max(pire.residentKo, m.residentKo);
      pire.virtuelKo = std::max(pire.virtuelKo, m.virtuelKo);
    }
  }
  // A fresh connection is served as well as the one kept open.
  {
    test::ConnexionLocale nouvelle(b.port);
    EXPECT_EQ(nouvelle.get(b.etat).result_int(), 200);
  }
  std::cout << "[figures] " << kConnexions << " idle connections (half with a request begun): before "
            << decrire(b.avant) << "; with them at most " << pire.fils << " threads, RSS " << pire.residentKo / 1024
            << " MB, address space " << pire.virtuelKo / 1024
            << " MB\n[figures] etat every 250 connections: " << latences.resume() << "\n";
  EXPECT_LE(pire.fils, b.avant.fils + 4) << "no thread per connection";
  EXPECT_LT(pire.residentKo - b.avant.residentKo, kEchelleMemoire * 48 * 1024) << "kB held for the idle connections";
  EXPECT_LT(pire.virtuelKo - b.avant.virtuelKo, kEchelleMemoire * 256 * 1024) << "kB of address space taken for them";
  // The requests begun were kept: finished now, each is answered (or, past its deadline, finds
  // its connection closed).
  int repondues = 0, fermees = 0;
  for (int i = 1; i < kConnexions; i += 2) {
    const bool aTemps = jeune(ouvertures[i]);
    const bool envoye = inactives[i].ecrire(fin);
    const auto statut = inactives[i].lireUneReponse();
    ASSERT_TRUE(statut.has_value()) << i << ": neither answered nor closed";
    if (aTemps) {
      ASSERT_TRUE(envoye) << i;
      ASSERT_EQ(*statut, 200) << i;
    } else {
      ASSERT_TRUE(*statut == 200 || *statut == 0) << i << ": " << *statut;
    }
    (*statut == 200 ? repondues : fermees) += 1;
  }
  std::cout << "[figures] requests begun, finished afterwards: " << repondues << " answered, " << fermees
            << " closed by their deadline first\n";
  EXPECT_TRUE(b.p.enCours());
}

TEST(BinaireHostile, CorpsInachevesMemoireBornee) {
  constexpr int kConnexions = 400;
  constexpr std::size_t kAnnonce = (1 << 20) - 1024;  // just under the body's ceiling
  constexpr std::size_t kEnvoye = kAnnonce - 1024;    // most of it, the rest never comes
  Banc b;
  ASSERT_TRUE(b.demarrer());
  const std::string tete = "POST " + b.etat + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.port) +
                           "\r\nContent-Length: " + std::to_string(kAnnonce) + "\r\n\r\n";
  const std::string corps(kEnvoye, 'c');
  test::ConnexionLocale fidele(b.port);
  Latences latences;
  const auto ouverture = std::chrono::steady_clock::now();
  std::vector<Prise> prises;
  for (int i = 0; i < kConnexions; ++i) {
    prises.emplace_back(b.port);
    // A refused one is closed by the server: its writes then fail, which is expected.
    if (prises.back().ecrire(tete)) prises.back().ecrire(corps);
    if (i % 20 == 19) sonderEtat(fidele, b.etat, latences);
  }
  // Nothing is given back before the clients end their side, so once the server has read every
  // head, exactly as many bodies as fit in its 8 MiB are held and every other one has its 503
  // waiting to be read. That moment is awaited (bounded, so that a fault fails the test).
  constexpr int kTenusAuPlus = (8 << 20) / kAnnonce;
  int enAttente = kConnexions;
  for (int i = 0; i < 10000 && enAttente > kTenusAuPlus; ++i) {
    enAttente = static_cast<int>(std::count_if(prises.begin(), prises.end(), [](Prise& p) { return !p.lisible(); }));
    if (enAttente > kTenusAuPlus) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Mesure pendant = mesurer(b.p.pid());
  EXPECT_LE(enAttente, kTenusAuPlus) << "connections left without a reply while their bodies are unfinished";
  // Each now ends its side: the bodies held get a 400 for being cut short (or, past their
  // deadline, were closed without a reply), the others had their 503 already.
  const bool aTemps = jeune(ouverture);
  int tenus = 0, refuses = 0, expires = 0, autres = 0;
  for (auto& p : prises) {
    p.finEcriture();
    const auto recu = p.lireJusquaFermeture();
    ASSERT_TRUE(recu.has_value()) << "a connection that never ended";
    const auto s = test::statuts(*recu);
    if (s == std::vector<int>{400})
      ++tenus;
    else if (s == std::vector<int>{503})
      ++refuses;
    else if (s.empty() && !aTemps)
      ++expires;
    else
      ++autres;
  }
  sonderEtat(fidele, b.etat, latences);
  const Mesure apres = mesurer(b.p.pid());
  std::cout << "[figures] " << kConnexions << " bodies of " << kAnnonce << " bytes left " << kAnnonce - kEnvoye
            << " short: " << tenus << " held, " << refuses << " refused (503), " << expires
            << " closed by their deadline, " << autres << " other; before " << decrire(b.avant) << "; while held "
            << decrire(pendant) << "; peak RSS " << apres.picKo / 1024
            << " MB\n[figures] etat meanwhile: " << latences.resume() << "\n";
  EXPECT_GE(tenus + expires, 1);
  EXPECT_EQ(tenus + expires, enAttente) << "the bodies held are those that had no reply";
  EXPECT_EQ(autres, 0);
  EXPECT_LT(apres.picKo - b.avant.picKo, kEchelleMemoire * 48 * 1024) << "kB of peak memory for the bodies";
  EXPECT_TRUE(b.p.enCours());
}

// Lowers the program's soft limit of descriptors to `n` (no higher than its hard limit); the
// limit set, 0 on failure.
rlim_t limiterDescripteurs(pid_t pid, rlim_t n) {
  rlimit limite{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &limite) != 0) return 0;
  limite.rlim_cur = std::min(n, limite.rlim_max);
  if (::prlimit(pid, RLIMIT_NOFILE, &limite, nullptr) != 0) return 0;
  return limite.rlim_cur;
}

TEST(BinaireHostile, DescripteursEpuisesPuisRendusLAccueilReprend) {
  constexpr int kConnexions = 40;
  Banc b;
  ASSERT_TRUE(b.demarrer());
  Page page(b.port, b.etat);
  Latences latences;
  ASSERT_EQ(page.sonder(latences), 200);
  // A few descriptors more than the program holds now, for the process alone.
  const long ouverts = descripteursOuverts(b.p.pid());
  const rlim_t limite = limiterDescripteurs(b.p.pid(), static_cast<rlim_t>(ouverts + 10));
  ASSERT_EQ(limite, static_cast<rlim_t>(ouverts + 10));
  const std::string requete = "GET " + b.etat + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.port) + "\r\n\r\n";
  for (int tour = 0; tour < 3; ++tour) {
    std::vector<Prise> prises;
    for (int i = 0; i < kConnexions; ++i) {
      prises.emplace_back(b.port);
      prises.back().ecrire(requete);
    }
    // Each is either served or dropped at once; none waits for ever. Those served and idle
    // since are closed as later ones need their descriptors.
    int servies = 0, ecartees = 0;
    for (auto& p : prises) {
      const auto statut = p.lireUneReponse();
      ASSERT_TRUE(statut.has_value()) << "tour " << tour << ": a connection neither served nor dropped";
      if (*statut == 200)
        ++servies;
      else if (*statut == 0)
        ++ecartees;
    }
    const int fermees =
        static_cast<int>(std::count_if(prises.begin(), prises.end(), [](Prise& p) { return p.lisible(); })) - ecartees;
    EXPECT_EQ(page.sonder(latences), 200) << "tour " << tour;
    std::cout << "[figures] descriptor limit " << limite << " (" << ouverts << " open before), round " << tour
              << ": of " << kConnexions << " connections " << servies << " served (" << fermees
              << " of them closed since, to make room), " << ecartees << " dropped\n";
    EXPECT_GE(servies, 1) << "tour " << tour;
    EXPECT_GE(fermees + ecartees, 1) << "tour " << tour << ": the limit was reached";
    EXPECT_EQ(servies + ecartees, kConnexions) << "tour " << tour;
    prises.clear();
    // Once the program has seen those connections end, its descriptors are free again (awaited
    // as a count, bounded so that a fault fails instead of hanging): a new connection is
    // accepted and served.
    for (int i = 0; i < 10000 && descripteursOuverts(b.p.pid()) > ouverts + 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Prise nouvelle(b.port);
    ASSERT_TRUE(nouvelle.ecrire(requete));
    EXPECT_EQ(nouvelle.lireUneReponse(), std::optional<int>(200)) << "tour " << tour << ": accepting again";
  }
  std::cout << "[figures] etat of the page meanwhile: " << latences.resume() << ", " << page.reprises()
            << " of them on a new connection, the kept one having been closed\n";
  EXPECT_TRUE(b.p.enCours());
}

TEST(BinaireHostile, ConnexionsMuettesAuDelaDesDescripteursLaPageRepond) {
  constexpr int kMuettes = 1100;  // by round, each round's kept open through the next ones
  constexpr int kTours = 3;
  constexpr std::size_t kScripts = 200;
  Banc b;
  ASSERT_TRUE(b.demarrer());
  Page page(b.port, b.etat);
  Latences latences;
  ASSERT_EQ(page.sonder(latences), 200);
  // A client that asks for the page's script many times over and reads nothing: the replies
  // (11 MB) fill both sockets' buffers, and the server stays in the middle of sending one, at
  // work however long that lasts.
  const std::string script = "GET " + b.p.racine() + "qrcode.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string scripts;
  for (std::size_t i = 0; i < kScripts; ++i) scripts += script;
  Prise lecteurLent(b.port, 4096);
  ASSERT_TRUE(lecteurLent.ecrire(scripts));
  // A session's usual limit.
  const rlim_t limite = limiterDescripteurs(b.p.pid(), 1024);
  ASSERT_GT(limite, static_cast<rlim_t>(descripteursOuverts(b.p.pid()) + 10));
  std::vector<Prise> muettes;
  muettes.reserve(kTours * kMuettes);
  for (int tour = 0; tour < kTours; ++tour) {
    for (int i = 0; i < kMuettes; ++i) {
      muettes.emplace_back(b.port);
      ASSERT_TRUE(muettes.back().ouverte()) << tour << "/" << i;
    }
    // A page loaded again (or a browser whose connection was closed) asks on a new connection,
    // which waits behind all of them; the page's poll goes on.
    const auto debut = std::chrono::steady_clock::now();
    EXPECT_EQ(etatNeuf(b.port, b.etat), 200) << "tour " << tour << ": the new connection was dropped";
    const auto attente = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut);
    EXPECT_EQ(page.sonder(latences), 200) << "tour " << tour;
    const auto tenues = std::count_if(muettes.begin(), muettes.end(), [](Prise& p) { return !p.lisible(); });
    std::cout << "[figures] descriptor limit " << limite << ", round " << tour << ": " << muettes.size()
              << " silent connections opened, " << tenues << " held by the program, " << muettes.size() - tenues
              << " closed by it; etat on a new connection behind them " << attente.count() << " ms; "
              << descripteursOuverts(b.p.pid()) << " descriptors open\n";
  }
  // The connection at work was never cut: every reply comes, whole.
  const std::vector<int> statuts = lecteurLent.lireReponses(kScripts);
  EXPECT_EQ(statuts.size(), kScripts) << "replies of the connection at work";
  EXPECT_EQ(std::count(statuts.begin(), statuts.end(), 200), static_cast<long>(statuts.size()));
  std::cout << "[figures] etat of the page meanwhile: " << latences.resume() << ", " << page.reprises()
            << " of them on a new connection, the kept one having been closed\n";
  EXPECT_TRUE(b.p.enCours());
}

}  // namespace
}  // namespace ardev
