#pragma once
// Percent-encoding of URL parts, in both directions, for the local server and for the requests
// to the approval server and to Google. Each kind of URL part keeps its own set of bytes
// unescaped: the named flavours below are the ones the program writes, `echapperPourcent`
// the rule they share.

#include <optional>
#include <string>
#include <string_view>

namespace ardev {

// ASCII letters and digits and the bytes of `gardes` stay as they are; a space becomes
// `espace`; every other byte becomes "%" and two uppercase hexadecimal digits.
std::string echapperPourcent(std::string_view valeur, std::string_view gardes, std::string_view espace);

// A name or a value of a query ("?folder=<valeur>&..."), as an HTML form encodes it: letters,
// digits and "-_.~" stay, a space becomes "+", every other byte "%XX" ("&", "=", "+", "/", "?"
// and "#" among them). `decoderPourcent(..., Plus::espace)` reads it back.
std::string echapperRequete(std::string_view valeur);

// One segment of a path, such as a Drive id in ".../files/<id>": letters, digits and
// "-_.~$&+:=@" stay, a space becomes "%20", every other byte "%XX" ("/", "?" and "#" among
// them, so that the segment never ends early). `decoderPourcent(..., Plus::garde)` reads it back.
std::string echapperSegment(std::string_view valeur);

// A whole decoded path written back into a URL, for a Location header: letters, digits and
// what a path may hold, "-._~!$&'()*+,;=:@/", stay ("/" included), a space becomes "%20",
// every other byte "%XX" ("?", "#" and "%" among them, so that no query or fragment starts in
// it). `decoderPourcent(..., Plus::garde)` reads it back.
std::string echapperChemin(std::string_view chemin);

// Decodes percent escapes ("%41" is "A"); with `Plus::espace` a plus sign is a space (HTML
// form encoding). Nothing when an escape is broken.
enum class Plus { garde, espace };
std::optional<std::string> decoderPourcent(std::string_view texte, Plus plus);

}  // namespace ardev
