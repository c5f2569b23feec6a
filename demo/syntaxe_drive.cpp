/*
 * Turns the texts of a Drive listing request into objects that can be applied to entries: a field
 * selection becomes a tree of names, a search query a tree of conditions, a sort order a
 * comparison function. Selections and queries are read by small recursive-descent readers that
 * stop at the first error. Each reader moves one position forward through its input, so it serves
 * for a single text. A selection is checked against a schema once its syntax has been accepted. A
 * query is first cut into tokens, then built into nodes that are evaluated entry by entry.
 */
#include "demo/syntaxe_drive.h"

#include <algorithm>

#include "commun/texte.h"

namespace ardev::demo {

namespace {

bool estChiffre(char c) { return c >= '0' && c <= '9'; }
// ASCII only: in a query, an accented letter outside quotes starts no token and makes the whole
// query unreadable.
bool estLettreDeNom(char c) { return estChiffre(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Splits "a, b(c,d), e" at the commas outside parentheses, each part without its blanks; none
// when the parentheses do not balance or a part is empty.
std::optional<std::vector<std::string>> elementsSepares(std::string_view s) {
  std::vector<std::string> elements;
  int profondeur = 0;
  std::size_t debut = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    // The end of the text counts as a comma, so the last part is closed by the same branch as the
    // others. "a, b(c,d), e" is cut at positions 1, 9 and 12; the comma at 6 lies at depth 1. An
    // empty text gives one empty part, hence none.
    const char c = i < s.size() ? s[i] : ',';
    if (c == '(') ++profondeur;
    // Checked at each ")" and not only at the end, since "a)(b" has equal counts but is not
    // balanced.
    if (c == ')' && --profondeur < 0) return std::nullopt;
    if (c == ',' && profondeur == 0) {
      elements.emplace_back(sansBlancs(s.substr(debut, i - debut)));
      if (elements.back().empty()) return std::nullopt;
      debut = i + 1;
    }
  }
  if (profondeur != 0) return std::nullopt;
  return elements;
}

}  // namespace

// --- Field selections --------------------------------------------------------------------------

const Selection& Selection::tout() {
  // One shared object for the whole program, so the reference stays valid whichever selection
  // handed it out.
  static const Selection kTout = [] {
    Selection s;
    s.tout_ = true;
    return s;
  }();
  return kTout;
}

bool Selection::contient(std::string_view nom) const {
  return tout_ || std::ranges::any_of(enfants_, [&](const auto& e) { return e.first == nom; });
}

// A name not selected gives a shared empty selection, for which `contient` is false whatever the
// name; callers can therefore descend without testing first. Within a whole selection everything
// below is whole too.
const Selection& Selection::dans(std::string_view nom) const {
  if (tout_) return tout();
  for (const auto& [n, s] : enfants_)
    if (n == nom) return s.tout_ ? tout() : s;
  static const Selection kRien;
  return kRien;
}

// Finds or creates the child, so a name given twice keeps one node. Callers descend through the
// reference at once, before adding a sibling.
Selection& Selection::enfant(std::string_view nom) {
  for (auto& [n, s] : enfants_)
    if (n == nom) return s;
  return enfants_.emplace_back(std::string(nom), Selection{}).second;
}

// Union of both trees: "files(id),files(name)" ends as one "files" holding both names. Children
// are merged even under a node selected whole, so the schema check still sees them.
void Selection::reunir(const Selection& autre) {
  tout_ = tout_ || autre.tout_;
  for (const auto& [n, s] : autre.enfants_) enfant(n).reunir(s);
}

// Reads a selection text by recursive descent: liste := element ("," element)*;
// element := chemin ["(" liste ")"]; chemin := nom ("/" nom)*, "*" only last.
class LecteurSelection {
 public:
  // Keeps a view only: the text must outlive the reader.
  explicit LecteurSelection(std::string_view s) : s_(s) {}

  std::optional<Selection> lire() {
    Selection sel;
    if (!liste(sel)) return std::nullopt;
    blancs();
    // Anything left over, such as the ")" of "id)", makes the whole text invalid.
    if (i_ != s_.size()) return std::nullopt;
    return sel;
  }

  // The first name of `sel` that `schema` does not know, or that selects within a field that
  // is not an object; empty when there is none.
  static std::string inconnu(const Selection& sel, std::span<const ChampConnu> schema) {
    // A "*" is never stored as a child, so it needs no entry in the schema.
    for (const auto& [nom, sous] : sel.enfants_) {
      const auto it = std::ranges::find(schema, std::string_view(nom), &ChampConnu::nom);
      if (it == schema.end()) return nom;
      if (it->sous.empty()) {
        // The name reported is the one inside: "id(x)" gives "x" when "id" has no sub-fields.
        if (!sous.enfants_.empty()) return sous.enfants_.front().first;
      } else if (auto plus = inconnu(sous, it->sous); !plus.empty()) {
        return plus;
      }
    }
    return {};
  }

 private:
  // Only the space is skipped; a tab makes the selection unreadable.
  void blancs() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  // Consumes the character when it is the next one; otherwise only the blanks before it are
  // passed.
  bool voir(char c) {
    blancs();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Empty when no name starts here, which `element` takes as an error; this is how "a,,b" and "a/"
  // are refused.
  std::string nom() {
    blancs();
    const std::size_t debut = i_;
    if (i_ < s_.size() && s_[i_] == '*') return std::string(s_.substr(i_++, 1));
    while (i_ < s_.size() && estLettreDeNom(s_[i_])) ++i_;
    return std::string(s_.substr(debut, i_ - debut));
  }
  bool liste(Selection& sel) {
    do {
      if (!element(sel)) return false;
    } while (voir(','));
    return true;
  }
  // Walks down the path, creating nodes on the way, then selects at its end: "a/b(c,d)" adds c and
  // d under b, while "a/b" marks b whole.
  bool element(Selection& sel) {
    Selection* noeud = &sel;
    bool etoile = false;
    do {
      if (etoile) return false;  // "*" ends a path
      const std::string n = nom();
      if (n.empty()) return false;
      etoile = n == "*";
      if (!etoile) noeud = &noeud->enfant(n);
    } while (voir('/'));
    if (voir('(')) {
      // Bounds the recursion, so that a long run of "(" cannot exhaust the stack. The count drops
      // at each ")", so it measures depth and not the number of groups.
      if (etoile || ++imbrication_ > kImbricationMax) return false;
      Selection sous;
      if (!liste(sous) || !voir(')')) return false;
      --imbrication_;
      noeud->reunir(sous);
    } else {
      noeud->tout_ = true;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int imbrication_ = 0;
};

// The error holds the whole text when the syntax is wrong, otherwise the first name the schema
// does not accept.
std::expected<Selection, std::string> lireSelection(std::string_view texte, std::span<const ChampConnu> schema) {
  auto sel = LecteurSelection(texte).lire();
  if (!sel) return std::unexpected(std::string(texte));
  if (auto nom = LecteurSelection::inconnu(*sel, schema); !nom.empty()) return std::unexpected(nom);
  return std::move(*sel);
}

// --- Search queries ----------------------------------------------------------------------------

struct Recherche::Noeud {
  // `non` has exactly one child, `et` and `ou` at least two, the clauses none; the evaluation
  // relies on it.
  enum class Genre { et, ou, non, parent, nom, type, corbeille } genre;
  bool egal = true;                                   // "=" or "!=" (clauses nom, type, corbeille)
  std::string valeur;                                 // the quoted text (parent, nom, type)
  bool booleen = false;                               // corbeille
  std::vector<std::shared_ptr<const Noeud>> enfants;  // et, ou, non
};

namespace {

using Noeud = Recherche::Noeud;

// Quoted text has a kind of its own, so 'and' in quotes is never taken for the keyword. Its value
// is stored without quotes and with the escapes resolved.
struct Jeton {
  enum class Genre { mot, texte, operateur, ouvrante, fermante } genre;
  std::string valeur;
};

// The tokens of a query; none for a text not closed, an escape other than \' and \\, or a
// character that starts no token.
std::optional<std::vector<Jeton>> jetons(std::string_view q) {
  std::vector<Jeton> v;
  for (std::size_t i = 0; i < q.size();) {
    const char c = q[i];
    if (kBlancs.find(c) != std::string_view::npos) {
      ++i;
    } else if (c == '(' || c == ')') {
      v.push_back({c == '(' ? Jeton::Genre::ouvrante : Jeton::Genre::fermante, std::string(1, c)});
      ++i;
    } else if (c == '\'') {
      std::string texte;
      for (++i;; ++i) {
        if (i >= q.size()) return std::nullopt;
        if (q[i] == '\'') break;
        if (q[i] == '\\') {
          // Only the character after the backslash is kept: 'l\'eau' gives l'eau.
          if (i + 1 >= q.size() || (q[i + 1] != '\'' && q[i + 1] != '\\')) return std::nullopt;
          ++i;
        }
        texte += q[i];
      }
      ++i;
      v.push_back({Jeton::Genre::texte, std::move(texte)});
    } else if (c == '=' || c == '!' || c == '<' || c == '>') {
      // Also accepts "<", ">=" or a lone "!" as tokens; `clause` refuses them afterwards.
      const std::size_t n = i + 1 < q.size() && q[i + 1] == '=' ? 2 : 1;
      v.push_back({Jeton::Genre::operateur, std::string(q.substr(i, n))});
      i += n;
    } else if (estLettreDeNom(c)) {
      const std::size_t debut = i;
      while (i < q.size() && estLettreDeNom(q[i])) ++i;
      v.push_back({Jeton::Genre::mot, std::string(q.substr(debut, i - debut))});
    } else {
      return std::nullopt;
    }
  }
  return v;
}

// Reads the tokens by recursive descent: ou := et ("or" et)*; et := facteur ("and" facteur)*;
// facteur := "not" facteur | "(" ou ")" | clause.
class LecteurRecherche {
 public:
  explicit LecteurRecherche(std::vector<Jeton> v) : v_(std::move(v)) {}

  std::shared_ptr<const Noeud> lire() {
    auto n = ou();
    // Tokens left over mean two conditions without "and" or "or" between them, or a stray ")": the
    // query is refused.
    return n && i_ == v_.size() ? n : nullptr;
  }

 private:
  // Looks without consuming, and gives null at the end of the tokens.
  const Jeton* voir() const { return i_ < v_.size() ? &v_[i_] : nullptr; }
  // Keywords match in any case and are consumed only on a match; field names in `clause` must
  // match exactly.
  bool motCle(std::string_view mot) {
    const Jeton* j = voir();
    if (j == nullptr || j->genre != Jeton::Genre::mot || !egauxSansCasse(j->valeur, mot)) return false;
    ++i_;
    return true;
  }
  bool genre(Jeton::Genre g) {
    const Jeton* j = voir();
    if (j == nullptr || j->genre != g) return false;
    ++i_;
    return true;
  }
  // Reads operands of the next tighter level joined by `mot`. A lone operand is returned as it is,
  // without a node around it, and a chain gives one flat node: "a or b and c" becomes ou(a, et(b,
  // c)).
  std::shared_ptr<const Noeud> suite(Noeud::Genre g, std::string_view mot,
                                     std::shared_ptr<const Noeud> (LecteurRecherche::*sous)()) {
    auto premier = (this->*sous)();
    if (!premier) return nullptr;
    const Jeton* j = voir();
    if (j == nullptr || j->genre != Jeton::Genre::mot || !egauxSansCasse(j->valeur, mot)) return premier;
    auto n = std::make_shared<Noeud>(Noeud{g});
    n->enfants.push_back(std::move(premier));
    while (motCle(mot)) {
      auto autre = (this->*sous)();
      if (!autre) return nullptr;
      n->enfants.push_back(std::move(autre));
    }
    return n;
  }
  std::shared_ptr<const Noeud> ou() { return suite(Noeud::Genre::ou, "or", &LecteurRecherche::et); }
  std::shared_ptr<const Noeud> et() { return suite(Noeud::Genre::et, "and", &LecteurRecherche::facteur); }
  std::shared_ptr<const Noeud> facteur() {
    // "not" takes the next factor only, so "not a and b" means (not a) and b. Its depth is counted
    // together with that of the parentheses, which also limits the depth of the tree to evaluate.
    if (motCle("not")) {
      if (++imbrication_ > kImbricationMax) return nullptr;
      auto sous = facteur();
      if (!sous) return nullptr;
      --imbrication_;
      auto n = std::make_shared<Noeud>(Noeud{Noeud::Genre::non});
      n->enfants.push_back(std::move(sous));
      return n;
    }
    if (genre(Jeton::Genre::ouvrante)) {
      if (++imbrication_ > kImbricationMax) return nullptr;
      auto n = ou();
      if (!n || !genre(Jeton::Genre::fermante)) return nullptr;
      --imbrication_;
      return n;
    }
    return clause();
  }
  std::shared_ptr<const Noeud> clause() {
    const Jeton* j = voir();
    if (j == nullptr) return nullptr;
    // Starts as a parent clause, the one form that begins with quoted text; the kind is replaced
    // below for the others.
    auto n = std::make_shared<Noeud>(Noeud{Noeud::Genre::parent});
    if (j->genre == Jeton::Genre::texte) {
      n->valeur = j->valeur;
      ++i_;
      if (!motCle("in")) return nullptr;
      const Jeton* champ = voir();
      if (champ == nullptr || champ->genre != Jeton::Genre::mot || champ->valeur != "parents") return nullptr;
      ++i_;
      return n;
    }
    if (j->genre != Jeton::Genre::mot) return nullptr;
    if (j->valeur == "name")
      n->genre = Noeud::Genre::nom;
    else if (j->valeur == "mimeType")
      n->genre = Noeud::Genre::type;
    else if (j->valeur == "trashed")
      n->genre = Noeud::Genre::corbeille;
    else
      return nullptr;
    ++i_;
    const Jeton* op = voir();
    if (op == nullptr || op->genre != Jeton::Genre::operateur || (op->valeur != "=" && op->valeur != "!="))
      return nullptr;
    n->egal = op->valeur == "=";
    ++i_;
    if (n->genre == Noeud::Genre::corbeille) {
      // The value is an unquoted word here, whereas name and mimeType need quoted text.
      if (motCle("true"))
        n->booleen = true;
      else if (!motCle("false"))
        return nullptr;
      return n;
    }
    const Jeton* valeur = voir();
    if (valeur == nullptr || valeur->genre != Jeton::Genre::texte) return nullptr;
    n->valeur = valeur->valeur;
    ++i_;
    return n;
  }

  std::vector<Jeton> v_;
  std::size_t i_ = 0;
  int imbrication_ = 0;
};

bool retenu(const Noeud& n, const Entree& e) {
  switch (n.genre) {
    case Noeud::Genre::et:
      return std::ranges::all_of(n.enfants, [&](const auto& s) { return retenu(*s, e); });
    case Noeud::Genre::ou:
      return std::ranges::any_of(n.enfants, [&](const auto& s) { return retenu(*s, e); });
    case Noeud::Genre::non:
      return !retenu(*n.enfants.front(), e);
    case Noeud::Genre::parent:
      return e.idParent == n.valeur;
    case Noeud::Genre::nom:
      // Comparing the result with `egal` covers both operators: for "!=", `egal` is false and the
      // clause holds when the texts differ.
      return (e.nom == n.valeur) == n.egal;
    case Noeud::Genre::type:
      return (e.mime == n.valeur) == n.egal;
    case Noeud::Genre::corbeille:
      return (e.corbeille == n.booleen) == n.egal;
  }
  return false;
}

}  // namespace

std::optional<Recherche> Recherche::lire(std::string_view q) {
  Recherche r;
  // A blank query is valid and leaves no root, which retains every entry; none is kept for a query
  // that cannot be read.
  if (sansBlancs(q).empty()) return r;
  auto v = jetons(q);
  if (!v) return std::nullopt;
  r.racine_ = LecteurRecherche(std::move(*v)).lire();
  if (!r.racine_) return std::nullopt;
  return r;
}

bool Recherche::retient(const Entree& e) const { return !racine_ || retenu(*racine_, e); }

// Gives a folder in which every retained entry must lie. Only the root, or a direct child of a
// root `et`, can require one; under `ou` or `non` a parent clause proves nothing. With several,
// the first is given, so entries must still pass `retient`.
std::optional<std::string> Recherche::parentRequis() const {
  if (!racine_) return std::nullopt;
  if (racine_->genre == Noeud::Genre::parent) return racine_->valeur;
  if (racine_->genre != Noeud::Genre::et) return std::nullopt;
  for (const auto& s : racine_->enfants)
    if (s->genre == Noeud::Genre::parent) return s->valeur;
  return std::nullopt;
}

// --- Sort orders -------------------------------------------------------------------------------

int comparerNomsNaturels(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (estChiffre(a[i]) && estChiffre(b[j])) {
      // Runs compared by value: without their leading zeros, the longer is larger.
      const std::size_t di = i, dj = j;
      while (i < a.size() && estChiffre(a[i])) ++i;
      while (j < b.size() && estChiffre(b[j])) ++j;
      std::string_view x = a.substr(di, i - di), y = b.substr(dj, j - dj);
      // A run of zeros only has no other digit, and the minimum then removes it all: "0" and "000"
      // both become empty and compare equal.
      x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
      y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
      // No conversion to a number, so long runs cannot overflow: "file9" comes before "file10"
      // because "9" is shorter than "10". At equal lengths, text order is numeric order.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int d = x.compare(y); d != 0) return d;
      continue;
    }
    const char x = minuscule(a[i++]), y = minuscule(b[j++]);
    // Compared as unsigned bytes, so that non-ASCII bytes come after ASCII whether or not char is
    // signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  // Names equal so far, such as "a07" and "a7", are left to the plain comparison.
  return comparerNoms(a, b);
}

std::optional<Comparaison> lireOrdre(std::optional<std::string_view> ordre) {
  enum class Cle { dossier, nom, nomNaturel, modification };
  struct Terme {
    Cle cle;
    bool descendant;
  };
  std::vector<Terme> termes;
  // No order at all leaves `termes` empty and sorts by id alone; an order that is present but
  // empty is refused.
  if (ordre) {
    auto elements = elementsSepares(*ordre);
    if (!elements) return std::nullopt;
    for (auto e : *elements) {
      bool desc = false;
      if (e.ends_with(" desc")) {
        desc = true;
        // Removes the five characters of " desc", then any blanks still before them.
        e = std::string(sansBlancs(std::string_view(e).substr(0, e.size() - 5)));
      }
      static constexpr std::pair<std::string_view, Cle> kCles[] = {{"folder", Cle::dossier},
                                                                   {"name", Cle::nom},
                                                                   {"name_natural", Cle::nomNaturel},
                                                                   {"modifiedTime", Cle::modification}};
      const auto it = std::ranges::find(kCles, std::string_view(e), &std::pair<std::string_view, Cle>::first);
      if (it == std::end(kCles)) return std::nullopt;
      termes.push_back({it->second, desc});
    }
  }
  // The terms are captured by copy, as the comparison outlives this call.
  return [termes](const Entree& a, const Entree& b) {
    for (const auto& t : termes) {
      int d = 0;
      switch (t.cle) {
        case Cle::dossier:
          d = a.dossier == b.dossier ? 0 : (a.dossier ? -1 : 1);
          break;
        case Cle::nom:
          d = comparerNoms(a.nom, b.nom);
          break;
        case Cle::nomNaturel:
          d = comparerNomsNaturels(a.nom, b.nom);
          break;
        case Cle::modification:
          d = a.modifie.compare(b.modifie);
          break;
      }
      // Reverses this term alone: "folder desc,name" puts folders last but keeps names ascending.
      if (t.descendant) d = -d;
      if (d != 0) return d < 0;
    }
    // Ties are settled by ascending id, even after "desc", so entries with different ids have one
    // definite order however they were supplied.
    return a.id < b.id;
  };
}

}  // namespace ardev::demo
