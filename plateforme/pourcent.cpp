#include "plateforme/pourcent.h"

namespace ardev {

namespace {

int chiffreHexa(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string echapperPourcent(std::string_view valeur, std::string_view gardes, std::string_view espace) {
  static constexpr char kHexa[] = "0123456789ABCDEF";
  std::string sortie;
  sortie.reserve(valeur.size());
  for (const char c : valeur) {
    const auto o = static_cast<unsigned char>(c);
    if ((o >= 'a' && o <= 'z') || (o >= 'A' && o <= 'Z') || (o >= '0' && o <= '9') ||
        gardes.find(c) != std::string_view::npos) {
      sortie += c;
    } else if (c == ' ') {
      sortie += espace;
    } else {
      sortie += '%';
      sortie += kHexa[o >> 4];
      sortie += kHexa[o & 0xF];
    }
  }
  return sortie;
}

std::string echapperRequete(std::string_view valeur) { return echapperPourcent(valeur, "-_.~", "+"); }

std::string echapperSegment(std::string_view valeur) { return echapperPourcent(valeur, "-_.~$&+:=@", "%20"); }

std::string echapperChemin(std::string_view chemin) { return echapperPourcent(chemin, "-._~!$&'()*+,;=:@/", "%20"); }

std::optional<std::string> decoderPourcent(std::string_view texte, Plus plus) {
  std::string sortie;
  sortie.reserve(texte.size());
  for (std::size_t i = 0; i < texte.size(); ++i) {
    const char c = texte[i];
    if (c == '%') {
      if (i + 2 >= texte.size()) return std::nullopt;
      const int haut = chiffreHexa(texte[i + 1]);
      const int bas = chiffreHexa(texte[i + 2]);
      if (haut < 0 || bas < 0) return std::nullopt;
      sortie += static_cast<char>(haut * 16 + bas);
      i += 2;
    } else if (c == '+' && plus == Plus::espace) {
      sortie += ' ';
    } else {
      sortie += c;
    }
  }
  return sortie;
}

}  // namespace ardev
