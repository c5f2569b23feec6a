/*
 * Builds small Office and PDF documents in memory from a title and lines of text, with no library
 * beyond the standard one. The three Office builders share one path: the title is put before the
 * lines, each line is escaped into XML, and the parts go with their content types and
 * relationships into an uncompressed ZIP archive. The PDF builder writes its objects directly and
 * records their offsets for the cross-reference table. Lines are expected to have gone through
 * lignesTexte first, since the builders clean the title but not the lines. Nothing depends on the
 * clock or on shared mutable state, so equal input gives equal bytes.
 */
#include "demo/documents.h"

#include <array>
#include <cstdio>

namespace ardev::demo {

namespace {

// Builds the table for the reflected CRC-32 that ZIP uses, one entry per byte value, by running
// eight shift steps on each. For i = 128, seven shifts bring the bit down to 1 and the eighth
// leaves the polynomial itself, 0xEDB88320.
constexpr std::array<std::uint32_t, 256> tableCrc() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kTableCrc = tableCrc();

// Writes the low 16 bits, least significant byte first, as ZIP requires whatever the machine's own
// byte order. Higher bits are dropped.
void ecrire16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, so 0x04034B50 comes out as the bytes 50 4B 03 04, the "PK" mark of a ZIP entry.
void ecrire32(std::string& s, std::uint32_t v) {
  ecrire16(s, v & 0xFFFF);
  ecrire16(s, v >> 16);
}

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when it is not valid (overlong
// forms, surrogates and values past U+10FFFF included).
std::size_t sequenceUtf8(std::string_view s, std::size_t i, char32_t& point) {
  // The cast keeps bytes from 0x80 up positive where char is signed. `i` must lie inside the text,
  // as the first byte is read without a check.
  const auto o = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = o(0);
  std::size_t n;
  // The smallest code point that needs this length. A smaller result means an overlong form: C0 80
  // decodes to 0, below 0x80, and is refused.
  char32_t min;
  if (c < 0x80) {
    point = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, point = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, point = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, point = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
  // is refused without reading past it.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((o(k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts at 3 and becomes 0xE9. `point` may hold a
    // partial value when 0 is returned, so callers must test the length first.
    point = (point << 6) | (o(k) & 0x3F);
  }
  if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return n;
}

std::vector<std::string> avecTitre(std::string_view titre, const std::vector<std::string>& lignes) {
  // Cleans the title as well as splitting it. The result can have no lines at all, which is why
  // the resize below may add an empty one as well as cut: "A\nB" keeps "A", and a blank title
  // still takes up the first line.
  std::vector<std::string> tout = lignesTexte(titre);
  tout.resize(1);  // the title is one line, possibly empty
  tout.insert(tout.end(), lignes.begin(), lignes.end());
  return tout;
}

constexpr std::string_view kEnteteXml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNsRelations = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kNsP = "http://schemas.openxmlformats.org/presentationml/2006/main";

struct Relation {
  std::string_view type;  // last segment of the relationship type
  std::string cible;
};
// Ids follow the position in the list: rId1, rId2 and so on. The parts refer to them by fixed
// text, so changing the order of a list breaks those references. Targets are written unescaped and
// must be plain part names.
std::string relations(const std::vector<Relation>& rels) {
  std::string s(kEnteteXml);
  s += "<Relationships xmlns=\"" + std::string(kNsRelations) + "\">";
  for (std::size_t i = 0; i < rels.size(); ++i)
    s += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + std::string(kNsR) + "/" +
         std::string(rels[i].type) + "\" Target=\"" + rels[i].cible + "\"/>";
  return s + "</Relationships>";
}

// Holds views only, so the texts behind both fields must last until typesContenu returns.
struct Partie {
  std::string_view nom;   // without the leading "/"
  std::string_view type;  // content type
};
// Declares the parts' types. The two defaults cover extensions, and the overrides give the main
// parts their specific type, without which they would count as plain XML.
std::string typesContenu(const std::vector<Partie>& parties) {
  std::string s(kEnteteXml);
  s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  for (const auto& p : parties)
    s += "<Override PartName=\"/" + std::string(p.nom) + "\" ContentType=\"" + std::string(p.type) + "\"/>";
  return s + "</Types>";
}

constexpr std::string_view kOfficeDocument = "officeDocument";

// The theme a presentation's master needs: colours, fonts and the three-entry style lists.
std::string theme() {
  std::string couleurs;
  const std::pair<const char*, const char*> palette[] = {
      {"dk2", "1B2027"},     {"lt2", "F4F6F8"},     {"accent1", "21568C"}, {"accent2", "17406B"},
      {"accent3", "5B6674"}, {"accent4", "8D3A3A"}, {"accent5", "3A8D5B"}, {"accent6", "C08A2E"},
      {"hlink", "21568C"},   {"folHlink", "5B6674"}};
  // The two system colours come before the palette because the schema fixes the order of a colour
  // scheme, dark 1 and light 1 first. The palette array must keep its order for the same reason.
  couleurs +=
      "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
      "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>";
  for (const auto& [nom, rgb] : palette)
    couleurs += std::string("<a:") + nom + "><a:srgbClr val=\"" + rgb + "\"/></a:" + nom + ">";
  const std::string police = "<a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>";
  const std::string plein = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  std::string remplissages, traits, effets;
  for (int i = 0; i < 3; ++i) {
    remplissages += plein;
    // Widths are in EMU, 12700 to the point: 6350, 12700 and 19050 give lines of 0.5, 1 and 1.5
    // points.
    traits += "<a:ln w=\"" + std::to_string(6350 * (i + 1)) + "\">" + plein + "</a:ln>";
    effets += "<a:effectStyle><a:effectLst/></a:effectStyle>";
  }
  return std::string(kEnteteXml) + "<a:theme xmlns:a=\"" + std::string(kNsA) +
         "\" name=\"Ardev\"><a:themeElements><a:clrScheme name=\"Ardev\">" + couleurs +
         "</a:clrScheme><a:fontScheme name=\"Ardev\"><a:majorFont>" + police + "</a:majorFont><a:minorFont>" + police +
         "</a:minorFont></a:fontScheme><a:fmtScheme name=\"Ardev\"><a:fillStyleLst>" + remplissages +
         "</a:fillStyleLst><a:lnStyleLst>" + traits + "</a:lnStyleLst><a:effectStyleLst>" + effets +
         "</a:effectStyleLst><a:bgFillStyleLst>" + remplissages +
         "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
}

// The group properties that must open a shape tree. They use shape id 1, so shapes added after
// them on the same slide start at 2.
std::string arbreVide() {
  return "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";
}

// One text byte of the PDF's WinAnsi encoding for a code point, '?' when it has none.
unsigned char winAnsi(char32_t p) {
  // In these two ranges the code point and the WinAnsi byte are equal. The codes between, 0x80 to
  // 0x9F, are assigned differently, hence the table below: the euro sign U+20AC becomes 0x80.
  if ((p >= 0x20 && p < 0x7F) || (p >= 0xA0 && p <= 0xFF)) return static_cast<unsigned char>(p);
  const std::pair<char32_t, unsigned char> autres[] = {{0x20AC, 0x80}, {0x2026, 0x85}, {0x0152, 0x8C}, {0x2018, 0x91},
                                                       {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
                                                       {0x2013, 0x96}, {0x2014, 0x97}, {0x0153, 0x9C}, {0x0178, 0x9F}};
  for (const auto& [point, octet] : autres)
    if (point == p) return octet;
  return '?';
}

// Turns one UTF-8 line into a PDF literal string in parentheses. An invalid byte becomes '?' and
// reading resumes at the next byte.
std::string textePdf(std::string_view ligne) {
  std::string s = "(";
  for (std::size_t i = 0; i < ligne.size();) {
    char32_t p = 0;
    std::size_t n = sequenceUtf8(ligne, i, p);
    i += n ? n : 1;
    const unsigned char o = n ? winAnsi(p) : '?';
    // Parentheses and backslashes have a meaning inside a literal string; left bare, they could
    // end it early or swallow the next character.
    if (o == '(' || o == ')' || o == '\\') {
      s += '\\';
      s += static_cast<char>(o);
    } else if (o >= 0x80) {
      char octal[6];
      // Bytes from 0x80 up are written in octal, which keeps the content stream plain ASCII: "é"
      // is 0xE9 and becomes \351. The buffer needs five bytes, the backslash, three digits and the
      // terminator.
      std::snprintf(octal, sizeof octal, "\\%03o", o);
      s += octal;
    } else {
      s += static_cast<char>(o);
    }
  }
  return s + ")";
}

}  // namespace

// Replaces the five characters XML reserves, so the result fits both element text and quoted
// attributes. Working byte by byte is enough, as no byte of a multi-byte UTF-8 character equals
// any of them. Control characters pass through unchanged.
std::string echapperBalises(std::string_view texte) {
  std::string s;
  for (char c : texte) {
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&quot;";
        break;
      case '\'':
        s += "&#39;";
        break;
      default:
        s += c;
    }
  }
  return s;
}

// Starts from all ones and inverts at the end, as ZIP's CRC-32 does. "123456789" gives 0xCBF43926
// and an empty text gives 0.
std::uint32_t crc32(std::string_view octets) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (char o : octets) c = kTableCrc[(c ^ static_cast<unsigned char>(o)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Writes the entries in the given order, each as a local header, name and bytes, then the central
// directory and the closing record. There is no ZIP64 form: sizes and offsets must fit 32 bits,
// and name lengths and the entry count 16 bits.
std::string zipStocke(const std::vector<EntreeZip>& entrees) {
  // A fixed date (1 January 2024, midnight) keeps the archives byte-for-byte reproducible.
  constexpr std::uint32_t kDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
  constexpr std::uint32_t kUtf8 = 1 << 11;  // general purpose flag: names are UTF-8
  // The directory is built alongside the entries, while their checksums and offsets are at hand,
  // and appended once they are all written.
  std::string sortie, central;
  for (const auto& e : entrees) {
    const std::uint32_t crc = crc32(e.contenu);
    const auto taille = static_cast<std::uint32_t>(e.contenu.size());
    // Taken before the header is written, since the directory must point at the header and not at
    // the data. The first entry is at 0, and the second at 30 plus the first one's name and
    // content lengths.
    const auto position = static_cast<std::uint32_t>(sortie.size());
    // The 26 bytes that the local and central headers have in common, in the same order. Writing
    // them in one place keeps both copies equal, as readers may compare them.
    const auto commun = [&](std::string& s) {
      ecrire16(s, 20);  // version needed: 2.0
      ecrire16(s, kUtf8);
      ecrire16(s, 0);  // method: stored
      ecrire16(s, 0);  // time
      ecrire16(s, kDate);
      ecrire32(s, crc);
      ecrire32(s, taille);  // compressed size
      ecrire32(s, taille);
      ecrire16(s, static_cast<std::uint32_t>(e.nom.size()));
      ecrire16(s, 0);  // extra field length
    };
    ecrire32(sortie, 0x04034B50);
    commun(sortie);
    sortie += e.nom;
    sortie += e.contenu;

    ecrire32(central, 0x02014B50);
    ecrire16(central, 20);  // made by: 2.0
    commun(central);
    ecrire16(central, 0);  // comment length
    ecrire16(central, 0);  // disk
    ecrire16(central, 0);  // internal attributes
    ecrire32(central, 0);  // external attributes
    ecrire32(central, position);
    central += e.nom;
  }
  // Must be read before the directory is appended, as it is the offset of the directory's start.
  const auto debutCentral = static_cast<std::uint32_t>(sortie.size());
  sortie += central;
  ecrire32(sortie, 0x06054B50);
  ecrire16(sortie, 0);
  ecrire16(sortie, 0);
  // The count appears twice by format: the entries on this disk, then in the whole archive, equal
  // here as there is a single disk.
  ecrire16(sortie, static_cast<std::uint32_t>(entrees.size()));
  ecrire16(sortie, static_cast<std::uint32_t>(entrees.size()));
  ecrire32(sortie, static_cast<std::uint32_t>(central.size()));
  ecrire32(sortie, debutCentral);
  ecrire16(sortie, 0);  // comment length
  return sortie;
}

// Turns raw bytes into lines fit for the builders. Control characters are dropped, so "\r\n" ends
// a line just as "\n" does, and a tab becomes one space. Blank lines inside the text stay but
// trailing ones go: "a\n\nb\n" gives "a", "" and "b", and empty input gives no lines.
std::vector<std::string> lignesTexte(std::string_view octets) {
  std::vector<std::string> lignes(1);
  for (std::size_t i = 0; i < octets.size();) {
    char32_t p = 0;
    const std::size_t n = sequenceUtf8(octets, i, p);
    if (n == 0) {
      // Skips a single byte, so reading picks up again at the next valid character: FF 41 gives
      // "A".
      ++i;
      continue;
    }
    if (p == '\n') {
      lignes.emplace_back();
    } else if (p == '\t') {
      lignes.back() += ' ';
    } else if (p >= 0x20 && p != 0x7F && !(p >= 0x80 && p < 0xA0)) {
      lignes.back().append(octets.substr(i, n));
    }
    i += n;
  }
  while (!lignes.empty() && lignes.back().empty()) lignes.pop_back();
  return lignes;
}

// Makes one unstyled paragraph per line, title first. The space attribute keeps leading and
// repeated spaces, and the page size is A4 in twentieths of a point.
std::string docx(std::string_view titre, const std::vector<std::string>& lignes) {
  std::string corps;
  for (const auto& l : avecTitre(titre, lignes))
    corps += "<w:p><w:r><w:t xml:space=\"preserve\">" + echapperBalises(l) + "</w:t></w:r></w:p>";
  const std::string document =
      std::string(kEnteteXml) +
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + corps +
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
  return zipStocke({
      {"[Content_Types].xml",
       typesContenu({{"word/document.xml",
                      "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"}})},
      {"_rels/.rels", relations({{kOfficeDocument, "word/document.xml"}})},
      {"word/document.xml", document},
  });
}

// Puts the title in A1 and each line in the next row of column A. Inline strings spare a
// shared-string part and keep the cell as text, so a line such as "=1+1" is not taken for a
// formula.
std::string xlsx(std::string_view titre, const std::vector<std::string>& lignes) {
  std::string rangees;
  const auto tout = avecTitre(titre, lignes);
  for (std::size_t i = 0; i < tout.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    rangees += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
               echapperBalises(tout[i]) + "</t></is></c></row>";
  }
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  return zipStocke({
      {"[Content_Types].xml",
       typesContenu({{"xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"},
                     {"xl/worksheets/sheet1.xml",
                      "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"}})},
      {"_rels/.rels", relations({{kOfficeDocument, "xl/workbook.xml"}})},
      {"xl/workbook.xml", std::string(kEnteteXml) + "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + std::string(kNsR) +
                              "\"><sheets><sheet name=\"Feuille 1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", relations({{"worksheet", "worksheets/sheet1.xml"}})},
      {"xl/worksheets/sheet1.xml",
       std::string(kEnteteXml) + "<worksheet xmlns=\"" + ns + "\"><sheetData>" + rangees + "</sheetData></worksheet>"},
  });
}

// Builds a one-slide presentation. Even a single slide needs a layout, a master and a theme, so
// these are made in their barest form and linked through the relationship parts.
std::string pptx(std::string_view titre, const std::vector<std::string>& lignes) {
  const std::string ns = "xmlns:a=\"" + std::string(kNsA) + "\" xmlns:r=\"" + std::string(kNsR) + "\" xmlns:p=\"" +
                         std::string(kNsP) + "\"";
  std::string paragraphes;
  for (const auto& l : avecTitre(titre, lignes))
    paragraphes += "<a:p><a:r><a:rPr lang=\"fr-FR\"/><a:t>" + echapperBalises(l) + "</a:t></a:r></a:p>";
  // The text box leaves half an inch on each side, 457200 EMU: 457200 + 8229600 + 457200 is the
  // slide width, 9144000, and the height adds up to 6858000 in the same way.
  const std::string diapo =
      std::string(kEnteteXml) + "<p:sld " + ns + "><p:cSld><p:spTree>" + arbreVide() +
      "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Texte\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>"
      "<p:spPr><a:xfrm><a:off x=\"457200\" y=\"457200\"/><a:ext cx=\"8229600\" cy=\"5943600\"/></a:xfrm>"
      "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr wrap=\"square\"/><a:lstStyle/>" +
      paragraphes + "</p:txBody></p:sp></p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
  const std::string masque =
      std::string(kEnteteXml) + "<p:sldMaster " + ns + "><p:cSld><p:spTree>" + arbreVide() +
      "</p:spTree></p:cSld><p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" "
      "accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" "
      "hlink=\"hlink\" folHlink=\"folHlink\"/><p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/>"
      "</p:sldLayoutIdLst></p:sldMaster>";
  const std::string modele = std::string(kEnteteXml) + "<p:sldLayout " + ns +
                             " type=\"blank\" preserve=\"1\"><p:cSld name=\"Vide\"><p:spTree>" + arbreVide() +
                             "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>";
  // rId1 and rId2 refer to the first two entries of this part's relationship list below, the
  // master and the slide. Master and layout ids share one range starting at 2147483648, so the
  // layout takes the number after the master's; slide ids start at 256.
  const std::string presentation =
      std::string(kEnteteXml) + "<p:presentation " + ns +
      "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst>"
      "<p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/></p:sldIdLst><p:sldSz cx=\"9144000\" cy=\"6858000\"/>"
      "<p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>";
  const std::string_view type = "application/vnd.openxmlformats-officedocument.";
  const std::string tPres = std::string(type) + "presentationml.presentation.main+xml";
  const std::string tDiapo = std::string(type) + "presentationml.slide+xml";
  const std::string tModele = std::string(type) + "presentationml.slideLayout+xml";
  const std::string tMasque = std::string(type) + "presentationml.slideMaster+xml";
  const std::string tTheme = std::string(type) + "theme+xml";
  // Relationship targets are relative to the folder of the part that owns them: from ppt/slides,
  // "../slideLayouts/slideLayout1.xml" is in ppt/slideLayouts. The layout and the master point at
  // each other, and both links are needed.
  return zipStocke({
      {"[Content_Types].xml", typesContenu({{"ppt/presentation.xml", tPres},
                                            {"ppt/slides/slide1.xml", tDiapo},
                                            {"ppt/slideLayouts/slideLayout1.xml", tModele},
                                            {"ppt/slideMasters/slideMaster1.xml", tMasque},
                                            {"ppt/theme/theme1.xml", tTheme}})},
      {"_rels/.rels", relations({{kOfficeDocument, "ppt/presentation.xml"}})},
      {"ppt/presentation.xml", presentation},
      {"ppt/_rels/presentation.xml.rels", relations({{"slideMaster", "slideMasters/slideMaster1.xml"},
                                                     {"slide", "slides/slide1.xml"},
                                                     {"theme", "theme/theme1.xml"}})},
      {"ppt/slides/slide1.xml", diapo},
      {"ppt/slides/_rels/slide1.xml.rels", relations({{"slideLayout", "../slideLayouts/slideLayout1.xml"}})},
      {"ppt/slideLayouts/slideLayout1.xml", modele},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
       relations({{"slideMaster", "../slideMasters/slideMaster1.xml"}})},
      {"ppt/slideMasters/slideMaster1.xml", masque},
      {"ppt/slideMasters/_rels/slideMaster1.xml.rels",
       relations({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"theme", "../theme/theme1.xml"}})},
      {"ppt/theme/theme1.xml", theme()},
  });
}

// Writes a single-page PDF in one pass: the page's text stream first, then the five objects, the
// cross-reference table and the trailer.
std::string pdf(std::string_view titre, const std::vector<std::string>& lignes) {
  // One A4 page holds about 45 lines at this leading; the rest is left out.
  constexpr std::size_t kLignesMax = 45;
  // Sets 12-point type with 16 points between lines, starting at 56, 790 from the bottom left. The
  // 45th line sits at 790 - 44 * 16 = 86, still above the bottom edge.
  std::string flux = "BT /F1 12 Tf 16 TL 56 790 Td";
  auto tout = avecTitre(titre, lignes);
  // The title counts as one of the 45, which leaves 44 for the text.
  if (tout.size() > kLignesMax) tout.resize(kLignesMax);
  // Tj draws the line and T* moves down by the leading. An empty line draws an empty string but
  // still moves down, so blank lines keep their height.
  for (const auto& l : tout) flux += " " + textePdf(l) + " Tj T*";
  flux += " ET";

  // An object's number is its index here plus one, and the references such as "5 0 R" are fixed
  // text, so the order must not change. /Length counts the stream's bytes without the line breaks
  // around them.
  const std::string objets[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(flux.size()) + " >>\nstream\n" + flux + "\nendstream",
  };
  // The second line is a comment of four bytes above 127, which tells transfer tools to treat the
  // file as binary.
  std::string s = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < std::size(objets); ++i) {
    // Recorded before the object is written, because the table must give the offset of its first
    // byte. The header takes 15 bytes, so object 1 starts at 15.
    positions.push_back(s.size());
    s += std::to_string(i + 1) + " 0 obj\n" + objets[i] + "\nendobj\n";
  }
  const std::size_t xref = s.size();
  // One more than the objects, since the table opens with the reserved free entry 0: five objects
  // give "0 6".
  s += "xref\n0 " + std::to_string(positions.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t p : positions) {
    char ligne[24];
    // Table entries must be exactly 20 bytes, as readers reach them by multiplication; the space
    // before the line break makes up the length. Object 1 gives "0000000015 00000 n ".
    std::snprintf(ligne, sizeof ligne, "%010zu 00000 n \n", p);
    s += ligne;
  }
  // Readers start from the end of the file: startxref gives them the table's offset, and /Root the
  // catalog, which is object 1.
  s += "trailer\n<< /Size " + std::to_string(positions.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n";
  return s;
}

}  // namespace ardev::demo
