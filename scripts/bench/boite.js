'use strict';
// The toolbox as the bench drives it: the Linux program started in a folder of its own (HOME,
// TMPDIR, a window that only notes its URL, a desktop for the download folder), approved by the
// demo server at once, and then spoken to through its local API as the page would.

const fs = require('node:fs');
const path = require('node:path');
const { lancer, arreter, attendre, lireProcessus } = require('./processus');
const { requete, json, agentUnique } = require('./reseau');

async function jusqua(condition, { pas = 10, delai = 30000, quoi }) {
  const limite = Date.now() + delai;
  for (;;) {
    const r = await condition();
    if (r) return r;
    if (Date.now() > limite) throw new Error(`toolbox: ${quoi} did not happen within ${delai / 1000} s`);
    await attendre(pas);
  }
}

// Starts the program in `dossier` (created) against the demo server and waits until its
// session is approved.
async function lancerBoite(binaire, demo, dossier) {
  const bin = path.join(dossier, 'bin');
  fs.mkdirSync(path.join(dossier, 'home', 'Desktop'), { recursive: true });
  fs.mkdirSync(path.join(dossier, 'tmp'), { recursive: true });
  fs.mkdirSync(bin, { recursive: true });
  // The end of a folder copy opens the copy: here that opens nothing.
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const fichierUrl = path.join(dossier, 'url');
  const navigateur = path.join(dossier, 'navigateur.sh');
  fs.writeFileSync(navigateur, `#!/bin/sh\nprintf '%s' "$1" > '${fichierUrl}.tmp' && mv '${fichierUrl}.tmp' '${fichierUrl}'\n`, {
    mode: 0o755,
  });
  const env = Object.fromEntries(
    Object.entries(process.env).filter(([k]) => !['HOME', 'TMPDIR', 'BROWSER'].includes(k) && !k.startsWith('ARDEV_')),
  );
  Object.assign(env, {
    HOME: path.join(dossier, 'home'),
    TMPDIR: path.join(dossier, 'tmp'),
    BROWSER: navigateur,
    ARDEV_API: demo.url,
    ARDEV_GOOGLE: demo.urlGoogle,
    PATH: `${bin}:${process.env.PATH}`,
  });
  const p = lancer(binaire, [], { env, sortieVers: 'ignore' });
  let fini = false;
  p.fin.finally(() => (fini = true)).catch(() => {});
  let base;
  const api = (action, params = {}, options) => json(`${base}api/${action}?${new URLSearchParams(params)}`, options);
  const etat = () => api('etat');
  try {
    base = await jusqua(
      () => {
        if (fini) throw new Error('toolbox: the program ended before opening its window');
        return fs.existsSync(fichierUrl) && fs.readFileSync(fichierUrl, 'utf8');
      },
      { quoi: 'its window' },
    );
    await jusqua(async () => (await etat()).connecte, { pas: 20, quoi: 'the approval of its session' });
  } catch (e) {
    await arreter(p.pid);
    throw e;
  }

  const tache = async (id) => (await etat()).telechs?.find((t) => t.id === id);
  return {
    pid: p.pid,
    telechargements: path.join(dossier, 'home', 'Desktop', 'DEPANNAGE'),
    api,
    etat,
    // An item of the shared folder as its folder's listing gives it, found by browsing from
    // the top as the page does.
    async trouver(rel) {
      let item = { id: '' };
      for (const nom of rel.split('/')) {
        const liste = await api('liste', { folder: item.id });
        item = liste.items.find((i) => i.name === nom);
        if (!item) throw new Error(`toolbox: no "${nom}" in the listing of "${liste.folder.name}"`);
      }
      return item;
    },
    telecharger: (params) => api('telecharger', params),
    cle: (params) => api('cle', params),
    // Waits until the task `id` satisfies `condition`, asking "etat" every `pas` ms.
    attendreTache: (id, condition, pas = 5, delai = 600000) =>
      jusqua(async () => {
        const t = await tache(id);
        return t && condition(t) && t;
      }, { pas, delai, quoi: `the awaited state of task ${id}` }),
    // Waits until every one of `chemins` exists, looking at the disk only (the program is not
    // asked anything but once every 3 s, to give up on a task that ended without them). Files
    // come roughly in order, so each look stops after a few missing ones in a row.
    async attendreFichiers(id, chemins, delai = 600000) {
      let attendus = [...chemins];
      let prochainEtat = Date.now() + 3000;
      const limite = Date.now() + delai;
      while (attendus.length) {
        const restants = [];
        let manquants = 0;
        for (const [i, c] of attendus.entries()) {
          if (manquants >= 32) {
            restants.push(...attendus.slice(i));
            break;
          }
          if (!fs.existsSync(c)) {
            restants.push(c);
            ++manquants;
          } else manquants = 0;
        }
        attendus = restants;
        if (!attendus.length) break;
        if (Date.now() > prochainEtat) {
          const t = await tache(id);
          if (!t || t.status === 'fini' || t.status === 'erreur') {
            throw new Error(`toolbox: task ended ${t?.status} (${t?.error}) with ${attendus.length} files missing`);
          }
          prochainEtat = Date.now() + 3000;
        }
        if (Date.now() > limite) throw new Error(`toolbox: ${attendus.length} files still missing after ${delai / 1000} s`);
        await attendre(2);
      }
    },
    // Polls "etat" every `periode` ms on one kept-alive connection, as the page does, until
    // the returned function is called; that function gives every poll's time in ms.
    sonder(periode) {
      const agent = agentUnique();
      const durees = [];
      let arret = false;
      const debut = Date.now();
      const boucle = (async () => {
        for (let k = 1; !arret; ++k) {
          const r = await requete(`${base}api/etat`, { agent });
          if (r.statut === 200) durees.push(r.ms);
          const prochain = debut + k * periode;
          while (!arret && Date.now() < prochain) await attendre(Math.min(20, prochain - Date.now()));
        }
      })();
      return async () => {
        arret = true;
        await boucle;
        agent.destroy();
        return durees;
      };
    },
    lire: () => lireProcessus(p.pid),
    arreter: () => arreter(p.pid),
  };
}

module.exports = { lancerBoite };
