#include "json/ecrivain.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace ardev::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kRemplacement = "\xEF\xBF\xBD";  // U+FFFD

bool suite(unsigned char o) { return (o & 0xC0) == 0x80; }

// Bounds of the second byte of a sequence that starts with `tete`: they exclude overlong forms,
// the surrogates (after ED) and code points above U+10FFFF (after F4).
void bornesSecond(unsigned char tete, unsigned char& bas, unsigned char& haut) {
  bas = 0x80;
  haut = 0xBF;
  if (tete == 0xE0)
    bas = 0xA0;
  else if (tete == 0xED)
    haut = 0x9F;
  else if (tete == 0xF0)
    bas = 0x90;
  else if (tete == 0xF4)
    haut = 0x8F;
}

// Length of the whole sequence announced by a lead byte; 0 for a byte that cannot lead.
std::size_t longueurAnnoncee(unsigned char tete) {
  if (tete < 0x80) return 1;
  if (tete >= 0xC2 && tete <= 0xDF) return 2;
  if (tete >= 0xE0 && tete <= 0xEF) return 3;
  if (tete >= 0xF0 && tete <= 0xF4) return 4;
  return 0;
}

void echapperControle(std::string& sortie, unsigned char c) {
  sortie += "\\u00";
  sortie += kHex[c >> 4];
  sortie += kHex[c & 0xF];
}

void ecrireTexte(std::string& sortie, std::string_view v) {
  sortie += '"';
  std::size_t i = 0;
  while (i < v.size()) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          sortie += "\\\"";
          break;
        case '\\':
          sortie += "\\\\";
          break;
        case '\b':
          sortie += "\\b";
          break;
        case '\f':
          sortie += "\\f";
          break;
        case '\n':
          sortie += "\\n";
          break;
        case '\r':
          sortie += "\\r";
          break;
        case '\t':
          sortie += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          echapperControle(sortie, c);
          break;
        default:
          if (c < 0x20)
            echapperControle(sortie, c);
          else
            sortie += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: take the longest valid prefix; when it falls short of a whole
    // character, that maximal subpart becomes one U+FFFD and decoding resumes at the byte that
    // broke it, so one bad byte never swallows the good characters after it.
    const std::size_t attendu = longueurAnnoncee(c);
    std::size_t lu = 1;
    if (attendu > 1) {
      unsigned char bas, haut;
      bornesSecond(c, bas, haut);
      while (lu < attendu && i + lu < v.size()) {
        const auto o = static_cast<unsigned char>(v[i + lu]);
        const bool accepte = lu == 1 ? (o >= bas && o <= haut) : suite(o);
        if (!accepte) break;
        ++lu;
      }
    }
    if (attendu > 1 && lu == attendu) {
      const std::string_view car = v.substr(i, lu);
      if (car == "\xE2\x80\xA8")
        sortie += "\\u2028";
      else if (car == "\xE2\x80\xA9")
        sortie += "\\u2029";
      else
        sortie += car;
    } else {
      sortie += kRemplacement;
    }
    i += lu;
  }
  sortie += '"';
}

void ecrireEntier(std::string& sortie, std::int64_t v) {
  char tampon[24];
  const auto r = std::to_chars(tampon, tampon + sizeof tampon, v);
  sortie.append(tampon, r.ptr);
}

void ecrireReel(std::string& sortie, double v) {
  // JSON has no form for these; null keeps the reply readable.
  if (!std::isfinite(v)) {
    sortie += "null";
    return;
  }
  if (v == 0) {
    sortie += std::signbit(v) ? "-0" : "0";
    return;
  }
  // The shortest digits that read back as `v`, from the scientific form "d.ddde±xx"; the
  // placement of the point is ours, since to_chars's own choice of form does not follow the
  // 1e-6 / 1e21 bounds.
  char tampon[40];
  const auto r = std::to_chars(tampon, tampon + sizeof tampon, v, std::chars_format::scientific);
  const std::string_view sci(tampon, static_cast<std::size_t>(r.ptr - tampon));
  const std::size_t posE = sci.find('e');
  std::string_view mantisse = sci.substr(0, posE);
  int exposant = 0;
  std::from_chars(sci.data() + posE + (sci[posE + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exposant);

  if (mantisse.front() == '-') {
    sortie += '-';
    mantisse.remove_prefix(1);
  }
  std::string chiffres;
  for (char ch : mantisse)
    if (ch != '.') chiffres += ch;
  const int n = static_cast<int>(chiffres.size());

  const double absolu = std::fabs(v);
  if (absolu < 1e-6 || absolu >= 1e21) {
    sortie += chiffres[0];
    if (n > 1) {
      sortie += '.';
      sortie.append(chiffres, 1);
    }
    sortie += exposant < 0 ? "e-" : "e+";
    ecrireEntier(sortie, std::abs(exposant));
  } else if (exposant < 0) {
    sortie += "0.";
    sortie.append(static_cast<std::size_t>(-exposant - 1), '0');
    sortie += chiffres;
  } else if (exposant >= n - 1) {
    sortie += chiffres;
    sortie.append(static_cast<std::size_t>(exposant - (n - 1)), '0');
  } else {
    sortie.append(chiffres, 0, static_cast<std::size_t>(exposant + 1));
    sortie += '.';
    sortie.append(chiffres, static_cast<std::size_t>(exposant + 1));
  }
}

}  // namespace

void Ecrivain::avantValeur() {
  if (apresCle_) {
    apresCle_ = false;
    return;
  }
  if (premier_.empty()) return;
  if (!premier_.back()) sortie_ += ',';
  premier_.back() = false;
}

Ecrivain& Ecrivain::debutObjet() {
  avantValeur();
  sortie_ += '{';
  premier_.push_back(true);
  return *this;
}

Ecrivain& Ecrivain::finObjet() {
  sortie_ += '}';
  if (!premier_.empty()) premier_.pop_back();
  return *this;
}

Ecrivain& Ecrivain::debutListe() {
  avantValeur();
  sortie_ += '[';
  premier_.push_back(true);
  return *this;
}

Ecrivain& Ecrivain::finListe() {
  sortie_ += ']';
  if (!premier_.empty()) premier_.pop_back();
  return *this;
}

Ecrivain& Ecrivain::cle(std::string_view nom) {
  avantValeur();
  ecrireTexte(sortie_, nom);
  sortie_ += ':';
  apresCle_ = true;
  return *this;
}

Ecrivain& Ecrivain::texte(std::string_view valeur) {
  avantValeur();
  ecrireTexte(sortie_, valeur);
  return *this;
}

Ecrivain& Ecrivain::entier(std::int64_t valeur) {
  avantValeur();
  ecrireEntier(sortie_, valeur);
  return *this;
}

Ecrivain& Ecrivain::reel(double valeur) {
  avantValeur();
  ecrireReel(sortie_, valeur);
  return *this;
}

Ecrivain& Ecrivain::booleen(bool valeur) {
  avantValeur();
  sortie_ += valeur ? "true" : "false";
  return *this;
}

Ecrivain& Ecrivain::nul() {
  avantValeur();
  sortie_ += "null";
  return *this;
}

Ecrivain& Ecrivain::brut(std::string_view json) {
  avantValeur();
  sortie_ += json;
  return *this;
}

std::string texte(std::string_view valeur) {
  std::string s;
  ecrireTexte(s, valeur);
  return s;
}

std::string reel(double valeur) {
  std::string s;
  ecrireReel(s, valeur);
  return s;
}

std::string table(const std::map<std::string, std::string>& valeurs) {
  // std::string orders by char_traits<char>, which compares as unsigned bytes: the map's order
  // is already ascending byte order.
  Ecrivain j;
  j.debutObjet();
  for (const auto& [cle, valeur] : valeurs) j.cle(cle).texte(valeur);
  j.finObjet();
  return j.resultat();
}

}  // namespace ardev::json
