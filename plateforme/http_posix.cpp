// The HTTP client on libcurl. Easy handles are kept in a pool and handed to one exchange at a
// time; each keeps its connections open, so an exchange that takes a handle back reuses them.

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "commun/texte.h"
#include "plateforme/http.h"
#include "plateforme/http_interne.h"

namespace ardev {

namespace {

struct LibererEasy {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LibererUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct LibererListe {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, LibererEasy>;
using Url = std::unique_ptr<CURLU, LibererUrl>;
using Liste = std::unique_ptr<curl_slist, LibererListe>;

bool initialiserCurl() {
  // Once per process, before the first handle; a function-local static is initialised by
  // one thread while the others wait.
  static const bool pret = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return pret;
}

// What surrounds a header's value in the line libcurl hands over: spaces and tabs, and the
// line's own CR LF at its end.
constexpr std::string_view kBlancsEntete = " \t\r\n";

bool commencePar(std::string_view s, std::string_view debut) {
  return s.size() >= debut.size() && s.substr(0, debut.size()) == debut;
}

// What one exchange has received so far. With redirects and interim (1xx) replies libcurl
// reports several header blocks; only the final reply's are kept.
struct Reception {
  const RequeteHTTP& requete;
  ReponseHTTP reponse;
  long blocsFinaux = 0;    // status lines of replies other than 1xx
  bool teteFinie = false;  // the latest header block has come to its empty line
};

std::size_t recevoirEntete(char* donnees, std::size_t taille, std::size_t nombre, void* opaque) {
  auto& r = *static_cast<Reception*>(opaque);
  const std::string_view ligne(donnees, taille * nombre);
  if (commencePar(ligne, "HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": the code follows the first space.
    const auto espace = ligne.find(' ');
    int code = 0;
    if (espace != std::string_view::npos)
      for (std::size_t i = espace + 1; i < ligne.size() && ligne[i] >= '0' && ligne[i] <= '9'; ++i)
        code = code * 10 + (ligne[i] - '0');
    r.reponse.statut = code;
    r.reponse.entetes.clear();
    r.reponse.corps.clear();
    r.reponse.corpsTropLong = false;
    r.teteFinie = false;
    if (code < 100 || code >= 200) ++r.blocsFinaux;
    return taille * nombre;
  }
  if (ligne == "\r\n" || ligne == "\n") {
    r.teteFinie = true;
    return taille * nombre;
  }
  const auto deuxPoints = ligne.find(':');
  if (deuxPoints != std::string_view::npos && deuxPoints > 0)
    r.reponse.entetes.emplace_back(std::string(ligne.substr(0, deuxPoints)),
                                   std::string(sansBlancs(ligne.substr(deuxPoints + 1), kBlancsEntete)));
  return taille * nombre;
}

// Room made at once for an announced body up to this size, so that a chunk is received
// without the copies of a growing buffer.
constexpr std::uint64_t kReserveMax = 64u << 20;

// libcurl hands over the body as it is decompressed, so the ceiling counts the plain bytes.
std::size_t recevoirCorps(char* donnees, std::size_t taille, std::size_t nombre, void* opaque) {
  Reception& reception = *static_cast<Reception*>(opaque);
  ReponseHTTP& r = reception.reponse;
  const std::uint64_t plafond = plafondCorps(reception.requete, r.statut);
  if (r.corps.empty())
    if (const auto annonce = r.longueurAnnoncee())
      r.corps.reserve(static_cast<std::size_t>(std::min({*annonce, plafond, kReserveMax})));
  const std::size_t n = taille * nombre;
  const std::uint64_t place = plafond > r.corps.size() ? plafond - r.corps.size() : 0;
  if (n > place) {
    // Fewer bytes taken than given: libcurl ends the transfer there and drops the connection.
    r.corps.append(donnees, static_cast<std::size_t>(place));
    r.corpsTropLong = true;
    return 0;
  }
  r.corps.append(donnees, n);
  return n;
}

std::unexpected<ErreurHTTP> urlInvalide(std::string raison) {
  return std::unexpected(ErreurHTTP{EchecHTTP::urlInvalide, "URL invalide : " + std::move(raison)});
}

// The URL parsed once, before anything is sent; only http and https are spoken.
std::expected<Url, ErreurHTTP> analyserUrl(const std::string& texte) {
  Url url(curl_url());
  if (!url) return urlInvalide("out of memory");
  if (const auto rc = curl_url_set(url.get(), CURLUPART_URL, texte.c_str(), 0); rc != CURLUE_OK)
    return urlInvalide(curl_url_strerror(rc));
  char* schema = nullptr;
  if (const auto rc = curl_url_get(url.get(), CURLUPART_SCHEME, &schema, 0); rc != CURLUE_OK)
    return urlInvalide(curl_url_strerror(rc));
  const std::string s(schema);
  curl_free(schema);
  if (s != "http" && s != "https") return urlInvalide("unsupported scheme \"" + s + "\"");
  return url;
}

class ClientCurl : public ClientHTTP {
 public:
  explicit ClientCurl(std::chrono::milliseconds delai) : delai_(delai) {}

  std::expected<ReponseHTTP, ErreurHTTP> envoyer(const RequeteHTTP& requete) override {
    if (auto refus = requeteRefusee(requete)) return std::unexpected(std::move(*refus));
    auto url = analyserUrl(requete.url);
    if (!url) return std::unexpected(url.error());
    if (!initialiserCurl()) return pasDeReponse("libcurl could not be initialised");
    Easy easy = prendre();
    if (!easy) return pasDeReponse("out of memory");
    CURL* c = easy.get();

    Reception reception{requete};
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_CURLU, url->get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(delai_.count()));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, recevoirEntete);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reception);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recevoirCorps);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reception);
    methode(c, requete);
    Liste entetes = listeEntetes(requete);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, entetes.get());

    const CURLcode rc = curl_easy_perform(c);
    long redirections = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirections);
    // Back to the defaults before the handle goes idle, so that it keeps no pointer to this
    // exchange's buffers; its open connections stay.
    curl_easy_reset(c);
    rendre(std::move(easy));

    if (rc == CURLE_OK) return std::move(reception.reponse);
    // A reply is there once the head of the final exchange has come whole: one more final
    // header block than redirects followed, ended. Whatever failed after that cut the body
    // short; a head cut short is no reply, however long it trickled.
    if (reception.teteFinie && reception.blocsFinaux > redirections) {
      reception.reponse.corpsComplet = false;
      return std::move(reception.reponse);
    }
    return pasDeReponse(message[0] != '\0' ? message : curl_easy_strerror(rc));
  }

 private:
  static std::unexpected<ErreurHTTP> pasDeReponse(std::string texte) {
    return std::unexpected(ErreurHTTP{EchecHTTP::pasDeReponse, std::move(texte)});
  }

  static void methode(CURL* c, const RequeteHTTP& r) {
    if (r.methode == "GET" && !r.corps) {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      return;
    }
    if (r.methode == "HEAD" && !r.corps) {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
      return;
    }
    if (r.corps || r.methode == "POST") {
      const std::string& corps = r.corps ? *r.corps : std::string();
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps.size()));
      curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, corps.c_str());
    }
    // POST keeps libcurl's own handling of redirects (a 303 turns it into GET); any other
    // method is named as given.
    if (r.methode != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.methode.c_str());
  }

  // The caller's headers as given. libcurl would add a form Content-Type to a body, and an
  // "Expect: 100-continue" that stalls on servers that never answer it: both are blanked
  // unless the caller set them.
  static Liste listeEntetes(const RequeteHTTP& r) {
    Liste liste;
    auto ajouter = [&](const std::string& ligne) {
      if (curl_slist* l = curl_slist_append(liste.get(), ligne.c_str())) {
        (void)liste.release();
        liste.reset(l);
      }
    };
    bool typeDonne = false;
    bool attenteDonnee = false;
    for (const auto& [nom, valeur] : r.entetes) {
      typeDonne = typeDonne || egauxSansCasse(nom, "Content-Type");
      attenteDonnee = attenteDonnee || egauxSansCasse(nom, "Expect");
      // "Name;" is libcurl's way of sending a header with an empty value.
      ajouter(valeur.empty() ? nom + ";" : nom + ": " + valeur);
    }
    if (!typeDonne) ajouter("Content-Type:");
    if (!attenteDonnee) ajouter("Expect:");
    return liste;
  }

  Easy prendre() {
    {
      std::lock_guard verrou(mu_);
      if (!libres_.empty()) {
        Easy e = std::move(libres_.back());
        libres_.pop_back();
        return e;
      }
    }
    return Easy(curl_easy_init());
  }

  void rendre(Easy e) {
    std::lock_guard verrou(mu_);
    libres_.push_back(std::move(e));
  }

  const std::chrono::milliseconds delai_;
  std::mutex mu_;  // guards libres_ only
  std::vector<Easy> libres_;
};

}  // namespace

std::unique_ptr<ClientHTTP> creerClientHTTP(std::chrono::milliseconds delai) {
  return std::make_unique<ClientCurl>(delai);
}

}  // namespace ardev
