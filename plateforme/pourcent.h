#pragma once
// Percent-encoding of URL parts, in both directions, for the local server and for the requests
// to the approval server and to Google. Each kind of URL part keeps its own set of bytes
// unescaped; callers name theirs.

#include <optional>
#include <string>
#include <string_view>

namespace ardev {

// ASCII letters and digits and the bytes of `gardes` stay as they are; a space becomes
// `espace`; every other byte becomes "%" and two uppercase hexadecimal digits.
std::string echapperPourcent(std::string_view valeur, std::string_view gardes, std::string_view espace);

// Decodes percent escapes ("%41" is "A"); with `Plus::espace` a plus sign is a space (HTML
// form encoding). Nothing when an escape is broken.
enum class Plus { garde, espace };
std::optional<std::string> decoderPourcent(std::string_view texte, Plus plus);

}  // namespace ardev
