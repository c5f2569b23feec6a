#pragma once
// Helpers shared by the HTTP client's files; not for the rest of the program.

#include <string_view>

namespace ardev {

// Header names compared as HTTP does: ASCII, without regard to case.
bool memeNomEntete(std::string_view a, std::string_view b);

}  // namespace ardev
