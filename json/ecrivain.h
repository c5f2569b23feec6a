#pragma once
// The one JSON encoder of the program. Properties the page and the server rely on:
// - texts as UTF-8 with "<", ">", "&" as \u003c \u003e \u0026, U+2028/U+2029 escaped, the
//   quotation mark and backslash escaped, \b \f \n \r \t, other controls as \u00XX (lowercase
//   hex), and every byte sequence that is not valid UTF-8 written as U+FFFD;
// - integers in decimal; floats in the shortest form that reads back as the same double, with an
//   exponent only outside 1e-6 <= |x| < 1e21 (1e-7, 1e+21);
// - no white space. Key order is the caller's: write a key-value table's keys in ascending
//   byte order (see `table`), a record's in field order.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ardev::json {

class Ecrivain {
 public:
  Ecrivain& debutObjet();
  Ecrivain& finObjet();
  Ecrivain& debutListe();
  Ecrivain& finListe();
  // Inside an object: the key of the value written next.
  Ecrivain& cle(std::string_view nom);
  Ecrivain& texte(std::string_view valeur);
  Ecrivain& entier(std::int64_t valeur);
  Ecrivain& reel(double valeur);
  Ecrivain& booleen(bool valeur);
  Ecrivain& nul();
  // A value already encoded as JSON, written unchanged.
  Ecrivain& brut(std::string_view json);

  const std::string& resultat() const { return sortie_; }

 private:
  void avantValeur();
  std::string sortie_;
  std::vector<bool> premier_;  // per open object or list: no element written yet
  bool apresCle_ = false;
};

// A JSON text value, with its quotation marks.
std::string texte(std::string_view valeur);
// A 64-bit float in the form described above.
std::string reel(double valeur);
// An object of texts, keys in ascending byte order (request bodies of the approval server).
std::string table(const std::map<std::string, std::string>& valeurs);

}  // namespace ardev::json
