'use strict';
// The bench's shared folder: its plan (the trees of every scenario, at full or small scale), the
// files written from it with deterministic contents, and the check of a copy against it.
//
// A file's bytes are the AES-128-CTR keystream of a key drawn from its relative path: fast to
// produce, the same on every machine, and unlike any other file of the plan. The plan and the
// SHA-256 of every file are kept in plan.json beside the trees, so that a later run with the
// same plan reuses them.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { MiB } = require('./mesures');

const KiB = 1024;

// A small deterministic generator (mulberry32) for the sizes.
function generateur(graine) {
  let a = graine >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const deux = (n, largeur) => String(n).padStart(largeur, '0');

// A tree of folders `branches` wide at each level (so branches[0] folders at level 1, then
// branches[1] below each of them, ...), with `parDossier` files in every folder below the root.
function arbreRegulier(racine, branches, parDossier, taille) {
  const fichiers = [];
  const dossiers = [];
  const niveaux = [];
  let courants = [racine];
  branches.forEach((largeur, i) => {
    const suivants = [];
    for (const parent of courants) {
      for (let k = 1; k <= largeur; ++k) suivants.push(`${parent}/${String.fromCharCode(97 + i)}${deux(k, 2)}`);
    }
    niveaux.push(suivants.length);
    dossiers.push(...suivants);
    courants = suivants;
  });
  for (const dossier of dossiers) {
    for (let k = 1; k <= parDossier; ++k) fichiers.push({ rel: `${dossier}/f-${deux(k, 3)}.bin`, taille: taille() });
  }
  return { racine, fichiers, dossiers, niveaux };
}

// The plan of every scenario's tree. `rapide`: the small scale of a quick run.
function plan(rapide) {
  const hasard = generateur(20240611);
  const entre = (min, max) => () => min + Math.floor(hasard() * (max - min + 1));

  const s1 = { racine: 'S1', fichiers: [{ rel: 'S1/gros.bin', taille: (rapide ? 64 : 1024) * MiB }], dossiers: [], niveaux: [] };

  const s3 = { racine: 'S3', fichiers: [], dossiers: [], niveaux: [] };
  const [dossiersS3, parDossierS3, maxS3] = rapide ? [2, 10, 4] : [10, 20, 20];
  const tailleS3 = entre(1 * MiB, maxS3 * MiB);
  for (let d = 1; d <= dossiersS3; ++d) {
    const dossier = `S3/dossier-${deux(d, 2)}`;
    s3.dossiers.push(dossier);
    for (let k = 1; k <= parDossierS3; ++k) s3.fichiers.push({ rel: `${dossier}/fichier-${deux(k, 3)}.bin`, taille: tailleS3() });
  }
  s3.niveaux.push(dossiersS3);

  const s4 = arbreRegulier('S4', rapide ? [2, 2, 3] : [4, 4, 5], rapide ? 10 : 20, entre(4 * KiB, 64 * KiB));

  const largeur = rapide ? 100 : 1000;
  const large = { racine: 'S5/large', fichiers: [], dossiers: [], niveaux: [largeur] };
  for (let d = 1; d <= largeur; ++d) large.dossiers.push(`S5/large/d${deux(d, 4)}`);

  // Eleven levels of eight folders, the first of each level holding the next level.
  const profond = { racine: 'S5/profond', fichiers: [], dossiers: [], niveaux: [] };
  let parent = 'S5/profond';
  for (let niveau = 1; niveau <= 11; ++niveau) {
    for (let k = 1; k <= 8; ++k) profond.dossiers.push(`${parent}/n${deux(niveau, 2)}-${k}`);
    profond.niveaux.push(8);
    parent = `${parent}/n${deux(niveau, 2)}-1`;
  }

  return { rapide, arbres: { S1: s1, S3: s3, S4: s4, S5large: large, S5profond: profond } };
}

function octets(rel, taille, empreinte) {
  const cle = crypto.createHash('sha256').update(`ardev-banc:${rel}`).digest().subarray(0, 16);
  const chiffre = crypto.createCipheriv('aes-128-ctr', cle, Buffer.alloc(16));
  const zeros = Buffer.alloc(8 * MiB);
  return function* () {
    for (let reste = taille; reste > 0; reste -= zeros.length) {
      const bloc = chiffre.update(reste >= zeros.length ? zeros : zeros.subarray(0, reste));
      empreinte.update(bloc);
      yield bloc;
    }
  };
}

function ecrireFichier(chemin, rel, taille) {
  const empreinte = crypto.createHash('sha256');
  fs.mkdirSync(path.dirname(chemin), { recursive: true });
  const fd = fs.openSync(chemin, 'w');
  try {
    for (const bloc of octets(rel, taille, empreinte)()) fs.writeSync(fd, bloc);
  } finally {
    fs.closeSync(fd);
  }
  return empreinte.digest('hex');
}

// Writes the plan's trees into `dossier` unless the same plan is there already, and returns
// the plan with the SHA-256 of every file ("empreinte").
function preparer(dossier, lePlan) {
  const signature = JSON.stringify(lePlan);
  const fichierPlan = path.join(dossier, 'plan.json');
  const tous = Object.values(lePlan.arbres).flatMap((a) => a.fichiers);
  try {
    const ancien = JSON.parse(fs.readFileSync(fichierPlan, 'utf8'));
    const intact = tous.every((f) => fs.statSync(path.join(dossier, f.rel), { throwIfNoEntry: false })?.size === f.taille);
    if (ancien.signature === signature && intact) return avecEmpreintes(lePlan, ancien.empreintes);
  } catch {
    // No usable earlier plan: write everything again.
  }
  fs.rmSync(dossier, { recursive: true, force: true });
  const empreintes = {};
  for (const arbre of Object.values(lePlan.arbres)) {
    for (const d of arbre.dossiers) fs.mkdirSync(path.join(dossier, d), { recursive: true });
    for (const f of arbre.fichiers) empreintes[f.rel] = ecrireFichier(path.join(dossier, f.rel), f.rel, f.taille);
  }
  fs.writeFileSync(fichierPlan, JSON.stringify({ signature, empreintes }));
  return avecEmpreintes(lePlan, empreintes);
}

function avecEmpreintes(lePlan, empreintes) {
  const arbres = {};
  for (const [nom, a] of Object.entries(lePlan.arbres)) {
    arbres[nom] = { ...a, fichiers: a.fichiers.map((f) => ({ ...f, empreinte: empreintes[f.rel] })) };
  }
  return { ...lePlan, arbres };
}

async function empreinteDe(chemin) {
  const h = crypto.createHash('sha256');
  for await (const bloc of fs.createReadStream(chemin, { highWaterMark: 4 * MiB })) h.update(bloc);
  return h.digest('hex');
}

// Every file under `dossier` whose name ends in ".partiel".
function partiels(dossier) {
  if (!fs.existsSync(dossier)) return [];
  return fs
    .readdirSync(dossier, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && e.name.endsWith('.partiel'))
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

// Checks a copy of `fichiers` (plan entries, relative to the data folder) made below `sortie`,
// where `racine` (a prefix of every entry's path) has become `sortie`: every file must be there
// with the source's bytes. Returns the list of faults (empty when the copy is exact) and the
// temporary files left below `sortie`.
async function verifier(sortie, racine, fichiers) {
  const fautes = [];
  const aFaire = [...fichiers];
  const ouvrier = async () => {
    for (let f; (f = aFaire.shift()); ) {
      const chemin = path.join(sortie, ...path.posix.relative(racine, f.rel).split('/'));
      const st = fs.statSync(chemin, { throwIfNoEntry: false });
      if (!st) fautes.push(`${f.rel}: missing`);
      else if (st.size !== f.taille) fautes.push(`${f.rel}: ${st.size} bytes instead of ${f.taille}`);
      else if ((await empreinteDe(chemin)) !== f.empreinte) fautes.push(`${f.rel}: other bytes than the source`);
    }
  };
  await Promise.all(Array.from({ length: 4 }, ouvrier));
  return { fautes, partiels: partiels(sortie) };
}

module.exports = { plan, preparer, verifier, partiels };
