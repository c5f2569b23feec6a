'use strict';
// The demo server as the bench uses it: the approval server and Drive stand-in for the toolbox,
// and the same files as plain static URLs for the other downloaders.

const { lancer, arreter } = require('./processus');
const { json } = require('./reseau');

// Starts `binaire` serving `dossier` on a free loopback port, every approval granted at once.
async function demarrerDemo(binaire, dossier) {
  const p = lancer(binaire, ['--dossier', dossier, '--port', '0', '--auto-approbation']);
  // Its first line of output is its base URL, written once it listens.
  const url = await new Promise((resoudre, rejeter) => {
    let lu = '';
    p.enfant.stdout.on('data', (d) => {
      lu += d;
      if (lu.includes('\n')) resoudre(lu.split('\n')[0].trim());
    });
    p.fin.then((r) => rejeter(new Error(`the demo server ended at once: ${r.erreurs.trim()}`)), rejeter);
  });
  return {
    pid: p.pid,
    url,
    urlGoogle: `${url}/drive/v3/files`,
    // The static URL of a path relative to the served folder ("/"-separated); a folder's URL
    // ends with "/" and serves its index page.
    statique: (rel, dossier = false) =>
      `${url}/statique/${rel ? rel.split('/').map(encodeURIComponent).join('/') + (dossier ? '/' : '') : ''}`,
    regler: (reglages) => json(`${url}/demo/reglages`, { methode: 'POST', json: reglages }),
    compteurs: () => json(`${url}/demo/compteurs`),
    // The journal is kept by the server; emptied between runs so that it never grows far.
    reinitialiser: () => json(`${url}/demo/reinitialiser`, { methode: 'POST', json: {} }),
    arreter: () => arreter(p.pid),
  };
}

module.exports = { demarrerDemo };
