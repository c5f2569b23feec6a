#pragma once
// Helpers shared by the HTTP client's files; not for the rest of the program.

#include <string>
#include <string_view>

namespace ardev {

// Header names compared as HTTP does: ASCII, without regard to case.
bool memeNomEntete(std::string_view a, std::string_view b);

// The URL that a redirect's Location names, read against the URL of the request that got it,
// by the rules of RFC 3986 (section 5.2): a URL with a scheme stands as it is, "//host/..." takes
// the request's scheme, "/path" and "?query" its origin, any other reference is relative to its
// folder; "." and ".." segments are resolved, the query is kept as written and a fragment,
// which never goes to the server, is dropped.
std::string resoudreUrl(std::string_view base, std::string_view reference);

}  // namespace ardev
