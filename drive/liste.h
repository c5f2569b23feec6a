#pragma once
// Folder listings: one folder at a time, straight from Google Drive with direct access, from
// the approval server's relay ("tb-list") otherwise or when the direct listing fails.
//
// The listing's JSON form, the same from both sources:
//   {"folder":{"id","name","parentId"},"items":[{"folder","id","md5Checksum","mimeType",
//    "modifiedTime","name","size","unavailable"}, ...]}
// keys in ascending byte order, no white space, "<", ">", "&" written as \u003c \u003e \u0026;
// "parentId" is null for the shared folder itself; "items" is never null. "md5Checksum" is
// there only when Drive gives one (files with content of their own); "unavailable" only for an
// entry that cannot be copied, with the reason in French ("téléchargement interdit par le
// propriétaire", "formulaire Google sans export", ...). A shortcut is listed as its target:
// the target's id and type under the shortcut's name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commun/erreur.h"
#include "commun/etat.h"
#include "drive/acces.h"
#include "json/lecteur.h"
#include "session/appel.h"

namespace ardev {

// Bounds on one folder's listing, whichever its source. A folder of 100,000 entries takes
// about 100 pages of Drive's 1,000 and some 30 MB of JSON; anything beyond is not a folder that
// a technician browses or copies, and a listing that runs on past them (a next-page token
// that never ends) must stop.
inline constexpr std::uint64_t kListeMax = 32u << 20;  // the listing's JSON text (relay reply too)
inline constexpr std::uint64_t kPageMax = 8u << 20;    // one files.list page's reply
inline constexpr int kPagesMax = 500;                  // files.list pages of one listing
inline constexpr std::size_t kElementsMax = 100000;    // items of one listing

// What a Drive shortcut points to.
struct cibleRaccourci {
  std::string TargetID;        // "targetId"
  std::string TargetMimeType;  // "targetMimeType"

  void champsJSON(json::Champs& c) {
    c("targetId", TargetID);
    c("targetMimeType", TargetMimeType);
  }
};

// What the grant may do with one entry.
struct capacitesDrive {
  bool CanDownload = true;  // "canDownload": false when the owner forbids downloads and exports

  void champsJSON(json::Champs& c) { c("canDownload", CanDownload); }
};

// One entry of a Drive files.list page.
struct item {
  std::string ID;                  // "id"
  std::string Name;                // "name"
  std::string MimeType;            // "mimeType"
  std::string Size;                // "size": decimal text; missing for folders, shortcuts and Google documents
  std::string ModifiedTime;        // "modifiedTime": RFC 3339, passed on unchanged
  std::string Md5Checksum;         // "md5Checksum": missing where "size" is
  cibleRaccourci ShortcutDetails;  // "shortcutDetails": shortcuts only
  capacitesDrive Capabilities;     // "capabilities"

  void champsJSON(json::Champs& c) {
    c("id", ID);
    c("name", Name);
    c("mimeType", MimeType);
    c("size", Size);
    c("modifiedTime", ModifiedTime);
    c("md5Checksum", Md5Checksum);
    c("shortcutDetails", ShortcutDetails);
    c("capabilities", Capabilities);
  }
};

// Reply of Drive's files.get for a folder.
struct fichierDrive {
  std::string ID;                    // "id"
  std::string Name;                  // "name"
  std::vector<std::string> Parents;  // "parents"

  void champsJSON(json::Champs& c) {
    c("id", ID);
    c("name", Name);
    c("parents", Parents);
  }
};

// One page of Drive's files.list.
struct pageDrive {
  std::string NextPageToken;  // "nextPageToken": empty on the last page
  std::vector<item> Files;    // "files"

  void champsJSON(json::Champs& c) {
    c("nextPageToken", NextPageToken);
    c("files", Files);
  }
};

// One item of a listing, read back.
struct element {
  std::string ID;         // "id"
  std::string Name;       // "name"
  std::int64_t Size = 0;  // "size"
  bool Folder = false;    // "folder"
  std::string Mime;       // "mimeType"
  std::string Md5;        // "md5Checksum": empty when unknown
  std::string Refus;      // "unavailable": why it cannot be copied; empty when it can

  void champsJSON(json::Champs& c) {
    c("id", ID);
    c("name", Name);
    c("size", Size);
    c("folder", Folder);
    c("mimeType", Mime);
    c("md5Checksum", Md5);
    c("unavailable", Refus);
  }
};

// The listed folder itself, read back ("parentId" is not read).
struct dossierListe {
  std::string ID;    // "id"
  std::string Name;  // "name"

  void champsJSON(json::Champs& c) {
    c("id", ID);
    c("name", Name);
  }
};

// A whole listing, read back.
struct contenu {
  dossierListe Folder;         // "folder"
  std::vector<element> Items;  // "items"

  void champsJSON(json::Champs& c) {
    c("folder", Folder);
    c("items", Items);
  }
};

// The listing of one folder straight from Drive (empty `dossier`: the grant's shared folder):
// files.get, then every files.list page in turn. Google-native types of `exportations` are
// listed with their export extension (unless the name already ends with it, in any case) and
// size 0. A shortcut is listed under its own name as its target (target's id and type, size 0:
// Drive gives no size for a shortcut, and a file of size 0 is read whole by the copy), so that
// one to a folder is browsed and copied as that folder. Listed with "unavailable": an entry
// whose "canDownload" is false (a shortcut's own capabilities are not its target's and are not
// looked at), a Google-native type neither folder nor exported, a shortcut without a target.
// Any failing request fails the whole listing with `jsonGoogle`'s error. The listing
// ends with an error, whatever Drive sends, at a next-page token already followed ("Google
// Drive : liste sans fin (page déjà reçue)"), past kPagesMax pages ("Google Drive : liste sans
// fin (plus de 500 pages)"), past kElementsMax items or kListeMax bytes ("dossier trop grand :
// plus de 100000 éléments", "dossier trop grand : plus de 32 Mio de liste"). Takes no lock.
Resultat<std::string> listerGoogle(Contexte& ctx, const accesGoogle& acces, std::string_view dossier);

// The listing of one folder (empty: the shared folder), decoded by `decodeur`. Uses
// `listerGoogle` when `direct` gives a grant, once more with a new grant when the listing
// failed and the grant used was dropped meanwhile (a Google 401, see `jsonGoogle`); otherwise,
// or when the direct listing fails for any other reason (its error is dropped), asks the relay "tb-list" through
// `appelJSON` (authenticated; a 401 ends the session; a reply past kListeMax counts as no body). Errors: the relay's or
// the decoder's text.
Statut listerUn(Contexte& ctx, std::string_view dossier, const DecodeurReponse& decodeur);

// The same into a raw JSON holder (`json::Brut`) or a `contenu`.
template <class T>
requires(!std::is_invocable_v<T&, std::string_view>) Statut
    listerUn(Contexte& ctx, std::string_view dossier, T& valeur) {
  return listerUn(ctx, dossier, [&valeur](std::string_view b) { return json::decoder(b, valeur); });
}

}  // namespace ardev
