#pragma once
// Errors are values: a short French text for the user, plus an identity that survives wrapping,
// so that one particular error (the end of the session) can be recognised wherever it travels.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ardev {

class Erreur {
 public:
  explicit Erreur(std::string texte);

  // An error with its own text that still `est` the cause (and whatever the cause wraps).
  static Erreur envelopper(std::string texte, const Erreur& cause);

  const std::string& texte() const { return noeud_->texte; }

  // True when this error is `autre` itself or wraps it, at any depth. Copies of one error are
  // the same error; two errors made separately with the same text are not.
  bool est(const Erreur& autre) const;

 private:
  struct Noeud {
    std::string texte;
    std::shared_ptr<const Noeud> cause;
  };
  explicit Erreur(std::shared_ptr<const Noeud> noeud) : noeud_(std::move(noeud)) {}
  std::shared_ptr<const Noeud> noeud_;
};

// The error of a file operation as the user reads it: what was being done, on which path, then
// the system's message ("ouverture de C:\Users\x\devis.pdf.partiel : Access is denied.").
Erreur erreurFichier(std::string_view operation, std::string_view chemin, std::string_view message);

template <class T>
using Resultat = std::expected<T, Erreur>;
using Statut = std::expected<void, Erreur>;

// Shorthand for returning a failure: `return echoue("chemin refusé");`
inline std::unexpected<Erreur> echoue(std::string texte) { return std::unexpected<Erreur>(Erreur(std::move(texte))); }
inline std::unexpected<Erreur> echoue(Erreur e) { return std::unexpected<Erreur>(std::move(e)); }

}  // namespace ardev
