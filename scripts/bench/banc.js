#!/usr/bin/env node
'use strict';
// `make bench`: the copy engine against other downloaders and against the machine's limits, on
// loopback through the demo server. Writes build/bench/rapport.md, rapport.json and debits.svg.
//
//   node scripts/bench/banc.js [--rapide] [--repetitions N] [--cores N] [--scenarios S1,S4]
//                              [--construction build/linux] [--sortie build/bench]
//
// --rapide runs each scenario once at a small scale; --cores N pins the demo server, the
// toolbox and every peer to the first N cores (taskset); --scenarios keeps the scenarios whose
// id starts with one of the given texts.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const processus = require('./processus');
const donnees = require('./donnees');
const { demarrerDemo } = require('./demo');
const { scenarios, executerScenario } = require('./scenarios');
const { synthese } = require('./synthese');
const { cibles } = require('./cibles');
const rapport = require('./rapport');
const { svg } = require('./graphique');
const { versions } = require('./pairs');

const racine = path.resolve(__dirname, '..', '..');

function lireArguments(argv) {
  const p = { rapide: false, repetitions: null, coeurs: null, scenarios: null, construction: 'build/linux', sortie: 'build/bench' };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const valeur = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--rapide') p.rapide = true;
    else if (a === '--repetitions') p.repetitions = Number(valeur());
    else if (a === '--cores') p.coeurs = Number(valeur());
    else if (a === '--scenarios') p.scenarios = valeur().split(',');
    else if (a === '--construction') p.construction = valeur();
    else if (a === '--sortie') p.sortie = valeur();
    else throw new Error(`unknown argument ${a}`);
  }
  p.repetitions ??= p.rapide ? 1 : 5;
  if (!(p.repetitions >= 1)) throw new Error('--repetitions needs a positive number');
  if (p.coeurs != null && !(p.coeurs >= 1 && p.coeurs <= os.cpus().length)) throw new Error(`--cores needs 1 to ${os.cpus().length}`);
  return p;
}

function commit() {
  try {
    const git = (...args) => execFileSync('git', ['-C', racine, ...args]).toString().trim();
    return `${git('rev-parse', '--short', 'HEAD')}${git('status', '--porcelain') ? ' (with local changes)' : ''}`;
  } catch {
    return 'unknown';
  }
}

async function contexte() {
  const cpus = os.cpus();
  return {
    date: new Date().toISOString(),
    coeurs: cpus.length,
    cpu: cpus[0]?.model.trim() ?? 'unknown',
    memoire: os.totalmem(),
    noyau: `${os.release()} ${os.version()}`,
    chargeAuDebut: os.loadavg(),
    node: process.version,
    commit: commit(),
    versions: await versions(),
  };
}

function rendre(sc, outil, run, rep) {
  const mesure = run.erreur
    ? `FAILED: ${run.erreur.split('\n')[0]}`
    : `${run.mibs.toFixed(0).padStart(6)} MiB/s ${run.fichiersParS.toFixed(0).padStart(7)} files/s ${run.duree.toFixed(3).padStart(8)} s` +
      (run.fautes?.length ? `  WRONG OUTPUT: ${run.fautes[0]}` : '') +
      (run.partiels ? `  ${run.partiels} .partiel left` : '');
  process.stdout.write(`${sc.id.padEnd(11)} ${rep}  ${`${outil.outil} ${outil.mode}`.padEnd(48)} ${mesure}\n`);
}

async function principal() {
  const p = lireArguments(process.argv.slice(2));
  const construction = path.resolve(racine, p.construction);
  const sortie = path.resolve(racine, p.sortie);
  const binaire = path.join(construction, 'ardev');
  const binaireDemo = path.join(construction, 'ardev-demo');
  for (const b of [binaire, binaireDemo]) if (!fs.existsSync(b)) throw new Error(`${b} is missing: build it first (make linux)`);
  for (const outil of ['rclone', 'wget2', 'aria2c', 'curl', 'taskset', '/usr/bin/time']) {
    try {
      execFileSync('sh', ['-c', `command -v ${outil}`], { stdio: 'ignore' });
    } catch {
      throw new Error(`${outil} is missing: run scripts/installer.sh --bench`);
    }
  }

  const travail = path.join(sortie, 'travail');
  const nettoyer = () => fs.rmSync(travail, { recursive: true, force: true });
  processus.surInterruption(nettoyer);
  nettoyer();
  fs.mkdirSync(travail, { recursive: true });
  if (p.coeurs) processus.epingler(Array.from({ length: p.coeurs }, (_, i) => i).join(','));

  const dossierDonnees = path.join(sortie, p.rapide ? 'donnees-rapide' : 'donnees');
  process.stdout.write(`Data in ${path.relative(racine, dossierDonnees)} (written once, then reused)\n`);
  const plan = donnees.preparer(dossierDonnees, donnees.plan(p.rapide));
  const ctx = await contexte();

  const liste = scenarios(plan).filter((s) => !p.scenarios || p.scenarios.some((x) => s.id.startsWith(x)));
  const executes = [];
  const demo = await demarrerDemo(binaireDemo, dossierDonnees);
  try {
    for (const sc of liste) {
      process.stdout.write(`\n${sc.id}: ${sc.titre} (${sc.description})\n`);
      const resultats = await executerScenario(sc, { demo, binaire, donnees: dossierDonnees, travail, repetitions: p.repetitions, rendre });
      executes.push({ sc, resultats });
    }
  } finally {
    await demo.arreter();
    await processus.arreterTout();
    nettoyer();
  }

  const s = synthese(executes);
  const c = cibles(s);
  const parametres = { rapide: p.rapide, repetitions: p.repetitions, coeurs: p.coeurs ? `0-${p.coeurs - 1}` : null, scenarios: liste.map((x) => x.id) };
  const md = rapport.ecrire(sortie, { contexte: ctx, parametres, synthese: s, cibles: c }, svg(s));
  process.stdout.write(`\n${md}\nReport: ${['rapport.md', 'rapport.json', 'debits.svg'].map((n) => path.relative(racine, path.join(sortie, n))).join(', ')}\n`);
  const defauts = s.scenarios.flatMap((x) => x.outils).filter((o) => o.resume.fautes.length || o.resume.erreurs.length);
  if (defauts.length) {
    process.stderr.write(`bench: ${defauts.length} tool(s) failed or wrote wrong bytes (see the report)\n`);
    process.exitCode = 1;
  }
}

principal().catch(async (e) => {
  process.stderr.write(`bench: ${e.stack ?? e.message}\n`);
  await processus.arreterTout();
  process.exit(1);
});
