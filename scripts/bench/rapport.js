'use strict';
// The report of a run: Markdown for people, JSON with the raw runs and their context for tools.

const fs = require('node:fs');
const path = require('node:path');
const { MiB } = require('./mesures');
const { seChevauchent } = require('./cibles');

const f = (x, chiffres = 0) => (x == null || Number.isNaN(x) ? '–' : x.toLocaleString('en-US', { minimumFractionDigits: chiffres, maximumFractionDigits: chiffres }));
const chiffresDe = (x) => (x == null || Number.isInteger(x) ? 0 : Math.abs(x) < 10 ? 2 : Math.abs(x) < 100 ? 1 : 0);
const etendue = (r) => (r ? `${f(r.mediane, chiffresDe(r.mediane))} (${f(r.min, chiffresDe(r.mediane))}–${f(r.max, chiffresDe(r.mediane))})` : '–');
const unite = { debit: 'MiB/s', fichiers: 'files/s', duree: 's' };

function tableScenario(s, limites) {
  const u = unite[s.mesure];
  const meilleur = s.meilleur?.resume.valeur?.mediane;
  const enTete = [`Tool`, `Mode`, `${u} median (min–max)`, s.mesure === 'duree' ? '× ideal' : '× best peer'];
  if (s.mesure === 'debit') enTete.push('× L');
  enTete.push('Peak RSS MiB', 'CPU s/GiB', '.partiel', 'Check');
  const lignes = [enTete, enTete.map(() => '---')];
  for (const o of s.outils) {
    const r = o.resume;
    const v = r.valeur?.mediane;
    const ratio = s.mesure === 'duree' ? v && s.ideal && v / s.ideal : v && meilleur && v / meilleur;
    const ligne = [o.outil, o.mode, etendue(r.valeur), f(ratio, 2)];
    if (s.mesure === 'debit') ligne.push(o.role === 'limite' ? '' : f(v && limites.L && v / limites.L, 2));
    const controle = r.erreurs.length ? `${r.erreurs.length} failed` : r.fautes.length ? `${r.fautes.length} wrong` : 'ok';
    ligne.push(f(r.rssMax && r.rssMax / MiB, 0), f(r.cpuParGiB?.mediane, 2), o.role === 'ardev' ? String(r.partiels) : '', controle);
    lignes.push(ligne);
  }
  const texte = lignes.map((l) => `| ${l.join(' | ')} |`).join('\n');
  const notes = [];
  if (s.ideal) notes.push(`Ideal time: ${f(s.ideal, 3)} s.`);
  const listes = s.outils.filter((o) => o.role === 'ardev' && o.resume.listesMax != null);
  if (listes.length) notes.push(`Most listings at once on the server: ${listes.map((o) => `${f(o.resume.listesMax)} (${o.mode})`).join(', ')}.`);
  for (const o of s.outils) {
    for (const e of [...o.resume.erreurs, ...o.resume.fautes].slice(0, 3)) notes.push(`${o.outil} ${o.mode}: ${e.split('\n')[0]}`);
  }
  return `${texte}\n${notes.map((n) => `\n${n}`).join('')}`;
}

function tableSondage(scenarios) {
  const lignes = [['Scenario', 'Polling', 'p50 ms', 'p99 ms', 'Polls', 'MiB/s median (min–max)', 'Cost'], Array(7).fill('---')];
  for (const s of scenarios.filter((x) => x.outils.some((o) => o.sondage))) {
    const sans = s.outils.find((o) => o.role === 'ardev' && o.acces === 'direct' && !o.sondage)?.resume.valeur;
    for (const o of s.outils.filter((x) => x.role === 'ardev' && x.acces === 'direct')) {
      const v = o.resume.valeur;
      const lat = o.resume.latences;
      const cout = o.sondage && sans && v
        ? `${f(100 * (1 - v.mediane / sans.mediane), 1)} %${seChevauchent(v, sans) ? ' (within the spread)' : ''}`
        : '';
      lignes.push([s.id, o.sondage ? `every ${o.sondage / 1000} s` : 'none', f(lat?.p50, 2), f(lat?.p99, 2), f(lat?.n), etendue(v), cout]);
    }
  }
  return lignes.map((l) => `| ${l.join(' | ')} |`).join('\n');
}

function markdown({ contexte, parametres, synthese, cibles }) {
  const { limites } = synthese;
  const v = contexte.versions;
  const sortie = [];
  sortie.push(`# Copy engine bench, ${contexte.date}`);
  sortie.push(
    [
      `Machine: ${contexte.cpu}, ${contexte.coeurs} cores, ${f(contexte.memoire / 1024 ** 3, 1)} GiB, Linux ${contexte.noyau}.`,
      `Run: ${parametres.rapide ? 'quick (small scale)' : 'full scale'}, ${parametres.repetitions} repetition(s), ${parametres.coeurs ? `server and clients pinned to cores ${parametres.coeurs}` : 'all cores'}; tree ${contexte.commit}.`,
      `Peers: ${['rclone', 'wget2', 'aria2c', 'curl'].map((p) => v[p]).join('; ')}.`,
      `Figures are medians over the repetitions with min–max; every output was hashed against its source.`,
    ].join('\n'),
  );
  sortie.push(
    `## Limits measured in this run\n\n` +
      `One stream to /dev/null ${etendue(limites.unFlux)} MiB/s; eight ranges to /dev/null ${etendue(limites.huit)} MiB/s; ` +
      `dd bs=8M ${etendue(limites.dd)} MiB/s (with conv=fsync ${etendue(limites.ddSync)} MiB/s); cp ${etendue(limites.cp)} MiB/s.\n` +
      `L = min(best of eight ranges, best of dd) = ${f(limites.L)} MiB/s.`,
  );
  const table = [['Target', 'Measured', 'Threshold', 'Result'], Array(4).fill('---')];
  for (const c of cibles) table.push([c.cible, f(c.mesure, chiffresDe(c.mesure)), f(c.seuil, chiffresDe(c.seuil)), c.resultat]);
  sortie.push(`## Targets\n\n${table.map((l) => `| ${l.join(' | ')} |`).join('\n')}`);
  for (const s of synthese.scenarios) {
    const delai = s.delai ? `+${s.delai} ms added to every request` : 'no added delay';
    sortie.push(`## ${s.id}: ${s.titre}\n\n${s.description}; ${delai}.\n\n${tableScenario(s, limites)}`);
  }
  sortie.push(`## S6: polling "etat" during S1 and S3\n\nLatency of each "etat" poll (one kept-alive connection), pooled over the repetitions; cost against the same runs without polling.\n\n${tableSondage(synthese.scenarios)}`);
  return `${sortie.join('\n\n')}\n`;
}

// The JSON form: the context, the parameters, the targets and every run of every tool.
function jsonRapport({ contexte, parametres, synthese, cibles }) {
  return {
    contexte,
    parametres,
    limites: synthese.limites,
    cibles,
    scenarios: synthese.scenarios.map((s) => ({
      id: s.id,
      titre: s.titre,
      description: s.description,
      delaiMs: s.delai,
      mesure: s.mesure,
      ideal: s.ideal ?? null,
      meilleurPair: s.meilleur ? `${s.meilleur.outil} ${s.meilleur.mode}` : null,
      outils: s.outils.map((o) => ({ outil: o.outil, mode: o.mode, role: o.role, resume: o.resume, runs: o.runs })),
    })),
  };
}

function ecrire(dossier, donnees, svg) {
  fs.mkdirSync(dossier, { recursive: true });
  const md = markdown(donnees);
  fs.writeFileSync(path.join(dossier, 'rapport.md'), md);
  fs.writeFileSync(path.join(dossier, 'rapport.json'), `${JSON.stringify(jsonRapport(donnees), null, 2)}\n`);
  fs.writeFileSync(path.join(dossier, 'debits.svg'), svg);
  return md;
}

module.exports = { ecrire, markdown };
