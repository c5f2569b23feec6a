#pragma once
// The page files stored inside the executable at build time ("index.html", "qrcode.js").

#include <optional>
#include <string_view>
#include <utility>

namespace ardev::web {

// The bytes of a page file, or nothing for any other name.
std::optional<std::string_view> fichierPage(std::string_view nom);

}  // namespace ardev::web
