// The HTTP client on WinHTTP, in its synchronous mode: one session for the process (which pools
// the connections), one connection handle per host and port kept for reuse, one request handle
// per exchange. WinHTTP counts its time-outs per step, so the overall deadline is enforced here
// by giving each wait only what is left of it.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "plateforme/http.h"
#include "plateforme/http_interne.h"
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

// Milliseconds left before the deadline, as WinHTTP's time-out options take them.
int resteMs(Horloge::time_point limite) {
  const auto reste = std::chrono::ceil<std::chrono::milliseconds>(limite - Horloge::now()).count();
  return reste <= 0 ? 0 : static_cast<int>(std::min<long long>(reste, 0x7fffffff));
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
    const std::string_view ligne = std::string_view(texte).substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    const std::size_t deuxPoints = ligne.find(':');
    if (deuxPoints != std::string_view::npos && deuxPoints > 0) {
      std::string_view valeur = ligne.substr(deuxPoints + 1);
      while (!valeur.empty() && (valeur.front() == ' ' || valeur.front() == '\t')) valeur.remove_prefix(1);
      while (!valeur.empty() && (valeur.back() == ' ' || valeur.back() == '\t')) valeur.remove_suffix(1);
      entetes.emplace_back(std::string(ligne.substr(0, deuxPoints)), std::string(valeur));
    }
    debut = fin;
  }
  return entetes;
}

class ClientWinHTTP : public ClientHTTP {
 public:
  explicit ClientWinHTTP(std::chrono::milliseconds delai)
      : delai_(delai),
        // No agent name at all: the User-Agent header is the caller's to give. An empty name
        // would still go out, as an empty "User-Agent:" line on every request.
        session_(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)),
        decompression_(activerDecompression(session_.get())) {}

  std::expected<ReponseHTTP, ErreurHTTP> envoyer(const RequeteHTTP& requete) override {
    const auto limite = Horloge::now() + delai_;
    const auto cible = analyserUrl(requete.url);
    if (!cible) return std::unexpected(cible.error());
    const auto methode = u16(requete.methode);
    if (!methode || methode->empty()) return urlInvalide(ERROR_INVALID_PARAMETER);
    if (!session_) return pasDeReponse(ERROR_WINHTTP_INTERNAL_ERROR);

    const HINTERNET connexion = connexionVers(cible->hote, cible->port);
    if (connexion == nullptr) return pasDeReponse(GetLastError());
    const Internet r(WinHttpOpenRequest(connexion, methode->c_str(), cible->chemin.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, cible->securisee ? WINHTTP_FLAG_SECURE : 0));
    if (!r) return pasDeReponse(GetLastError());
    DWORD sansCookies = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(r.get(), WINHTTP_OPTION_DISABLE_FEATURE, &sansCookies, sizeof sansCookies);
    const int ms = resteMs(limite);
    WinHttpSetTimeouts(r.get(), ms, ms, ms, ms);
    for (const auto& [nom, valeur] : requete.entetes) {
      const auto ligne = u16(nom + ": " + valeur);
      if (!ligne) return urlInvalide(ERROR_INVALID_PARAMETER);
      if (!WinHttpAddRequestHeaders(r.get(), ligne->c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD))
        return pasDeReponse(GetLastError());
    }

    if (!fixerAttente(r.get(), limite)) return pasDeReponse(ERROR_WINHTTP_TIMEOUT);
    const DWORD tailleCorps = requete.corps ? static_cast<DWORD>(requete.corps->size()) : 0;
    void* corps = requete.corps ? const_cast<char*>(requete.corps->data()) : WINHTTP_NO_REQUEST_DATA;
    if (!WinHttpSendRequest(r.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, corps, tailleCorps, tailleCorps, 0))
      return pasDeReponse(GetLastError());
    if (!fixerAttente(r.get(), limite)) return pasDeReponse(ERROR_WINHTTP_TIMEOUT);
    if (!WinHttpReceiveResponse(r.get(), nullptr)) return pasDeReponse(GetLastError());

    ReponseHTTP reponse;
    DWORD statut = 0, taille = sizeof statut;
    WinHttpQueryHeaders(r.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &statut, &taille, WINHTTP_NO_HEADER_INDEX);
    reponse.statut = static_cast<int>(statut);
    reponse.entetes = lireEntetes(r.get());
    const std::uint64_t plafond = plafondCorps(requete, reponse.statut);
    // Room for an announced body up to 64 MiB (and the ceiling) at once, so that a chunk is
    // received without the copies of a growing buffer.
    if (const auto annonce = longueurAnnoncee(reponse))
      reponse.corps.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({*annonce, plafond, 64u << 20})));
    reponse.corpsComplet = lireCorps(r.get(), limite, plafond, reponse) && !corpsIncomplet(requete, reponse);
    return reponse;
  }

 private:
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
    if (decompression_ && codage && !codage->empty() && !memeNomEntete(*codage, "identity")) return false;
    if (reponse.statut < 200 || reponse.statut == 204 || reponse.statut == 304) return false;
    const auto annonce = longueurAnnoncee(reponse);
    return annonce && reponse.corps.size() < *annonce;
  }

  // The Content-Length of a reply, when it is a plain decimal number.
  static std::optional<std::uint64_t> longueurAnnoncee(const ReponseHTTP& reponse) {
    const auto longueur = reponse.entete("Content-Length");
    if (!longueur || longueur->empty() || longueur->size() > 19) return std::nullopt;
    std::uint64_t annonce = 0;
    for (const char c : *longueur) {
      if (c < '0' || c > '9') return std::nullopt;
      annonce = annonce * 10 + static_cast<unsigned>(c - '0');
    }
    return annonce;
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

  // The connection handle for this host and port, made at the first exchange with it. It is
  // only a name for the session's pool: making it sends nothing.
  HINTERNET connexionVers(const std::wstring& hote, INTERNET_PORT port) {
    std::lock_guard verrou(mu_);
    auto& c = connexions_[{hote, port}];
    if (!c) c.reset(WinHttpConnect(session_.get(), hote.c_str(), port, 0));
    return c.get();
  }

  const std::chrono::milliseconds delai_;
  const Internet session_;
  const bool decompression_;  // WinHTTP undoes compressed replies (and offers compression)
  std::mutex mu_;  // guards connexions_ only; never held during an exchange
  std::map<std::pair<std::wstring, INTERNET_PORT>, Internet> connexions_;
};

}  // namespace

std::unique_ptr<ClientHTTP> creerClientHTTP(std::chrono::milliseconds delai) {
  return std::make_unique<ClientWinHTTP>(delai);
}

}  // namespace ardev
