#include "lecteurs/lecteurs.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "commun/texte.h"
#include "plateforme/chemins.h"
#include "plateforme/plateforme.h"

namespace ardev {

namespace {

// Drive letters belong to the whole logon session, so whole mapping and removal operations are
// serialised process-wide. Taken before the state lock, never inside it.
std::mutex& verrouLecteurs() {
  static std::mutex mu;
  return mu;
}

// How often the end of an intervention looks whether a mapping in progress is over.
constexpr Duree kTourAttenteMontage = std::chrono::milliseconds(50);

// A path or a `subst` line that ends with a folder named DEPANNAGE, case ignored, after either
// separator (the Linux stand-in lists its own paths).
bool dossierDepannage(std::string_view chemin) {
  constexpr std::string_view kNom = "DEPANNAGE";
  if (chemin.size() < kNom.size() + 1) return false;
  const char avant = chemin[chemin.size() - kNom.size() - 1];
  if (avant != '\\' && avant != '/') return false;
  return egauxSansCasse(chemin.substr(chemin.size() - kNom.size()), kNom);
}

// A `subst` line for a folder named DEPANNAGE ("S:\: => C:\Users\x\Desktop\DEPANNAGE"). Its
// first two characters become an argument of `subst`: a line that does not begin with a drive
// letter and its colon is not a mapping, whatever it ends with.
bool ligneDepannage(std::string_view ligne) {
  if (ligne.size() <= 2) return false;
  const char lettre = ligne[0];
  if (!((lettre >= 'A' && lettre <= 'Z') || (lettre >= 'a' && lettre <= 'z')) || ligne[1] != ':') return false;
  return dossierDepannage(ligne);
}

// The record, beside the program's other temporary data (the user's own folder on Windows),
// that the administrator's session may keep a letter that nobody removes; empty without a
// temporary folder.
std::string cheminTemoin(Plateforme& p) {
  const std::string temp = p.dossierTemp();
  return temp.empty() ? std::string() : joindre(temp, kTemoinLettreAdmin);
}

// The administrator's session may keep a mapping to `cible` past the end of this run (its twin
// may yet be approved, or was not started in time to remove it): recorded for the next start,
// when that start's cleaner could remove it there.
void noterLettreAdmin(Contexte& ctx, const std::string& cible) {
  const std::string temoin = cheminTemoin(ctx.plateforme);
  if (!temoin.empty() && dossierDepannage(cible)) (void)ctx.plateforme.creerFichier(temoin);
}

// Removes the recorded mapping in the user's session, tells Explorer, then has the twin repeat
// the removal in the administrator's, giving it `attente` at most. Returns what was removed.
montage demonterSansVerrou(Contexte& ctx, Duree attente) {
  // Take and clear in one locked step: two concurrent removals remove the mapping once.
  const montage ancien = ctx.etat.sous([](ChampsEtat& e) {
    montage copie = e.montage;
    e.montage = {};
    e.lecteurs.clear();
    return copie;
  });
  if (ancien.lettre.empty()) return ancien;
  ctx.plateforme.retirer(ancien.lettre, ancien.cible);
  ctx.plateforme.signalerExplorateur(ancien.lettre, false);
  if (ancien.admin && !ctx.plateforme.enAdmin({"--demonter", ancien.lettre, ancien.cible}, attente))
    noterLettreAdmin(ctx, ancien.cible);
  return ancien;
}

// The mappings to a folder named DEPANNAGE that `subst` lists in this process's session,
// removed.
void retirerDepannage(Contexte& ctx) {
  // By its full path: a "subst.exe" beside the executable would be found first otherwise.
  const std::string systeme = ctx.plateforme.dossierSysteme();
  if (systeme.empty()) return;
  const std::string subst = joindre(systeme, "subst.exe");
  auto sortie = ctx.plateforme.executer(subst, {});
  if (!sortie || sortie->statut != 0) return;
  for (const auto& lettre : lettresDepannage(sortie->sortie)) (void)ctx.plateforme.executer(subst, {lettre, "/D"});
}

}  // namespace

bool modeCommande(Contexte& ctx) {
  const std::vector<std::string> args = ctx.plateforme.arguments();
  if (!args.empty() && args[0] == "--nettoyer") {
    retirerDepannage(ctx);
    return true;
  }
  if (args.size() < 2) return false;
  if (args[0] == "--monter") {
    if (args.size() >= 3) (void)ctx.plateforme.definir(args[1], args[2]);
    return true;
  }
  if (args[0] == "--demonter") {
    if (args.size() >= 3) ctx.plateforme.retirer(args[1], args[2]);
    return true;
  }
  return false;
}

Resultat<std::string> monterLecteur(Contexte& ctx, const std::string& cible) {
  std::lock_guard serie(verrouLecteurs());
  const auto [dejaMonte, existe] = ctx.etat.sous([&](ChampsEtat& e) {
    const bool meme = !e.montage.lettre.empty() && e.montage.cible == cible;
    return std::pair{meme ? e.montage.lettre : std::string(), !e.montage.lettre.empty()};
  });
  if (!dejaMonte.empty()) return dejaMonte;
  if (existe) demonterSansVerrou(ctx, kAttenteJumeau);

  // Read once, after the removal, so that the letter just freed can be chosen again.
  const std::uint32_t occupes = ctx.plateforme.lecteursLogiques();
  const auto libre = std::find_if(kLettresCandidates.begin(), kLettresCandidates.end(),
                                  [&](char l) { return (occupes & (1u << (l - 'A'))) == 0; });
  if (libre == kLettresCandidates.end()) return echoue("aucune lettre de lecteur libre (1168)");
  const std::string lettre = std::string(1, *libre) + ":";

  if (auto d = ctx.plateforme.definir(lettre, cible); !d) return echoue(d.error());
  // Recorded before the twin is asked: the end of the intervention, which does not wait for its
  // consent prompt, finds the letter to remove.
  ctx.etat.sous([&](ChampsEtat& e) {
    e.montage = {lettre, cible, false};
    e.lecteurs = {lettre};
  });
  ctx.plateforme.signalerExplorateur(lettre, true);
  const bool admin = ctx.plateforme.enAdmin({"--monter", lettre, cible}, kAttenteJumeau);
  const bool toujours = ctx.etat.sous([&](ChampsEtat& e) {
    const bool meme = e.montage.lettre == lettre && e.montage.cible == cible;
    if (meme) e.montage.admin = admin;
    return meme;
  });
  // The end of the intervention removed the letter while the prompt was open, without the twin's
  // part, which only now exists.
  if (admin && !toujours && !ctx.plateforme.enAdmin({"--demonter", lettre, cible}, kAttenteJumeauFin))
    noterLettreAdmin(ctx, cible);
  return lettre;
}

void demonterTout(Contexte& ctx) {
  // A mapping in progress holds the lock while its twin's consent prompt waits for an answer:
  // it is given a moment, then what it recorded is removed without it.
  std::unique_lock serie(verrouLecteurs(), std::try_to_lock);
  const Instant debut = ctx.plateforme.maintenant();
  while (!serie.owns_lock() && ecoule(debut, ctx.plateforme.maintenant()) < kAttenteMontageFin) {
    ctx.plateforme.dormir(kTourAttenteMontage);
    (void)serie.try_lock();
  }
  const montage ancien = demonterSansVerrou(ctx, kAttenteJumeauFin);
  // Still in progress, the mapping recorded its letter and waits on its twin, which may be
  // approved once this process has ended: a letter then in the administrator's session only.
  if (!serie.owns_lock() && !ancien.lettre.empty() && !ancien.admin) noterLettreAdmin(ctx, ancien.cible);
}

void nettoyerAncienSubst(Contexte& ctx) {
  retirerDepannage(ctx);
  // The twin repeats it in the administrator's session only when an earlier run recorded that a
  // letter may be left there, so that a start never asks for elevation for nothing; the record
  // goes first, so that one start only asks.
  const std::string temoin = cheminTemoin(ctx.plateforme);
  if (!temoin.empty() && ctx.plateforme.estFichier(temoin) && ctx.plateforme.supprimerFichier(temoin))
    (void)ctx.plateforme.enAdmin({"--nettoyer"}, kAttenteJumeau);
}

std::vector<std::string> lettresDepannage(std::string_view sortie) {
  std::vector<std::string> lettres;
  while (!sortie.empty()) {
    const auto fin = sortie.find('\n');
    const std::string_view ligne = sansBlancs(sortie.substr(0, fin));
    sortie = fin == std::string_view::npos ? std::string_view() : sortie.substr(fin + 1);
    if (ligneDepannage(ligne)) lettres.emplace_back(ligne.substr(0, 2));
  }
  return lettres;
}

}  // namespace ardev
