// The sample shared folder of `make demo`.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/arbre.h"
#include "demo/documents.h"
#include "demo/md5.h"
#include "demo/serveur_demo.h"

namespace ardev::demo {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMio = 1 << 20;

// Deterministic, incompressible-looking contents: a pseudo-random block of 1 MiB drawn from the
// file's name, each copy of it stamped with its block number, so that a piece copied to the
// wrong offset shows.
Statut ecrireContenu(const fs::path& chemin, std::int64_t taille) {
  std::uint64_t etat = 0x9E3779B97F4A7C15ull;
  // Multiplying after each byte makes the order of the characters count. The cast keeps the bytes
  // of accented letters from being sign-extended, so the seed is the same whether char is signed
  // or not.
  for (char c : chemin.filename().string()) etat = (etat ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  std::string bloc(static_cast<std::size_t>(kMio), '\0');
  // Each turn fills eight bytes, and 1 MiB is a multiple of eight, so bloc[i + k] stays in range.
  // Shifting out the lowest byte first gives the same file whatever the machine's byte order.
  for (std::size_t i = 0; i < bloc.size(); i += 8) {
    etat += 0x9E3779B97F4A7C15ull;  // splitmix64
    std::uint64_t z = etat;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (int k = 0; k < 8; ++k) bloc[i + k] = static_cast<char>(z >> (8 * k));
  }
  std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
  // The last block is cut to what remains: 4 MiB + 123 gives four whole blocks, then the first 123
  // bytes of block 4. A size of 0 writes nothing and leaves an empty file. A failed write ends the
  // loop at once.
  for (std::int64_t fait = 0, numero = 0; f && fait < taille; fait += kMio, ++numero) {
    const std::string tampon = "bloc " + std::to_string(numero) + " ";
    // Replaces as many bytes as it writes, so the block keeps its size. Numbers only grow, so each
    // stamp covers the former one: "bloc 10 " is one byte longer than "bloc 9 ".
    bloc.replace(0, tampon.size(), tampon);
    f.write(bloc.data(), std::min(kMio, taille - fait));
  }
  // Closed before the test, because closing flushes the buffer: a disk that fills up on the last
  // bytes shows only then.
  f.close();
  if (!f) return echoue("écriture impossible : " + chemin.string());
  return {};
}

// A failed opening needs no test of its own, since the stream stays in error through the write and
// the close, and the final test reports it.
Statut ecrireTexte(const fs::path& chemin, std::string_view texte) {
  std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
  f.write(texte.data(), static_cast<std::streamsize>(texte.size()));
  f.close();
  if (!f) return echoue("écriture impossible : " + chemin.string());
  return {};
}

// A Google document of about 12 MB, past what Drive exports: one line per computer of a fleet.
std::string inventaire() {
  // A line takes 74 bytes in UTF-8, so it fits in ligne with its ending zero. About 162,000 lines
  // reach the size, which keeps the numbers within their six digits.
  std::string s = "Inventaire du parc informatique\n";
  for (int poste = 1; s.size() < 12'000'000; ++poste) {
    char ligne[96];
    std::snprintf(ligne, sizeof ligne, "Poste %06d : PC de bureau, Windows 11, 16 Go, dernier contrôle en mars\n",
                  poste);
    s += ligne;
  }
  return s;
}

// The sign of taille picks the writer: a negative one writes texte, while 0 means an empty
// generated file and leaves texte unused.
struct FichierEchantillon {
  std::string relatif;
  std::int64_t taille;  // generated contents of this size, or -1 for `texte`
  std::string texte;
};

}  // namespace

Statut ecrireEchantillon(const std::string& dossier) {
  const std::string lisezMoi =
      "Dossier de dépannage de démonstration.\n"
      "Chaque outil est un fichier généré, sans contenu utile.\n"
      "Le grand fichier des images disque montre la copie par morceaux.\n";
  // Paths are relative to the sample folder. Those named in the attributes entry at the end must
  // be spelled exactly like the entries they describe, so rename both together. Sizes such as 3 *
  // kMio / 2 multiply first, which gives a block and a half; kMio / 2 * 3 would too, but 3 / 2 *
  // kMio would lose the half.
  const std::vector<FichierEchantillon> fichiers = {
      {"Lisez-moi.txt", -1, lisezMoi},
      {"Journal vide.log", 0, ""},
      {"Antivirus/Analyse hors ligne.exe", 4 * kMio + 123, ""},
      {"Antivirus/Définitions à jour.zip", 6 * kMio + 7, ""},
      {"Pilotes/Son & Vidéo.zip", 3 * kMio / 2, ""},
      {"Pilotes/Réseau/Wi-Fi & Bluetooth.zip", 3 * kMio, ""},
      {"Pilotes/Réseau/Intel/Ethernet I219.exe", 2 * kMio + 1, ""},
      {"Pilotes/Imprimantes/Pilote universel <PCL6>.exe", 5 * kMio / 2, ""},
      {"Pilotes/Imprimantes/Anciens/Très/Profond/outil.exe", 300 * 1024, ""},
      {"Outils système/Réparer : démarrage?.bat", -1, "@echo off\r\nbootrec /fixmbr\r\n"},
      {"Outils système/Nettoyage *rapide*.cmd", -1, "@echo off\r\ncleanmgr /sagerun:1\r\n"},
      {"Outils système/Notes \"importantes\" | 2024.txt", -1, "Sauvegarder avant toute réparation.\n"},
      {"Outils système/CON.txt", -1, "Un nom que Windows réserve.\n"},
      {"Outils système/Fin de nom avec point.", -1, "Windows retire les points finaux.\n"},
      {"Outils système/ Espaces autour .txt ", -1, "Des espaces au début et à la fin.\n"},
      {"Images disque/Windows réparation 24H2.iso", 210 * kMio + 4321, ""},
      {"Documents/Procédure.pdf", -1,
       pdf("Procédure de dépannage", {"1. Demander l'accord d'Ardevin.", "2. Copier les outils.", "3. Réparer."})},
      {"Documents/Rapport d'intervention.gdoc", -1,
       "Client : Dupont & fils\nProblème : démarrage impossible\nAction : réparation du secteur d'amorçage\n"},
      {"Documents/Budget.xlsx.gsheet", -1, "Pièces : 45 €\nMain-d'œuvre : 60 €\nTotal : 105 €\n"},
      {"Documents/Présentation client.gslides", -1, "Bilan de l'intervention\nRecommandations\n"},
      {"Documents/Schéma du réseau.gdraw", -1, "Box <-> Routeur <-> Poste\n"},
      {"Documents/Questionnaire de satisfaction.gform", -1, "Êtes-vous satisfait ?\n"},
      {"Documents/Site de l'atelier.gsite", -1, "Accueil\nHoraires\n"},
      {"Documents/Plan d'accès.gmap", -1, "Atelier\nParking\n"},
      {"Documents/Inventaire du parc.gdoc", -1, inventaire()},
      {"Documents/Raccourci vers Son & Vidéo.gshortcut", -1, "Pilotes/Son & Vidéo.zip\n"},
      {"Documents/Raccourci vers Réseau.gshortcut", -1, "Pilotes/Réseau\n"},
      {"Documents/Contrat de maintenance.pdf", -1,
       pdf("Contrat de maintenance", {"Confidentiel : consultation seulement.", "Téléchargement interdit."})},
      {"Antivirus/Signatures altérées.zip", 2 * kMio + 99, ""},
      {"Outils système/Ancien nettoyage.cmd", -1, "@echo off\r\ndel /q %TEMP%\\*\r\n"},
      // What Drive keeps beside the bytes: a file in the trash, one whose owner forbids its
      // download, one whose checksum is not that of its bytes (see demo/arbre.h).
      {std::string(kFichierAttributs), -1,
       "{\n"
       "  \"Outils système/Ancien nettoyage.cmd\": {\"trashed\": true},\n"
       "  \"Documents/Contrat de maintenance.pdf\": {\"canDownload\": false},\n"
       "  \"Antivirus/Signatures altérées.zip\": {\"md5Checksum\": \"" +
           md5Hex("Signatures d'origine") +
           "\"}\n"
           "}\n"},
  };
  // Listed apart because the other folders come into being only as parents of a file.
  const std::vector<std::string> dossiersVides = {"Vide", "Pilotes/Vide aussi"};

  // Written beside its final place and renamed at the end, so that an interrupted run never
  // leaves a folder that looks complete.
  const fs::path final(dossier);
  // Appending to the name, not adding a component, makes "demo" into "demo.partiel" in the same
  // directory, so the final rename stays within one file system.
  fs::path temporaire = final;
  temporaire += ".partiel";
  std::error_code ec;
  if (fs::exists(final, ec)) return echoue("le dossier existe déjà : " + dossier);
  // Clears what an interrupted run left behind; having nothing to remove is not an error.
  fs::remove_all(temporaire, ec);
  for (const auto& v : dossiersVides) {
    // Tests ec and not the returned value, which is false when the folder already exists. That is
    // the usual case below, where several files share a parent.
    if (fs::create_directories(temporaire / v, ec); ec) return echoue("création impossible : " + ec.message());
  }
  for (const auto& f : fichiers) {
    const fs::path chemin = temporaire / f.relatif;
    if (fs::create_directories(chemin.parent_path(), ec); ec) return echoue("création impossible : " + ec.message());
    auto ecrit = f.taille < 0 ? ecrireTexte(chemin, f.texte) : ecrireContenu(chemin, f.taille);
    // An early return leaves the partial folder in place; the next run removes it before starting
    // again.
    if (!ecrit) return ecrit;
  }
  fs::rename(temporaire, final, ec);
  if (ec) return echoue("renommage impossible : " + ec.message());
  return {};
}

}  // namespace ardev::demo
