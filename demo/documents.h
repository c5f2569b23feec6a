#pragma once
// Small real documents for the exports of the Google-native stand-ins: Office files (OOXML
// packages in a zip archive without compression) and one-page PDF files. The text given is
// UTF-8; invalid sequences and control characters are dropped. Pure functions, no I/O.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ardev::demo {

// CRC-32 as zip computes it (reflected polynomial 0xEDB88320).
std::uint32_t crc32(std::string_view octets);

struct EntreeZip {
  std::string nom;  // path inside the archive, "/" between components
  std::string contenu;
};
// A zip archive holding the entries in this order, stored without compression.
std::string zipStocke(const std::vector<EntreeZip>& entrees);

// The lines of a stand-in's text, cleaned: valid UTF-8 only, no control characters.
std::vector<std::string> lignesTexte(std::string_view octets);

// Text for XML or HTML content and attribute values: & < > " ' written as entities.
std::string echapperBalises(std::string_view texte);

// Documents whose first line (title) is `titre`, followed by `lignes`.
std::string docx(std::string_view titre, const std::vector<std::string>& lignes);
std::string xlsx(std::string_view titre, const std::vector<std::string>& lignes);  // one cell per line
std::string pptx(std::string_view titre, const std::vector<std::string>& lignes);  // one slide
std::string pdf(std::string_view titre, const std::vector<std::string>& lignes);   // one A4 page

}  // namespace ardev::demo
