#pragma once
// The parameters of a query, as the local API's actions and the demo server read them. Only
// text in, text out: no state of the program, so that any server can parse its queries with it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardev::web {

// Query parameters decoded as an HTML form encodes them ("+" is a space, percent escapes
// decoded, a pair that cannot be decoded is ignored). The first value of a name counts; a
// missing name reads as an empty text.
class Parametres {
 public:
  explicit Parametres(std::string_view requete);  // the query, without its "?"
  std::string operator[](std::string_view nom) const;

 private:
  std::vector<std::pair<std::string, std::string>> paires_;
};

}  // namespace ardev::web
