// The HTTP client on WinHTTP, in its synchronous mode: one session for the process (which pools
// the connections and uses the browser's proxy), a connection handle per host and port kept for
// reuse for the few used last, one request handle per request sent, redirects followed here. WinHTTP counts its
// time-outs per step, so the overall deadline is enforced here by giving each step (name
// resolution, connection, sending, each wait for the server) only what is left of it when the
// step begins.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "commun/texte.h"
#include "plateforme/http.h"
#include "plateforme/http_interne.h"
#include "plateforme/recents.h"
#include "plateforme/texte_win.h"

namespace ardev {

namespace {

struct FermerInternet {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, FermerInternet>;

using Horloge = std::chrono::steady_clock;

std::unexpected<ErreurHTTP> pasDeReponse(DWORD code) {
  return std::unexpected(ErreurHTTP{EchecHTTP::pasDeReponse, messageSysteme(code)});
}
std::unexpected<ErreurHTTP> urlInvalide(DWORD code) {
  return std::unexpected(ErreurHTTP{EchecHTTP::urlInvalide, "URL invalide : " + messageSysteme(code)});
}

struct Cible {
  bool securisee = false;
  std::wstring hote;
  INTERNET_PORT port = 0;
  std::wstring chemin;  // path and query
};

// The URL cracked once, before anything is sent; WinHTTP knows only http and https.
std::expected<Cible, ErreurHTTP> analyserUrl(const std::string& url) {
  const auto w = u16(url);
  if (!w || w->empty()) return urlInvalide(ERROR_WINHTTP_INVALID_URL);
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.dwSchemeLength = static_cast<DWORD>(-1);
  uc.dwHostNameLength = static_cast<DWORD>(-1);
  uc.dwUrlPathLength = static_cast<DWORD>(-1);
  uc.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(w->c_str(), static_cast<DWORD>(w->size()), 0, &uc)) return urlInvalide(GetLastError());
  if (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS)
    return urlInvalide(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  if (uc.dwHostNameLength == 0) return urlInvalide(ERROR_WINHTTP_INVALID_URL);
  Cible c;
  c.securisee = uc.nScheme == INTERNET_SCHEME_HTTPS;
  c.hote.assign(uc.lpszHostName, uc.dwHostNameLength);
  c.port = uc.nPort;
  c.chemin.assign(uc.lpszUrlPath, uc.dwUrlPathLength);
  c.chemin.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
  if (c.chemin.empty() || c.chemin.front() != L'/') c.chemin.insert(0, L"/");
  return c;
}

// Hosts compare without regard to ASCII case.
bool memeHote(std::wstring_view a, std::wstring_view b) {
  const auto minuscule = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  return std::ranges::equal(a, b, [&](wchar_t x, wchar_t y) { return minuscule(x) == minuscule(y); });
}

// Same scheme, host and port: where the request's Authorization header may go.
bool memeOrigine(const Cible& a, const Cible& b) {
  return a.securisee == b.securisee && a.port == b.port && memeHote(a.hote, b.hote);
}

// A request handle and the connection handle it was opened on, which lives at least as long
// (the request is closed first).
struct Echange {
  std::shared_ptr<void> connexion;
  Internet requete;
};

// How many hosts keep their connection handle between requests: the approval server, Google,
// a redirect's host or two. Any other host's is closed with its last request.
constexpr std::size_t kConnexionsGardees = 8;

// Redirects followed, as many as libcurl follows on Linux.
constexpr int kRedirectionsMax = 10;

bool estRedirection(int statut) {
  return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

// Milliseconds left before the deadline, as WinHTTP's time-out options take them.
int resteMs(Horloge::time_point limite) {
  const auto reste = std::chrono::ceil<std::chrono::milliseconds>(limite - Horloge::now()).count();
  return reste <= 0 ? 0 : static_cast<int>(std::min<long long>(reste, 0x7fffffff));
}

// Name resolution, connection and sending each end at the deadline. Set before sending, then
// again as each of those steps begins, so that together they never take more than was left.
// A deadline already passed still gets 1 ms: 0 would mean no time-out at all.
void armerEnvoi(HINTERNET requete, Horloge::time_point limite) {
  DWORD ms = static_cast<DWORD>(std::max(resteMs(limite), 1));
  for (const DWORD option :
       {WINHTTP_OPTION_RESOLVE_TIMEOUT, WINHTTP_OPTION_CONNECT_TIMEOUT, WINHTTP_OPTION_SEND_TIMEOUT})
    WinHttpSetOption(requete, option, &ms, sizeof ms);
}

// WinHTTP's notice, on the sending thread, that a step of sending begins; the request's context
// value is its deadline.
void CALLBACK etapeEnvoi(HINTERNET requete, DWORD_PTR contexte, DWORD etape, LPVOID, DWORD) {
  if (etape == WINHTTP_CALLBACK_STATUS_RESOLVING_NAME || etape == WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER ||
      etape == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST)
    armerEnvoi(requete, *reinterpret_cast<const Horloge::time_point*>(contexte));
}

int statutDe(HINTERNET requete) {
  DWORD statut = 0, taille = sizeof statut;
  WinHttpQueryHeaders(requete, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &statut, &taille, WINHTTP_NO_HEADER_INDEX);
  return static_cast<int>(statut);
}

// Every wait for the server from now on ends at the deadline: the wait for the reply's head
// (which has a time-out of its own) as well as each read.
bool fixerAttente(HINTERNET requete, Horloge::time_point limite) {
  DWORD ms = static_cast<DWORD>(resteMs(limite));
  if (ms == 0) return false;
  return WinHttpSetOption(requete, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms) &&
         WinHttpSetOption(requete, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
}

// The final reply's headers, from the raw block "HTTP/1.1 200 OK\r\nName: value\r\n...".
EntetesHTTP lireEntetes(HINTERNET requete) {
  DWORD taille = 0;
  WinHttpQueryHeaders(requete, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &taille, WINHTTP_NO_HEADER_INDEX);
  if (taille == 0) return {};
  std::wstring brut(taille / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(requete, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, brut.data(), &taille,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  brut.resize(taille / sizeof(wchar_t));
  const std::string texte = u8(brut);
  EntetesHTTP entetes;
  std::size_t debut = texte.find("\r\n");  // the status line is not a header
  while (debut != std::string::npos && debut + 2 < texte.size()) {
    debut += 2;
    const std::size_t fin = texte.find("\r\n", debut);
    const std::string_view ligne =
        std::string_view(texte).substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    const std::size_t deuxPoints = ligne.find(':');
    if (deuxPoints != std::string_view::npos && deuxPoints > 0)
      entetes.emplace_back(std::string(ligne.substr(0, deuxPoints)),
                           std::string(sansBlancs(ligne.substr(deuxPoints + 1), " \t")));
    debut = fin;
  }
  return entetes;
}

// The process's session. No agent name at all: the User-Agent header is the caller's to give
// (an empty name would still go out, as an empty "User-Agent:" line on every request). The
// proxy is the browser's: named in the user's settings, by a PAC file or found by WPAD (the
// default type would see only the machine-wide WinHTTP proxy, which a user behind a proxy
// rarely has). Redirects are never followed by WinHTTP, which would resend the Authorization
// header to whatever host a server names: without that setting, no session.
HINTERNET ouvrirSession() {
  Internet s(
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  DWORD jamais = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!s || !WinHttpSetOption(s.get(), WINHTTP_OPTION_REDIRECT_POLICY, &jamais, sizeof jamais)) return nullptr;
  return s.release();
}

class ClientWinHTTP : public ClientHTTP {
 public:
  explicit ClientWinHTTP(std::chrono::milliseconds delai)
      : delai_(delai), session_(ouvrirSession()), decompression_(activerDecompression(session_.get())) {}

  std::expected<ReponseHTTP, ErreurHTTP> envoyer(const RequeteHTTP& requete) override {
    if (auto refus = requeteRefusee(requete)) return std::unexpected(std::move(*refus));
    const auto limite = Horloge::now() + delai_;
    const auto cible = analyserUrl(requete.url);
    if (!cible) return std::unexpected(cible.error());
    const auto methode = u16(requete.methode);
    if (!methode || methode->empty()) return urlInvalide(ERROR_INVALID_PARAMETER);
    if (!session_) return pasDeReponse(ERROR_WINHTTP_INTERNAL_ERROR);

    auto finale = suivre(requete, *cible, limite);
    if (!finale) return std::unexpected(finale.error());
    const Echange e = std::move(*finale);
    const HINTERNET r = e.requete.get();

    ReponseHTTP reponse;
    reponse.statut = statutDe(r);
    reponse.entetes = lireEntetes(r);
    const std::uint64_t plafond = plafondCorps(requete, reponse.statut);
    // Room for an announced body up to 64 MiB (and the ceiling) at once, so that a chunk is
    // received without the copies of a growing buffer.
    if (const auto annonce = reponse.longueurAnnoncee())
      reponse.corps.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({*annonce, plafond, 64u << 20})));
    reponse.corpsComplet = lireCorps(r, limite, plafond, reponse) && !corpsIncomplet(requete, reponse);
    return reponse;
  }

 private:
  std::expected<Echange, ErreurHTTP> suivre(const RequeteHTTP& requete, const Cible& origine,
                                            const Horloge::time_point& limite);
  std::expected<Echange, ErreurHTTP> echanger(const Cible& cible, const std::string& methode,
                                              const EntetesHTTP& entetes, bool autorisation, const std::string* corps,
                                              const Horloge::time_point& limite);

  static bool activerDecompression(HINTERNET session) {
    DWORD toutes = WINHTTP_DECOMPRESSION_FLAG_ALL;
    return session != nullptr && WinHttpSetOption(session, WINHTTP_OPTION_DECOMPRESSION, &toutes, sizeof toutes);
  }

  // Some WinHTTP versions end a body cut short as if it were whole. The announced length then
  // tells; it counts the bytes as sent, so it is only compared when WinHTTP cannot have
  // decompressed anything: the option was refused (no compression was ever offered), or the
  // reply came without a content coding.
  bool corpsIncomplet(const RequeteHTTP& requete, const ReponseHTTP& reponse) const {
    if (requete.methode == "HEAD") return false;
    const auto codage = reponse.entete("Content-Encoding");
    if (decompression_ && codage && !codage->empty() && !egauxSansCasse(*codage, "identity")) return false;
    if (reponse.statut < 200 || reponse.statut == 204 || reponse.statut == 304) return false;
    const auto annonce = reponse.longueurAnnoncee();
    return annonce && reponse.corps.size() < *annonce;
  }

  // Appends the body to `reponse.corps`, at most `plafond` bytes of it; false when it was cut
  // off (error, the deadline passed, or more than the ceiling came). WinHTTP hands over the
  // body decompressed, so the ceiling counts the plain bytes.
  static bool lireCorps(HINTERNET r, Horloge::time_point limite, std::uint64_t plafond, ReponseHTTP& reponse) {
    std::string& corps = reponse.corps;
    char tampon[65536];
    for (;;) {
      if (!fixerAttente(r, limite)) return false;
      // Asking first what has come keeps a read from waiting for a full buffer: bytes that
      // arrived before a stall are taken, not lost with the failed read.
      DWORD disponibles = 0;
      if (!WinHttpQueryDataAvailable(r, &disponibles)) return false;
      if (disponibles == 0) return true;
      const std::uint64_t place = plafond > corps.size() ? plafond - corps.size() : 0;
      if (place == 0) {
        // More is coming than the caller takes: the request handle is closed unread.
        reponse.corpsTropLong = true;
        return false;
      }
      DWORD lus = 0;
      const DWORD voulus = static_cast<DWORD>(std::min<std::uint64_t>({disponibles, sizeof tampon, place}));
      if (!WinHttpReadData(r, tampon, voulus, &lus)) return false;
      if (lus == 0) return true;
      corps.append(tampon, lus);
    }
  }

  // The connection handle for this host and port, made at the first exchange with it or after
  // it has left the ones kept; none, with the system's error code, when it cannot be made. It
  // is only a name for the session's pool: making it sends nothing.
  std::shared_ptr<void> connexionVers(const std::wstring& hote, INTERNET_PORT port, DWORD& code) {
    return connexions_.prendre({hote, port}, [&] {
      const HINTERNET c = WinHttpConnect(session_.get(), hote.c_str(), port, 0);
      if (c == nullptr) code = GetLastError();
      return c == nullptr ? std::shared_ptr<void>() : std::shared_ptr<void>(c, FermerInternet());
    });
  }

  const std::chrono::milliseconds delai_;
  const Internet session_;
  const bool decompression_;  // WinHTTP undoes compressed replies (and offers compression)
  Recents<std::pair<std::wstring, INTERNET_PORT>, void> connexions_{kConnexionsGardees};
};

// Sends the request and follows its redirects as libcurl does on Linux: the Authorization
// header goes only to the first URL's scheme, host and port; each Location is read against
// the URL that got it, its query sent as written; a POST becomes a GET without body on 301,
// 302 and 303, any method but HEAD on 303, and 307 and 308 keep method and body. Returns the
// request whose reply is not a redirect to follow, its head received.
std::expected<Echange, ErreurHTTP> ClientWinHTTP::suivre(const RequeteHTTP& requete, const Cible& origine,
                                                         const Horloge::time_point& limite) {
  std::string url = requete.url, methode = requete.methode;
  Cible cible = origine;
  const std::string* corps = requete.corps ? &*requete.corps : nullptr;
  for (int suivies = 0;; ++suivies) {
    auto r = echanger(cible, methode, requete.entetes, memeOrigine(cible, origine), corps, limite);
    if (!r || suivies == kRedirectionsMax) return r;
    const int statut = statutDe(r->requete.get());
    ReponseHTTP tete;
    tete.entetes = lireEntetes(r->requete.get());
    const auto location = tete.entete("Location");
    if (!estRedirection(statut) || !location || location->empty()) return r;
    url = resoudreUrl(url, *location);
    auto suite = analyserUrl(url);
    if (!suite) return pasDeReponse(ERROR_WINHTTP_REDIRECT_FAILED);
    cible = std::move(*suite);
    if ((statut == 303 && methode != "HEAD") || ((statut == 301 || statut == 302) && methode == "POST")) {
      methode = "GET";
      corps = nullptr;
    }
  }
}

// One request sent and its reply's head received, within what is left before `limite`, which
// lives as long as the handle does (`etapeEnvoi` reads it).
std::expected<Echange, ErreurHTTP> ClientWinHTTP::echanger(const Cible& cible, const std::string& methodeTexte,
                                                           const EntetesHTTP& entetes, bool autorisation,
                                                           const std::string* corps,
                                                           const Horloge::time_point& limite) {
  const auto methode = u16(methodeTexte);
  if (!methode) return urlInvalide(ERROR_INVALID_PARAMETER);
  DWORD code = ERROR_WINHTTP_INTERNAL_ERROR;
  auto connexion = connexionVers(cible.hote, cible.port, code);
  if (!connexion) return pasDeReponse(code);
  Internet r(WinHttpOpenRequest(connexion.get(), methode->c_str(), cible.chemin.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, cible.securisee ? WINHTTP_FLAG_SECURE : 0));
  if (!r) return pasDeReponse(GetLastError());
  DWORD sansCookies = WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(r.get(), WINHTTP_OPTION_DISABLE_FEATURE, &sansCookies, sizeof sansCookies);
  for (const auto& [nom, valeur] : entetes) {
    if (!autorisation && egauxSansCasse(nom, "Authorization")) continue;
    const auto ligne = u16(nom + ": " + valeur);
    if (!ligne) return urlInvalide(ERROR_INVALID_PARAMETER);
    if (!WinHttpAddRequestHeaders(r.get(), ligne->c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD))
      return pasDeReponse(GetLastError());
  }

  if (resteMs(limite) == 0) return pasDeReponse(ERROR_WINHTTP_TIMEOUT);
  armerEnvoi(r.get(), limite);
  WinHttpSetStatusCallback(
      r.get(), etapeEnvoi,
      WINHTTP_CALLBACK_FLAG_RESOLVE_NAME | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
      0);
  if (!fixerAttente(r.get(), limite)) return pasDeReponse(ERROR_WINHTTP_TIMEOUT);
  const DWORD tailleCorps = corps ? static_cast<DWORD>(corps->size()) : 0;
  void* donnees = corps ? const_cast<char*>(corps->data()) : WINHTTP_NO_REQUEST_DATA;
  if (!WinHttpSendRequest(r.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, donnees, tailleCorps, tailleCorps,
                          reinterpret_cast<DWORD_PTR>(&limite)))
    return pasDeReponse(GetLastError());
  if (!fixerAttente(r.get(), limite)) return pasDeReponse(ERROR_WINHTTP_TIMEOUT);
  if (!WinHttpReceiveResponse(r.get(), nullptr)) return pasDeReponse(GetLastError());
  return Echange{std::move(connexion), std::move(r)};
}

}  // namespace

std::unique_ptr<ClientHTTP> creerClientHTTP(std::chrono::milliseconds delai) {
  return std::make_unique<ClientWinHTTP>(delai);
}

}  // namespace ardev
