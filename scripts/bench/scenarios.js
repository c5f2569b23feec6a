'use strict';
// The scenarios: which tree, which delay per request, and which tools run in turn in every
// repetition (the toolbox in its modes, the peers, and in S1 the machine's limits), so that any
// drift of the machine during the run hits all of them alike.

const fs = require('node:fs');
const path = require('node:path');
const { lancerBoite } = require('./boite');
const { verifier, partiels } = require('./donnees');
const { pairsFichier, pairsArbre, pairsInventaire, limites } = require('./pairs');
const { MiB, GiB } = require('./mesures');
const { MORCEAUX } = require('./synthese');

const maintenant = () => Number(process.hrtime.bigint()) / 1e9;
const termine = (t) => t.status === 'fini' || t.status === 'erreur';

// One run of the toolbox: a fresh process per run, so that its peak memory is this run's.
// `forme`: "fichier" (the action "telecharger"), "arbre" ("cle", timed until the task ends) or
// "inventaire" ("cle" on a tree of folders only, timed until the task leaves "liste").
async function copieArdev(ctx, { acces, sondage }) {
  const { demo, arbre, forme } = ctx;
  await demo.regler({ accesDirect: acces === 'direct' });
  await demo.reinitialiser();
  const boite = await lancerBoite(ctx.binaire, demo, path.join(ctx.travail, '..', 'boite'));
  try {
    const fichier = forme === 'fichier' ? arbre.fichiers[0] : null;
    const item = await boite.trouver(fichier ? fichier.rel : arbre.racine);
    const { direct } = await boite.etat();
    if (direct !== (acces === 'direct')) throw new Error(`toolbox: direct Google access is ${direct}, expected ${acces === 'direct'}`);

    const avant = boite.lire();
    const finSonde = sondage ? boite.sonder(sondage) : null;
    const debut = maintenant();
    const tache = fichier
      ? await boite.telecharger({ id: item.id, name: item.name, size: String(item.size), mime: item.mimeType, rel: fichier.rel })
      : await boite.cle({ id: item.id, name: item.name, rel: arbre.racine });
    let duree;
    if (forme === 'inventaire') {
      await boite.attendreTache(tache.id, (t) => t.status !== 'liste', 10);
      duree = maintenant() - debut;
    } else {
      const chemins = fichier
        ? [tache.path]
        : arbre.fichiers.map((f) => path.join(tache.path, ...path.posix.relative(arbre.racine, f.rel).split('/')));
      await boite.attendreFichiers(tache.id, chemins);
    }
    const finale = await boite.attendreTache(tache.id, termine, 5);
    duree ??= maintenant() - debut;
    const apres = boite.lire();
    const latences = finSonde ? await finSonde() : undefined;
    if (finale.status !== 'fini' || finale.error) throw new Error(`toolbox: task ended "${finale.status}": ${finale.error}`);
    return {
      duree,
      cpu: apres.cpu - avant.cpu,
      rss: apres.rss,
      sortie: fichier ? path.dirname(tache.path) : tache.path,
      latences,
      compteurs: await demo.compteurs(),
    };
  } finally {
    await boite.arreter();
  }
}

function ardev(acces, sondage) {
  const morceau = `${MORCEAUX[acces] / MiB} MiB`;
  const mode = [acces === 'direct' ? `direct, ${morceau} chunks` : `relay, ${morceau} pieces`, sondage && `"etat" every ${sondage / 1000} s`]
    .filter(Boolean)
    .join(', ');
  return { outil: 'ardev', role: 'ardev', mode, acces, sondage, executer: (ctx) => copieArdev(ctx, { acces, sondage }) };
}

function description(arbre) {
  const total = arbre.fichiers.reduce((s, f) => s + f.taille, 0);
  const nombre = (n, nom) => `${n} ${nom}${n === 1 ? '' : 's'}`;
  const fichiers = `${nombre(arbre.fichiers.length, 'file')}${total ? ` (${(total / MiB).toFixed(0)} MiB)` : ''}`;
  return arbre.dossiers.length ? `${fichiers} in ${nombre(arbre.dossiers.length, 'folder')} on ${nombre(arbre.niveaux.length, 'level')}` : fichiers;
}

// The scenarios over a plan (donnees.plan). `mesure`: what the report ranks by: "debit" (MiB/s),
// "fichiers" (files/s) or "duree" (seconds of inventory).
function scenarios(plan) {
  const a = plan.arbres;
  const liste = [
    { id: 'S1', titre: 'one file, loopback', arbre: a.S1, forme: 'fichier', delai: 0, mesure: 'debit',
      outils: [...limites, ardev('direct'), ardev('relais'), ardev('direct', 1500), ardev('direct', 100), ...pairsFichier] },
    { id: 'S2', titre: 'one file, +20 ms per request', arbre: a.S1, forme: 'fichier', delai: 20, mesure: 'debit',
      outils: [ardev('direct'), ardev('relais'), ...pairsFichier] },
    { id: 'S3', titre: 'a tree of large files ("cle")', arbre: a.S3, forme: 'arbre', delai: 0, mesure: 'debit',
      outils: [ardev('direct'), ardev('direct', 1500), ardev('direct', 100), ...pairsArbre] },
    { id: 'S4', titre: 'a tree of small files ("cle")', arbre: a.S4, forme: 'arbre', delai: 0, mesure: 'fichiers',
      outils: [ardev('direct'), ...pairsArbre] },
    { id: 'S4+20ms', titre: 'a tree of small files, +20 ms per request', arbre: a.S4, forme: 'arbre', delai: 20, mesure: 'fichiers',
      outils: [ardev('direct'), ...pairsArbre] },
    { id: 'S5-large', titre: 'inventory of a wide tree, +20 ms per request', arbre: a.S5large, forme: 'inventaire', delai: 20, mesure: 'duree',
      outils: [ardev('direct'), ardev('relais'), ...pairsInventaire] },
    { id: 'S5-profond', titre: 'inventory of a deep tree, +20 ms per request', arbre: a.S5profond, forme: 'inventaire', delai: 20, mesure: 'duree',
      outils: [ardev('direct'), ardev('relais'), ...pairsInventaire] },
  ];
  return liste.map((s) => ({ ...s, description: description(s.arbre) }));
}

// Figures of one run from what the tool reported.
function chiffres(arbre, r) {
  const octets = arbre.fichiers.reduce((s, f) => s + f.taille, 0);
  return {
    duree: r.duree,
    mibs: octets / MiB / r.duree,
    fichiersParS: arbre.fichiers.length / r.duree,
    cpu: r.cpu,
    cpuParGiB: octets ? r.cpu / (octets / GiB) : null,
    rss: r.rss,
  };
}

// Runs one scenario `repetitions` times and returns, per tool, its runs in order. `rendre`
// is told of every run as it ends.
async function executerScenario(sc, { demo, binaire, donnees, travail, repetitions, rendre }) {
  await demo.regler({ delaiMs: sc.delai });
  const resultats = sc.outils.map(({ outil, mode, role, acces, sondage }) => ({ outil, mode, role, acces, sondage, runs: [] }));
  for (let rep = 1; rep <= repetitions; ++rep) {
    for (const [i, outil] of sc.outils.entries()) {
      const dossier = path.join(travail, `${sc.id}-${rep}-${i}`);
      const sortie = path.join(dossier, 'sortie');
      fs.mkdirSync(sortie, { recursive: true });
      const ctx = { demo, binaire, donnees, arbre: sc.arbre, forme: sc.forme, travail: sortie };
      let run;
      try {
        const r = await outil.executer(ctx);
        run = { rep, ...chiffres(sc.arbre, r), latences: r.latences, compteurs: r.compteurs };
        if (r.sortie) {
          const v = await verifier(r.sortie, sc.arbre.racine, sc.arbre.fichiers);
          run.fautes = v.fautes;
          run.partiels = v.partiels.length;
        }
      } catch (e) {
        run = { rep, erreur: e.message, partiels: partiels(dossier).length };
      }
      resultats[i].runs.push(run);
      rendre(sc, resultats[i], run, rep);
      fs.rmSync(dossier, { recursive: true, force: true });
    }
  }
  return resultats;
}

module.exports = { scenarios, executerScenario };
