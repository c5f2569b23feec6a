#pragma once
// Direct access to the Google Drive API v3: the Google token handed out by the approval server
// (kept in `ChampsEtat::accesCourant`), its renewal, and the two ways of calling Google that the
// listing and the chunk readers use. Also the table of Google-native document types that are
// exported rather than downloaded.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "commun/erreur.h"
#include "commun/etat.h"
#include "drive/acces.h"
#include "json/lecteur.h"
#include "plateforme/http.h"
#include "session/appel.h"

namespace ardev {

// Reply of "tb-token". An empty `AccessToken` means the server grants no direct access.
struct reponseJeton {
  std::string AccessToken;     // "accessToken"
  std::int64_t ExpiresIn = 0;  // "expiresIn": remaining lifetime in seconds
  std::string FolderID;        // "folderId": Drive id of the shared folder

  void champsJSON(json::Champs& c) {
    c("accessToken", AccessToken);
    c("expiresIn", ExpiresIn);
    c("folderId", FolderID);
  }
};

// One row of `exportations`: the form a Google-native document is exported to.
struct exportation {
  std::string mime;       // export MIME type, sent to Google's export call
  std::string extension;  // appended to the listed name (".docx")
};

// Google-native types that are exported, keyed by the Google MIME type (compared exactly).
// Immutable; readable from any thread without a lock.
const std::map<std::string, exportation, std::less<>>& exportations();
// The row for this MIME type, or nullptr when documents of that type are not exported.
const exportation* exportationDe(std::string_view mimeGoogle);

// Asks the server for a Google token ("tb-token", authenticated). On success with a non-empty
// token, publishes a new record in `accesCourant` (under the state lock) whose `expire` is now
// + (expiresIn - 60) s on the monotonic reading. On any failure, or an empty token, the slot
// keeps what it holds. A 401 ends the session inside `appelJSON`. Never holds the lock while
// calling the server.
void rafraichirGoogle(Contexte& ctx);

// The Google grant to use now, or nullptr. Not connected (empty `jetonSession`): nullptr
// without any server call. A record with strictly less than 300 s left (or none) is renewed
// first, on the caller's thread; when the renewal fails the old record is used until its
// `expire`. A record whose `expire` has been reached is never returned. The record returned
// stays valid even when the slot changes meanwhile.
std::shared_ptr<const accesGoogle> direct(Contexte& ctx);

// One GET to Google at `url`, with only "Authorization: Bearer <jeton>", "User-Agent:
// ardev.exe/1.5 (gzip)" (Google compresses only for an agent named so) and, when `plage` is not
// empty, "Range: <plage>", its reply's body read up to `plafond` bytes after decompression.
// Accept-Encoding is left to the HTTP client, which offers only the codings it undoes (none
// when WinHTTP refuses decompression, so that no compressed body comes back undone). The client's failure when no reply
// arrived (a URL that cannot be parsed counts as such).
std::expected<ReponseHTTP, ErreurHTTP> appelGoogle(Contexte& ctx, const accesGoogle& acces, std::string_view url,
                                                   std::string_view plage, PlafondCorps plafond);

// A GET to Google whose reply is decoded when its status is exactly 200, its body read up to
// `corpsMax` bytes (a 200 whose body goes on past it is decoded as no body at all). Errors:
// "Google injoignable" (no reply), "Google Drive : <status> <start of the body>" (the first 160
// bytes, white space trimmed at both ends), or the decoder's text. A 401 clears `accesCourant`
// under the state lock, as a chunk read does, so that the next `direct` fetches a new token.
Statut jsonGoogle(Contexte& ctx, const accesGoogle& acces, std::string_view url, const DecodeurReponse& decodeur,
                  std::uint64_t corpsMax = kReponseJSONMax);

template <class T>
requires(!std::is_invocable_v<T&, std::string_view>) Statut
    jsonGoogle(Contexte& ctx, const accesGoogle& acces, std::string_view url, T& valeur,
               std::uint64_t corpsMax = kReponseJSONMax) {
  return jsonGoogle(
      ctx, acces, url, [&valeur](std::string_view b) { return json::decoder(b, valeur); }, corpsMax);
}

// A decimal signed 64-bit integer as Google and the server write sizes: one "+" or "-" sign or
// none, then digits as `lireDecimal` reads them (leading zeros allowed); 0 when the text is
// empty or not wholly a number in range (-2^63 to 2^63 - 1).
std::int64_t entierDecimal(std::string_view texte);

}  // namespace ardev
