// The page's shared script functions: api, el and taille.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { json, erreur, PAS_TROUVE, COUPURE } = require("./maquette.js");
const { lancerNavigateur, ouvrirPage } = require("./banc.js");

let navigateur;
let ouverte;
before(async () => {
  navigateur = await lancerNavigateur();
  ouverte = await ouvrirPage(navigateur);
});
after(async () => {
  await ouverte?.fermer();
  await navigateur?.close();
});

// Runs api in the page; gives {ok: reply} or {echec: message}.
function appeler(action, params) {
  return ouverte.page.evaluate(([a, p]) => api(a, p ?? undefined).then(
    (ok) => ({ ok }), (e) => ({ echec: e.message })), [action, params ?? null]);
}

test("api : GET relatif, paramètres encodés en formulaire, cache contourné", async () => {
  const { maquette } = ouverte;
  maquette.actions.liste = json({ folder: { id: "x", name: "Outils" }, items: [] });
  assert.deepEqual(await appeler("liste", { folder: "a b&c/é+", autre: "" }),
    { ok: { folder: { id: "x", name: "Outils" }, items: [] } });
  const [avec] = maquette.appelsDe("liste");
  assert.equal(avec.url, maquette.prefixe + "api/liste?folder=a+b%26c%2F%C3%A9%2B&autre=");
  // What the browser adds for a request that may neither use nor fill its cache.
  assert.equal(avec.entetes["cache-control"], "no-cache");
  assert.equal(avec.entetes.pragma, "no-cache");

  maquette.actions.dossier = json({ ok: true });
  assert.deepEqual(await appeler("dossier"), { ok: { ok: true } });
  assert.equal(maquette.appelsDe("dossier")[0].url, maquette.prefixe + "api/dossier");
});

test("api : réponses et échecs", async () => {
  const cas = [
    [json({ etat: "deja" }), { ok: { etat: "deja" } }],
    [{ statut: 200, type: "text/plain", corps: "pas du JSON" }, { ok: {} }],
    [{ statut: 204, type: "application/json", corps: "" }, { ok: {} }],
    [erreur("chemin refusé"), { echec: "chemin refusé" }],
    [PAS_TROUVE, { echec: "Erreur" }],
    [json({ autre: "x" }, 500), { echec: "Erreur" }],
    [{ statut: 403, type: "text/plain", corps: "" }, { echec: "Erreur" }],
    [COUPURE, { echec: "Failed to fetch" }],
  ];
  for (const [reponse, attendu] of cas) {
    ouverte.maquette.actions.distance = reponse;
    assert.deepEqual(await appeler("distance"), attendu, JSON.stringify(reponse));
  }
});

test("el : écouteurs pour les attributs on…, autres attributs posés, enfants dans l'ordre", async () => {
  const vu = await ouverte.page.evaluate(() => {
    let clics = 0;
    const b = el("button", { class: "plein", title: "Copie tout", "data-id": "7", onclick: () => clics++ },
      ["Ouvrir ", el("b", {}, ["S:"]), " maintenant"]);
    document.body.append(b);
    b.click();
    b.click();
    b.remove();
    return { html: b.outerHTML, clics };
  });
  assert.deepEqual(vu, {
    html: '<button class="plein" title="Copie tout" data-id="7">Ouvrir <b>S:</b> maintenant</button>',
    clics: 2,
  });
});

test("taille : octets, puis une décimale avec virgule jusqu'aux Go", async () => {
  const cas = [
    [512, "512 o"], [1023, "1023 o"], [1024, "1,0 Ko"], [1536, "1,5 Ko"], [1587, "1,5 Ko"], [1588, "1,6 Ko"],
    [1048576, "1,0 Mo"], [1.5 * 2 ** 30, "1,5 Go"], [5 * 2 ** 40, "5120,0 Go"],
    [0, ""], [null, ""], [undefined, ""],
  ];
  const vus = await ouverte.page.evaluate((valeurs) => valeurs.map((n) => taille(n)),
    cas.map(([n]) => n));
  for (const [i, [n, attendu]] of cas.entries()) assert.equal(vus[i], attendu, `taille(${n})`);
});
