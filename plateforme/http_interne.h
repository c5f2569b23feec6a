#pragma once
// Helpers shared by the HTTP client's files; not for the rest of the program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plateforme/http.h"

namespace ardev {

// The ceiling on the body of this request's reply, given the reply's status.
std::uint64_t plafondCorps(const RequeteHTTP& requete, int statut);

// Why `requete` cannot go out as given (EchecHTTP::urlInvalide or requeteInvalide), or nothing
// when it can. Both clients ask before anything is sent: neither library can be trusted to
// refuse a NUL (taken as the text's end), nor a CR or LF (which would end a header's line and
// start one of the text's making). The error's text never holds a header's value, which may be
// a token.
std::optional<ErreurHTTP> requeteRefusee(const RequeteHTTP& requete);

// The URL that a redirect's Location names, read against the URL of the request that got it,
// by the rules of RFC 3986 (section 5.2): a URL with a scheme stands as it is, "//host/..." takes
// the request's scheme, "/path" and "?query" its origin, any other reference is relative to its
// folder; "." and ".." segments are resolved, the query is kept as written and a fragment,
// which never goes to the server, is dropped.
std::string resoudreUrl(std::string_view base, std::string_view reference);

}  // namespace ardev
