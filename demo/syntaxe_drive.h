#pragma once
// The small languages of Drive's requests as the stand-in reads them: field selections
// ("fields"), search queries ("q") and sort orders ("orderBy"). Pure functions and values,
// without the server, so that each can be tried on any input.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "demo/arbre.h"

namespace ardev::demo {

// Parentheses (and, in queries, "not") nest at most this deep; a text nested deeper is refused,
// so that reading it never runs out of stack.
inline constexpr int kImbricationMax = 32;

// --- Field selections --------------------------------------------------------------------------

// A field of a resource as the stand-in knows it; an object's fields in `sous`.
struct ChampConnu {
  std::string_view nom;
  std::span<const ChampConnu> sous = {};
};

// The fields a request asks for: some by name, each whole or in part, or all of them.
class Selection {
 public:
  // Every field, at every depth.
  static const Selection& tout();

  // Whether the field `nom` is asked for, whole or in part.
  bool contient(std::string_view nom) const;
  // What is asked within the field `nom`: `tout()` when it is asked whole.
  const Selection& dans(std::string_view nom) const;

 private:
  friend class LecteurSelection;
  Selection& enfant(std::string_view nom);
  void reunir(const Selection& autre);

  bool tout_ = false;
  std::vector<std::pair<std::string, Selection>> enfants_;
};

// The selection that a "fields" text asks for, in Drive's syntax: fields separated by commas
// (blanks around them ignored), "a/b" for the field b of the object a, "a(b,c)" for several of
// them, "*" for every field of its level. Every name must be one `schema` knows, and only an
// object's fields may be selected within it. Error: the first name the schema does not know,
// or the whole text when it does not parse, as Drive names it in "Invalid field selection ...".
std::expected<Selection, std::string> lireSelection(std::string_view texte, std::span<const ChampConnu> schema);

// --- Search queries ----------------------------------------------------------------------------

// A files.list query: clauses joined by "and" and "or" ("and" binding tighter), "not" before a
// clause, parentheses. The clauses known: "'<id>' in parents", "name = '...'", "name != '...'",
// "mimeType = '...'", "mimeType != '...'", "trashed = true|false" (and "!="). A text between
// single quotes writes a quote as \' and a backslash as \\; no other escape is allowed. The
// words and, or, not, in, true and false are read in any case, field names as Drive spells them.
class Recherche {
 public:
  // The query of `q`; an empty text keeps every item. None when it does not parse or holds a
  // clause the stand-in does not know.
  static std::optional<Recherche> lire(std::string_view q);

  // Whether the item is among those the query keeps.
  bool retient(const Entree& e) const;
  // The folder that every item kept is in: the id of an "'<id>' in parents" that the whole query
  // requires (the query itself, or one of the clauses that "and" joins at its top); none
  // otherwise.
  std::optional<std::string> parentRequis() const;

  struct Noeud;

 private:
  std::shared_ptr<const Noeud> racine_;  // none: every item
};

// --- Sort orders -------------------------------------------------------------------------------

// Whether `a` comes before `b` in a listing.
using Comparaison = std::function<bool(const Entree&, const Entree&)>;

// The order of an "orderBy" text: keys "folder" (folders first), "name" (`comparerNoms`),
// "name_natural" (`comparerNomsNaturels`) and "modifiedTime", separated by commas, each
// optionally followed by " desc". Ties, and the whole order without a text, go by id, as Drive
// keeps an order of its own. None for an unknown key.
std::optional<Comparaison> lireOrdre(std::optional<std::string_view> ordre);

// Names as a person orders them: runs of ASCII digits by their value ("f2" before "f10"), the
// rest as `comparerNoms` does, ties then by bytes. Negative, zero or positive as `a` comes
// before, with or after `b`.
int comparerNomsNaturels(std::string_view a, std::string_view b);

}  // namespace ardev::demo
