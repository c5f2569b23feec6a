// The Linux program itself (tests/programme_lance.h) against hostile clients: a descriptor
// limit reached. Figures are read from /proc of the process and printed with the time "etat"
// took; the checks are bounds on replies, never on time.

#include <arpa/inet.h>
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client_local.h"
#include "tests/programme_lance.h"

namespace ardev {
namespace {

using test::ProgrammeLance;

// A raw loopback connection: a descriptor and nothing else, so that thousands fit in a test.
class Prise {
 public:
  explicit Prise(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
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

TEST(BinaireHostile, DescripteursEpuisesPuisRendusLAccueilReprend) {
  constexpr int kConnexions = 40;
  Banc b;
  ASSERT_TRUE(b.demarrer());
  test::ConnexionLocale fidele(b.port);
  Latences latences;
  sonderEtat(fidele, b.etat, latences);
  // A few descriptors more than the program holds now, for the process alone.
  const long ouverts = descripteursOuverts(b.p.pid());
  rlimit limite{};
  ASSERT_EQ(::prlimit(b.p.pid(), RLIMIT_NOFILE, nullptr, &limite), 0);
  limite.rlim_cur = static_cast<rlim_t>(ouverts + 10);
  ASSERT_EQ(::prlimit(b.p.pid(), RLIMIT_NOFILE, &limite, nullptr), 0);
  const std::string requete = "GET " + b.etat + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.port) + "\r\n\r\n";
  for (int tour = 0; tour < 3; ++tour) {
    std::vector<Prise> prises;
    for (int i = 0; i < kConnexions; ++i) {
      prises.emplace_back(b.port);
      prises.back().ecrire(requete);
    }
    // Each is either served or dropped at once; none waits for ever.
    int servies = 0, ecartees = 0;
    for (auto& p : prises) {
      const auto statut = p.lireUneReponse();
      ASSERT_TRUE(statut.has_value()) << "tour " << tour << ": a connection neither served nor dropped";
      if (*statut == 200) ++servies;
      else if (*statut == 0) ++ecartees;
    }
    sonderEtat(fidele, b.etat, latences);
    std::cout << "[figures] descriptor limit " << limite.rlim_cur << " (" << ouverts << " open before), round " << tour
              << ": of " << kConnexions << " connections " << servies << " served, " << ecartees << " dropped\n";
    EXPECT_GE(servies, 1) << "tour " << tour;
    EXPECT_GE(ecartees, 1) << "tour " << tour << ": the limit was reached";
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
  std::cout << "[figures] etat on the connection opened before: " << latences.resume() << "\n";
  EXPECT_TRUE(b.p.enCours());
}

}  // namespace
}  // namespace ardev
