// The real thing, end to end: the Linux build of the toolbox and the demo approval server as
// two processes of a run folder, the toolbox's page in headless Chromium. Every process started
// here is known by its PID and killed when its run is over, or when this Node process exits.
//
// A run folder holds:
//   partage/       the folder the demo server serves as the shared folder DEPANNAGE
//   home/Desktop/  the toolbox's desktop: its copies go to home/Desktop/DEPANNAGE
//   tmp/           its temporary folder: drive letters are links tmp/ardev-lecteurs/S: ...
//   bin/xdg-open   the shell that opens files and letters: records each path in "ouvertures"
//   navigateur.sh  the window (BROWSER): records the page's URL in "url"
"use strict";

const { execFileSync, spawn } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { vue } = require("../navigateur/vue.js");

const RACINE = path.resolve(__dirname, "..", "..");
const BINAIRE = process.env.ARDEV_BINAIRE || path.join(RACINE, "build", "linux", "ardev");
const BINAIRE_DEMO = process.env.ARDEV_DEMO_BINAIRE || path.join(RACINE, "build", "linux", "ardev-demo");

const MIO = 1 << 20;

// Processes still running, killed at the latest when Node exits (a failed assertion, a test
// runner's timeout signal); should Node itself be killed, the system kills them (setpriv's
// parent-death signal, kept across the program's exec).
const vivants = new Set();
process.on("exit", () => {
  for (const enfant of vivants) {
    try { process.kill(enfant.pid, "SIGKILL"); } catch { /* already gone */ }
  }
});
for (const signal of ["SIGINT", "SIGTERM"]) process.once(signal, () => process.exit(128 + os.constants.signals[signal]));

// Starts a program and follows it: `fin` resolves with its exit status (128 + the signal's
// number when a signal ended it); what it wrote on its error output is kept in `erreurs`.
function lancer(programme, args, options) {
  const enfant = spawn("setpriv", ["--pdeathsig", "KILL", "--", programme, ...args],
    { ...options, stdio: ["ignore", "pipe", "pipe"] });
  vivants.add(enfant);
  const suivi = { enfant, pid: enfant.pid, erreurs: "", statut: null };
  enfant.stderr.on("data", (d) => { suivi.erreurs += d; });
  suivi.fin = new Promise((resolve) => {
    enfant.on("exit", (code, signal) => {
      vivants.delete(enfant);
      suivi.statut = signal ? 128 + os.constants.signals[signal] : code;
      resolve(suivi.statut);
    });
    enfant.on("error", (e) => {
      vivants.delete(enfant);
      suivi.erreurs += String(e);
      suivi.statut = -1;
      resolve(-1);
    });
  });
  return suivi;
}

// Ends a process by its PID, `signal` first and SIGKILL if it is still there 5 s later.
async function arreterProcessus(suivi, signal) {
  if (suivi.statut !== null) return suivi.statut;
  try { process.kill(suivi.pid, signal); } catch { /* already gone */ }
  let minuterie;
  const force = new Promise((resolve) => {
    minuterie = setTimeout(() => {
      try { process.kill(suivi.pid, "SIGKILL"); } catch { /* already gone */ }
      resolve();
    }, 5000);
  });
  await Promise.race([suivi.fin, force]);
  clearTimeout(minuterie);
  return suivi.fin;
}

// Waits, in real time, for a condition that the processes will make true; fails with the
// description after `limite` ms. The condition may be async and may throw while not yet true.
async function attendre(condition, description, limite = 20000) {
  const fin = Date.now() + limite;
  let derniere;
  for (;;) {
    try {
      if (await condition()) return;
    } catch (e) {
      derniere = e;
    }
    if (Date.now() > fin) {
      throw new Error(`toujours pas vrai après ${limite / 1000} s : ${description}` + (derniere ? ` (${derniere.message})` : ""));
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Contents of a file of the shared folder: a pseudo-random mebibyte drawn from the name, each
// copy of it stamped with its number, so that a piece written at the wrong offset shows.
function contenuDe(nom, taille) {
  const bloc = Buffer.alloc(Math.min(MIO, taille));
  let graine = crypto.createHash("sha256").update(nom).digest();
  for (let i = 0; i < bloc.length; i += graine.length) {
    graine.copy(bloc, i);
    graine = crypto.createHash("sha256").update(graine).digest();
  }
  const contenu = Buffer.alloc(taille);
  for (let debut = 0, numero = 0; debut < taille; debut += MIO, numero++) {
    bloc.copy(contenu, debut, 0, Math.min(MIO, taille - debut));
    Buffer.from(`bloc ${numero} `).copy(contenu, debut, 0, Math.min(16, taille - debut));
  }
  return contenu;
}

// The shared folder most tests browse: two levels of folders below the root, files of one and
// of several chunks, an empty folder.
const PARTAGE = {
  "Lisez-moi.txt": "Dossier de dépannage des essais.\n",
  "Outils/Diagnostic.exe": 7 * MIO + 123,
  "Outils/Réseau/Wi-Fi & Bluetooth.zip": MIO + 5,
  "Outils/Réseau/Notes.txt": "Redémarrer la box avant tout.\n",
  "Outils/Réseau/Intel/Ethernet I219.exe": 300 * 1024,
  "Vide/": null,
};

// Writes a shared folder: relative path -> text, byte count (contents of `contenuDe`), or null
// for an empty folder (path ending in "/").
function ecrirePartage(dossier, arbre) {
  for (const [relatif, valeur] of Object.entries(arbre)) {
    const chemin = path.join(dossier, relatif);
    if (valeur === null) {
      fs.mkdirSync(chemin, { recursive: true });
      continue;
    }
    fs.mkdirSync(path.dirname(chemin), { recursive: true });
    fs.writeFileSync(chemin, typeof valeur === "string" ? valeur : contenuDe(relatif, valeur));
  }
}

function empreinte(chemin) {
  return crypto.createHash("sha256").update(fs.readFileSync(chemin)).digest("hex");
}

// The demo approval server, serving `dossier`.
class ServeurDemo {
  static async demarrer(dossier, args = []) {
    const suivi = lancer(BINAIRE_DEMO, ["--dossier", dossier, "--port", "0", ...args], {});
    // The first line of its output is its base URL, written once it listens.
    const url = await new Promise((resolve, reject) => {
      let lu = "";
      suivi.enfant.stdout.on("data", (d) => {
        lu += d;
        const ligne = lu.indexOf("\n");
        if (ligne >= 0) resolve(lu.slice(0, ligne));
      });
      suivi.fin.then((statut) => reject(new Error(`ardev-demo a fini (${statut}) : ${suivi.erreurs}`)));
    });
    return new ServeurDemo(suivi, url);
  }

  constructor(suivi, url) {
    this.suivi = suivi;
    this.url = url;
    this.google = url + "/drive/v3/files";
  }

  // A control route, POST with a JSON body; resolves with the reply's JSON.
  async controle(route, corps = {}) {
    const r = await fetch(`${this.url}/demo/${route}`, { method: "POST", body: JSON.stringify(corps) });
    const valeur = await r.json();
    if (!r.ok) throw new Error(`/demo/${route} : ${r.status} ${JSON.stringify(valeur)}`);
    return valeur;
  }

  async lire(route) {
    const r = await fetch(`${this.url}/demo/${route}`);
    if (!r.ok) throw new Error(`/demo/${route} : ${r.status}`);
    return r.json();
  }

  demandes() { return this.lire("demandes"); }
  journal() { return this.lire("journal"); }

  // The request on offer, once the toolbox has made one.
  async demandeEnAttente() {
    let attente;
    await attendre(async () => {
      attente = (await this.demandes()).filter((d) => d.etat === "attente").pop();
      return attente;
    }, "une demande d'approbation en attente");
    return attente;
  }

  arreter() { return arreterProcessus(this.suivi, "SIGTERM"); }
}

// The toolbox, the Linux build, in `dossier` (the run folder), speaking to `demo`.
class Boite {
  static async demarrer(dossier, demo) {
    const boite = new Boite(dossier);
    fs.mkdirSync(boite.bureau, { recursive: true });
    fs.mkdirSync(boite.tmp, { recursive: true });
    fs.mkdirSync(path.join(dossier, "bin"), { recursive: true });
    // Both write their file whole under another name first, so that it is never read half-made.
    const ecrireScript = (chemin, corps) => fs.writeFileSync(chemin, "#!/bin/sh\n" + corps, { mode: 0o755 });
    ecrireScript(path.join(dossier, "navigateur.sh"),
      `printf '%s' "$1" > '${dossier}/url.tmp' && mv '${dossier}/url.tmp' '${dossier}/url'\n`);
    ecrireScript(path.join(dossier, "bin", "xdg-open"), `printf '%s\\n' "$1" >> '${dossier}/ouvertures'\n`);

    const env = {};
    for (const [cle, valeur] of Object.entries(process.env)) {
      if (!["HOME", "TMPDIR", "BROWSER"].includes(cle) && !cle.startsWith("ARDEV_")) env[cle] = valeur;
    }
    Object.assign(env, {
      HOME: path.join(dossier, "home"),
      TMPDIR: boite.tmp,
      BROWSER: path.join(dossier, "navigateur.sh"),
      PATH: path.join(dossier, "bin") + path.delimiter + (process.env.PATH || "/usr/bin:/bin"),
      ARDEV_API: demo.url,
      ARDEV_GOOGLE: demo.google,
    });
    boite.suivi = lancer(BINAIRE, [], { env, cwd: dossier });
    const fichierUrl = path.join(dossier, "url");
    await attendre(() => {
      if (boite.suivi.statut !== null) throw new Error(`ardev a fini (${boite.suivi.statut}) : ${boite.suivi.erreurs}`);
      return fs.existsSync(fichierUrl);
    }, "l'adresse de la fenêtre");
    boite.url = fs.readFileSync(fichierUrl, "utf8");
    return boite;
  }

  constructor(dossier) {
    this.dossier = dossier;
    this.bureau = path.join(dossier, "home", "Desktop");
    this.tmp = path.join(dossier, "tmp");
    this.telechargements = path.join(this.bureau, "DEPANNAGE");
  }

  // The link that stands for a drive letter ("S:").
  lettre(l) { return path.join(this.tmp, "ardev-lecteurs", l); }

  // The paths the toolbox asked the shell to open, in order.
  ouvertures() {
    const fichier = path.join(this.dossier, "ouvertures");
    return fs.existsSync(fichier) ? fs.readFileSync(fichier, "utf8").split("\n").filter(Boolean) : [];
  }

  // The program's state as its page sees it.
  async etat() {
    const r = await fetch(this.url + "api/etat", { cache: "no-store" });
    return r.json();
  }

  // Resolves with the exit status once the program has ended by itself.
  fin() { return this.suivi.fin; }

  arreter() { return arreterProcessus(this.suivi, "SIGKILL"); }
}

// Writes the demo server's own sample folder, that of `make demo`, into `dossier` (which must
// not exist yet).
function echantillon(dossier) {
  execFileSync(BINAIRE_DEMO, ["--echantillon", dossier], { stdio: ["ignore", "ignore", "pipe"] });
}

// One intervention: a run folder with its shared folder (a table for `ecrirePartage`, or a
// function that writes the folder at the path it is given), the demo server (`argsDemo` on its
// command line), the toolbox, and its page in a new browser context, opened as the window
// opens it (by address, from another page, so that the page may close its window). Unless
// `approuver` is false, the owner approves at once and the root folder is on show.
// Alert boxes are accepted and their texts collected in `alertes`, page errors in `fautes`.
async function commencer(navigateur, { partage = PARTAGE, argsDemo = [], approuver = true } = {}) {
  const dossier = fs.mkdtempSync(path.join(os.tmpdir(), "ardev-e2e-"));
  const run = { dossier, alertes: [], fautes: [] };
  run.fermer = async () => {
    await run.contexte?.close().catch(() => {});
    if (run.boite) await run.boite.arreter();
    if (run.demo) await run.demo.arreter();
    fs.rmSync(dossier, { recursive: true, force: true });
  };
  try {
    run.partage = path.join(dossier, "partage");
    if (typeof partage === "function") {
      partage(run.partage);
    } else {
      fs.mkdirSync(run.partage);
      ecrirePartage(run.partage, partage);
    }
    run.demo = await ServeurDemo.demarrer(run.partage, argsDemo);
    run.boite = await Boite.demarrer(dossier, run.demo);
    run.contexte = await navigateur.newContext({ viewport: { width: 980, height: 760 }, timezoneId: "Europe/Paris" });
    const ouvrante = await run.contexte.newPage();
    // Any page of the program's origin will do as the opener: this one is its plain-text 404.
    await ouvrante.goto(run.boite.url + "ouvrante");
    [run.page] = await Promise.all([
      run.contexte.waitForEvent("page"),
      ouvrante.evaluate((adresse) => { window.open(adresse); }, run.boite.url),
    ]);
    run.page.on("pageerror", (e) => run.fautes.push(e));
    run.page.on("dialog", (d) => {
      run.alertes.push(d.message());
      d.accept().catch(() => {});
    });
    await run.page.waitForLoadState();
    if (approuver) {
      await run.demo.controle("approuver", { id: (await run.demo.demandeEnAttente()).id });
      await racineAffichee(run.page);
    }
    return run;
  } catch (e) {
    await run.fermer();
    throw e;
  }
}

// Waits until the tools view shows the shared folder's root.
async function racineAffichee(page) {
  await attendre(async () => (await vue(page)).chemin === "*DEPANNAGE*", "la racine du dossier partagé");
}

// The row of the folder on show whose name cell reads `nom` ("📁 Outils" for a folder).
function ligne(page, nom) {
  return page.locator("#liste tr").filter({ has: page.locator("td.nom", { hasText: new RegExp(`^${echapper(nom)}$`) }) });
}

function echapper(texte) {
  return texte.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Opens a folder of the table and waits for its listing to be on show.
async function ouvrirDossier(page, nom) {
  const avant = (await vue(page)).chemin;
  await ligne(page, "📁 " + nom).locator("a").click();
  await attendre(async () => {
    const v = await vue(page);
    return v.chemin !== avant && v.chemin.endsWith(`*${nom}*`) && v.msgListe !== "Chargement…";
  }, `le dossier ${nom}`);
}

module.exports = {
  MIO, PARTAGE, ServeurDemo, commencer, echantillon, racineAffichee, ligne, ouvrirDossier, attendre, empreinte,
};
