/*
 * Checks how arguments are quoted and joined into a Windows command line. The expected text is
 * pinned, then the line is split again by `decouper`, a small separate model of the Windows
 * splitting rules, and must give back the arguments it came from. This catches a quoting that
 * looks right but would be read differently.
 */
#include "plateforme/ligne_commande.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardev {
namespace {

// Splits a command line (after the program's name) as CommandLineToArgvW does: white space
// separates arguments outside quotes; 2n backslashes before a quote give n and the quote opens
// or closes; 2n+1 backslashes before a quote give n and a literal quote; other backslashes are
// literal.
std::vector<std::string> decouper(std::string_view ligne) {
  std::vector<std::string> args;
  std::string courant;
  bool dansArgument = false;
  bool entreGuillemets = false;
  for (std::size_t i = 0; i < ligne.size();) {
    const char c = ligne[i];
    if ((c == ' ' || c == '\t') && !entreGuillemets) {
      // Tests the flag rather than the text, so that `""` counts as an empty argument.
      if (dansArgument) args.push_back(std::exchange(courant, {}));
      dansArgument = false;
      ++i;
      continue;
    }
    dansArgument = true;
    if (c == '\\') {
      std::size_t n = 0;
      while (i < ligne.size() && ligne[i] == '\\') ++n, ++i;
      if (i < ligne.size() && ligne[i] == '"') {
        courant.append(n / 2, '\\');
        // With an even count `i` stays on the quote, and the next round takes it as opening or
        // closing. In `a\\\"b`, three backslashes give one backslash and a literal quote.
        if (n % 2 == 1) {
          courant += '"';
          ++i;
        }
      } else {
        courant.append(n, '\\');
      }
      continue;
    }
    if (c == '"')
      entreGuillemets = !entreGuillemets;
    else
      courant += c;
    ++i;
  }
  if (dansArgument) args.push_back(courant);
  return args;
}

// Surrounding quotes come only with an empty argument or one holding blanks. `C:\fin\` therefore
// stays as it is, while `C:\Mes documents\` has its last backslash doubled, or it would escape the
// closing quote.
TEST(LigneCommande, CiteChaqueArgumentParLaRegleWindows) {
  const struct {
    std::string argument;
    std::string attendu;
  } cas[] = {
      {"", R"("")"},
      {"abc", "abc"},
      {R"(C:\dossier\fichier.txt)", R"(C:\dossier\fichier.txt)"},
      {R"(C:\fin\)", R"(C:\fin\)"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(")", R"(\")"},
      {R"(dit "oui")", R"("dit \"oui\"")"},
      {R"(C:\Mes documents\)", R"("C:\Mes documents\\")"},
      {R"(C:\Mes documents\\)", R"("C:\Mes documents\\\\")"},
      {R"(a\\b c)", R"("a\\b c")"},
      {"été à Noël", R"("été à Noël")"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(citerArgument(c.argument), c.attendu) << "argument: [" << c.argument << "]";
    EXPECT_EQ(decouper(citerArgument(c.argument)), std::vector<std::string>{c.argument})
        << "argument: [" << c.argument << "]";
  }
}

TEST(LigneCommande, JointLesArgumentsQueLeDecoupageRedonne) {
  EXPECT_EQ(joindreArguments({}), "");
  EXPECT_EQ(joindreArguments({"--monter", "S:", R"(C:\Users\Jean Dupont\Bureau\DEPANNAGE)"}),
            R"(--monter S: "C:\Users\Jean Dupont\Bureau\DEPANNAGE")");
  EXPECT_EQ(joindreArguments({"", "x", ""}), R"("" x "")");

  // Arguments ending in backslashes stand before others, because a wrong count there would merge
  // neighbours.
  const std::vector<std::vector<std::string>> listes = {
      {"--app=http://127.0.0.1:5000/abc/", R"(--user-data-dir=C:\Temp dir\ardev-exe-edge)", "--no-first-run"},
      {R"(\\serveur\partage\)", R"(fin\\)", R"(" début)", "\t", " ", R"(\")", R"(\\")"},
  };
  for (const auto& args : listes) {
    const std::string ligne = joindreArguments(args);
    EXPECT_EQ(decouper(ligne), args) << "line: [" << ligne << "]";
  }
}

}  // namespace
}  // namespace ardev
