#pragma once
// The one HTTP client of the process, shared by every activity (approval server and Google).
// Two back-ends chosen by the build: http_posix.cpp (libcurl) and http_win.cpp (WinHTTP).
// Settings: an overall time-out per exchange (90 s in the product) counted from sending the
// request to the end of the body; no cookies; TLS verified with the system's certificates;
// compressed replies undone; redirects followed (ten at most, each Location's query as written),
// the Authorization header sent only to the scheme, host and port of the first URL; connections
// kept and reused. Safe to call from any number of threads at once. Every reply body is read up
// to a ceiling that the caller gives for its kind of reply, counted after decompression, so that
// no server, however large or endless its reply, makes the client hold more than that.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardev {

using EntetesHTTP = std::vector<std::pair<std::string, std::string>>;

// The most body bytes taken from a reply, after decompression, given its status.
using PlafondCorps = std::function<std::uint64_t(int statut)>;

// The ceiling of a request that gives none.
inline constexpr std::uint64_t kCorpsMaxDefaut = 64u << 20;

// The same ceiling whatever the status.
inline PlafondCorps plafondFixe(std::uint64_t octets) {
  return [octets](int) { return octets; };
}

struct RequeteHTTP {
  std::string methode = "GET";
  std::string url;
  EntetesHTTP entetes;               // sent as given; nothing of the client's own but what the
                                     // library always sends (Host, Accept-Encoding, ...)
  std::optional<std::string> corps;  // no body when empty
  // Reading stops once the reply's body would pass this ceiling: the reply then holds the body's
  // first bytes up to it, with `corpsComplet` false and `corpsTropLong` true, and the rest is
  // never read (the connection is dropped). Empty: kCorpsMaxDefaut.
  PlafondCorps plafond;
};

struct ReponseHTTP {
  int statut = 0;
  EntetesHTTP entetes;         // of the final reply, names as the server wrote them
  std::string corps;           // the body as far as it could be read, decompressed
  bool corpsComplet = true;    // false when the body was cut off (connection lost, time-out,
                               // ceiling)
  bool corpsTropLong = false;  // the body went on past the request's ceiling

  // The first header of that name, compared without regard to case.
  std::optional<std::string> entete(std::string_view nom) const;
  // The Content-Length, when it is a plain decimal number (`lireDecimal`: digits only) of at
  // most 19 characters. It counts the bytes as sent, which a content coding makes other than
  // those of `corps`.
  std::optional<std::uint64_t> longueurAnnoncee() const;
};

// Why no reply is available.
enum class EchecHTTP {
  urlInvalide,      // the URL could not be parsed, or holds a control character or a space;
                    // nothing was sent
  requeteInvalide,  // the method is not a token, a header's name is not a token, or a header's
                    // value holds a control character other than the tab (NUL, CR and LF would
                    // cut the line or start another); nothing was sent
  pasDeReponse,     // no reply: network, name resolution, refused connection, TLS, time-out
};

struct ErreurHTTP {
  EchecHTTP type;
  std::string texte;  // the library's own description, for the URL parser's error
};

class ClientHTTP {
 public:
  virtual ~ClientHTTP() = default;
  // One exchange. A reply, even an error status or a cut body, is a value; only the absence of
  // any reply is an ErreurHTTP.
  virtual std::expected<ReponseHTTP, ErreurHTTP> envoyer(const RequeteHTTP& requete) = 0;
};

// The platform's client with this overall time-out per exchange.
std::unique_ptr<ClientHTTP> creerClientHTTP(std::chrono::milliseconds delai = std::chrono::seconds(90));

}  // namespace ardev
