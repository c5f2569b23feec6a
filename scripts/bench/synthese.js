'use strict';
// From the runs to the figures of the report: a summary per tool (median and spread over the
// repetitions), the best peer of each scenario, the machine's limits and the ideal times.

const { MiB, resumer, centile } = require('./mesures');

// The engine's chunk size in each access mode: 8 MiB with direct Google access, else the
// relay's 3 MiB pieces.
const MORCEAUX = { direct: 8 * MiB, relais: 3 * MiB };

const somme = (v) => v.reduce((s, x) => s + x, 0);
const plusGrand = (v) => (v.length ? Math.max(...v) : null);

function resumerOutil(sc, res) {
  const bons = res.runs.filter((r) => !r.erreur && !r.fautes?.length);
  const latences = bons.flatMap((r) => r.latences ?? []);
  const valeur = { debit: (r) => r.mibs, fichiers: (r) => r.fichiersParS, duree: (r) => r.duree }[sc.mesure];
  return {
    valeur: resumer(bons.map(valeur)),
    mibs: resumer(bons.map((r) => r.mibs)),
    duree: resumer(bons.map((r) => r.duree)),
    rssMax: plusGrand(bons.map((r) => r.rss)),
    cpuParGiB: resumer(bons.filter((r) => r.cpuParGiB != null).map((r) => r.cpuParGiB)),
    partiels: somme(res.runs.map((r) => r.partiels ?? 0)),
    fautes: res.runs.flatMap((r) => r.fautes ?? []),
    erreurs: res.runs.filter((r) => r.erreur).map((r) => r.erreur),
    latences: latences.length ? { p50: centile(latences, 50), p99: centile(latences, 99), n: latences.length } : null,
    listesMax: plusGrand(bons.map((r) => r.compteurs?.listesMax).filter((x) => x != null)),
  };
}

// The best of the peers by the scenario's measure (highest rate, or shortest time).
function meilleurPair(sc, outils) {
  const pairs = outils.filter((o) => o.role === 'pair' && o.resume.valeur);
  if (!pairs.length) return null;
  const mieux = sc.mesure === 'duree' ? (a, b) => a.resume.valeur.mediane <= b.resume.valeur.mediane : (a, b) => a.resume.valeur.mediane >= b.resume.valeur.mediane;
  return pairs.reduce((a, b) => (mieux(a, b) ? a : b));
}

// The limits measured in S1: one stream and eight ranges to /dev/null, dd (also flushed to the
// disk) and cp. L is the smaller of the best run of the eight ranges and the best run of dd.
function limites(s1) {
  const trouver = (outil, debut) => s1?.outils.find((o) => o.role === 'limite' && o.outil === outil && o.mode.startsWith(debut))?.resume.mibs;
  const unFlux = trouver('curl', '1 stream');
  const huit = trouver('curl', '8 ranges');
  const dd = trouver('dd', 'bs=8M into');
  const ddSync = trouver('dd', 'bs=8M conv=fsync');
  const cp = trouver('cp', '');
  const L = huit && dd ? Math.min(huit.max, dd.max) : null;
  return { unFlux, huit, dd, ddSync, cp, L };
}

// Ideal time of an inventory at `delai` ms per request: one listing, then each level in turns
// of four listings at once.
function idealInventaire(arbre, delai) {
  return (delai / 1000) * (1 + somme(arbre.niveaux.map((n) => Math.ceil(n / 4))));
}

// Ideal time of a folder copy at `delai` ms per request: the inventory, then one request per
// chunk on eight workers, plus the bytes at the limit L.
function idealCopie(arbre, delai, L, morceau) {
  const chunks = somme(arbre.fichiers.map((f) => Math.max(1, Math.ceil(f.taille / morceau))));
  const octets = somme(arbre.fichiers.map((f) => f.taille));
  return idealInventaire(arbre, delai) + Math.ceil(chunks / 8) * (delai / 1000) + (L ? octets / MiB / L : 0);
}

function synthese(executes) {
  const scenarios = executes.map(({ sc, resultats }) => {
    const outils = resultats.map((res) => ({ ...res, resume: resumerOutil(sc, res) }));
    return { ...sc, outils, meilleur: meilleurPair(sc, outils) };
  });
  const lim = limites(scenarios.find((s) => s.id === 'S1'));
  for (const s of scenarios) {
    if (s.forme === 'inventaire') s.ideal = idealInventaire(s.arbre, s.delai);
    else if (s.forme === 'arbre' && s.delai) s.ideal = idealCopie(s.arbre, s.delai, lim.L, MORCEAUX.direct);
  }
  return { scenarios, limites: lim };
}

module.exports = { synthese, idealInventaire, idealCopie, MORCEAUX };
