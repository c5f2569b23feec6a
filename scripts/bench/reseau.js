'use strict';
// Plain HTTP requests on loopback, with the time each one took from its start to the last byte
// of its reply.

const http = require('node:http');

// One connection kept open, as a page's polling keeps one.
const agentUnique = () => new http.Agent({ keepAlive: true, maxSockets: 1 });
const agentCommun = new http.Agent({ keepAlive: true, maxSockets: 4 });

// Resolves { statut, corps (text), ms }; rejects when no reply came within `delai` ms.
function requete(url, { methode = 'GET', json, agent = agentCommun, delai = 60000 } = {}) {
  const corps = json === undefined ? null : Buffer.from(JSON.stringify(json));
  const entetes = corps ? { 'Content-Type': 'application/json', 'Content-Length': corps.length } : {};
  return new Promise((resoudre, rejeter) => {
    const debut = process.hrtime.bigint();
    const req = http.request(url, { method: methode, agent, headers: entetes }, (rep) => {
      const morceaux = [];
      rep.on('data', (d) => morceaux.push(d));
      rep.on('end', () =>
        resoudre({
          statut: rep.statusCode,
          corps: Buffer.concat(morceaux).toString(),
          ms: Number(process.hrtime.bigint() - debut) / 1e6,
        }),
      );
      rep.on('error', rejeter);
    });
    req.setTimeout(delai, () => req.destroy(new Error(`${methode} ${url}: no reply within ${delai} ms`)));
    req.on('error', rejeter);
    req.end(corps ?? undefined);
  });
}

// The reply's JSON; fails on any status but 200.
async function json(url, options) {
  const r = await requete(url, options);
  if (r.statut !== 200) throw new Error(`${options?.methode ?? 'GET'} ${url}: status ${r.statut} ${r.corps.slice(0, 200)}`);
  return JSON.parse(r.corps);
}

module.exports = { requete, json, agentUnique };
