#pragma once
// Helpers shared by the HTTP client's files; not for the rest of the program.

#include <cstdint>
#include <string_view>

#include "plateforme/http.h"

namespace ardev {

// Header names compared as HTTP does: ASCII, without regard to case.
bool memeNomEntete(std::string_view a, std::string_view b);

// The ceiling on the body of this request's reply, given the reply's status.
std::uint64_t plafondCorps(const RequeteHTTP& requete, int statut);

}  // namespace ardev
