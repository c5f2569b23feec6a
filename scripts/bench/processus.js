'use strict';
// The processes the bench starts. Each one leads a process group of its own and is remembered
// by its PID until it has ended; `arreterTout` stops every one still running by that PID (its
// group with it), and it runs on a normal end, on a failure and on Ctrl-C alike.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const vivants = new Map(); // pid -> { fin: Promise }
let coeurs = ''; // "0,1" once the bench is pinned: every process then runs under taskset
let interrompu = false; // once interrupted, nothing new is started

function epingler(liste) {
  coeurs = liste;
}

// Starts `commande` with `args`. Resolves nothing by itself: `fin` settles with
// { code, signal, sortie, erreurs } once the process has ended (standard output and error kept
// when they are piped).
function lancer(commande, args, { env = process.env, cwd, sortieVers } = {}) {
  if (interrompu) throw new Error(`${commande}: not started, the bench is being interrupted`);
  const [programme, arguments_] = coeurs ? ['taskset', ['-c', coeurs, commande, ...args]] : [commande, args];
  const sortie = sortieVers ?? 'pipe';
  const enfant = spawn(programme, arguments_, { env, cwd, detached: true, stdio: ['ignore', sortie, 'pipe'] });
  const morceaux = { sortie: [], erreurs: [] };
  enfant.stdout?.on('data', (d) => morceaux.sortie.push(d));
  enfant.stderr.on('data', (d) => morceaux.erreurs.push(d));
  const fin = new Promise((resoudre, rejeter) => {
    enfant.on('error', (e) => {
      vivants.delete(enfant.pid);
      rejeter(new Error(`${commande}: ${e.message}`));
    });
    enfant.on('close', (code, signal) => {
      vivants.delete(enfant.pid);
      resoudre({
        code,
        signal,
        sortie: Buffer.concat(morceaux.sortie).toString(),
        erreurs: Buffer.concat(morceaux.erreurs).toString(),
      });
    });
  });
  if (enfant.pid) vivants.set(enfant.pid, { fin });
  return { pid: enfant.pid, enfant, fin };
}

function echec(commande, args, r) {
  const raison = r.signal ? `signal ${r.signal}` : `status ${r.code}`;
  const dernieres = r.erreurs.trim().split('\n').slice(-5).join('\n');
  return new Error(`${[commande, ...args].join(' ')} ended with ${raison}${dernieres ? `:\n${dernieres}` : ''}`);
}

// Runs a command to its end; fails unless it ends with status 0.
async function executer(commande, args, options) {
  const r = await lancer(commande, args, options).fin;
  if (r.code !== 0) throw echec(commande, args, r);
  return r;
}

// Runs a command to its end under GNU time and returns its wall time (seconds, measured here),
// its CPU time (user + system, children included) and its peak resident size in bytes.
async function mesurer(commande, args, options = {}) {
  const rapport = path.join(os.tmpdir(), `ardev-banc-temps-${process.pid}-${Date.now()}`);
  const debut = process.hrtime.bigint();
  try {
    await executer('/usr/bin/time', ['-f', '%U %S %M', '-o', rapport, commande, ...args], options);
    const duree = Number(process.hrtime.bigint() - debut) / 1e9;
    const [u, s, m] = fs.readFileSync(rapport, 'utf8').trim().split('\n').pop().split(/\s+/).map(Number);
    return { duree, cpu: u + s, rss: m * 1024 };
  } finally {
    fs.rmSync(rapport, { force: true });
  }
}

const attendre = (ms) => new Promise((r) => setTimeout(r, ms));

// Stops one process that the bench started: SIGTERM to its group, SIGKILL after `grace` ms.
async function arreter(pid, grace = 3000) {
  const vivant = vivants.get(pid);
  if (!vivant) return;
  signaler(pid, 'SIGTERM');
  const fini = await Promise.race([vivant.fin.then(() => true, () => true), attendre(grace).then(() => false)]);
  if (!fini) {
    signaler(pid, 'SIGKILL');
    await vivant.fin.catch(() => {});
  }
}

function signaler(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // The group has gone already.
  }
}

async function arreterTout() {
  await Promise.all([...vivants.keys()].map((pid) => arreter(pid)));
}

// On Ctrl-C or SIGTERM the bench stops what it started, then ends with the usual status;
// `nettoyer` removes its scratch folders after that.
function surInterruption(nettoyer) {
  for (const [signal, statut] of [['SIGINT', 130], ['SIGTERM', 143]]) {
    process.once(signal, () => {
      interrompu = true;
      process.stderr.write(`\nbench: ${signal}, stopping what it started\n`);
      arreterTout().finally(() => {
        nettoyer();
        process.exit(statut);
      });
    });
  }
  // Whatever ends the bench otherwise, no process outlives it.
  process.on('exit', () => {
    for (const pid of vivants.keys()) signaler(pid, 'SIGKILL');
  });
}

const tic = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

// What the kernel says of a running process: its CPU time so far (user + system, in seconds,
// every thread counted) and its peak resident size (VmHWM, in bytes).
function lireProcessus(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  // The command name may hold spaces and parentheses: the fields start after the last ")".
  const champs = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpu = (Number(champs[11]) + Number(champs[12])) / tic;
  const statut = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const hwm = /^VmHWM:\s+(\d+) kB/m.exec(statut);
  return { cpu, rss: hwm ? Number(hwm[1]) * 1024 : 0 };
}

module.exports = { epingler, lancer, executer, mesurer, arreter, arreterTout, surInterruption, lireProcessus, attendre };
