#pragma once
// An approval request as the approval server created it ("tb-create"). Complete when it is
// published in `ChampsEtat::demande` and never changed afterwards.

#include <cstdint>
#include <string>

#include "json/lecteur.h"

namespace ardev {

struct demande {
  std::string ID;            // "id"
  std::string Secret;        // "secret": sent back on tb-poll and tb-notify, never shown
  std::string Code;          // "code": shown on the lock screen
  std::string ApproveURL;    // "approveUrl": drawn as a QR code
  std::int64_t Expires = 0;  // "expiresInSeconds", counted from creation

  void champsJSON(json::Champs& c) {
    c("id", ID);
    c("secret", Secret);
    c("code", Code);
    c("approveUrl", ApproveURL);
    c("expiresInSeconds", Expires);
  }
};

}  // namespace ardev
