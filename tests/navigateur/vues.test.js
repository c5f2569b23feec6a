// The switch between the lock screen and the tools view, driven by the polled "connecte".
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { etat, json, retenue } = require("./maquette.js");
const { lancerNavigateur, ouvrirPage, sonder, ecranVerrou, attendre } = require("./banc.js");

const RACINE = json({ folder: { id: "racine", name: "DEPANNAGE" }, items: [] });
const LIEN_1 = "https://approbation.exemple.fr/a?id=1&s=x";
const LIEN_2 = "https://approbation.exemple.fr/a?id=2&s=y";

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

const vues = async (page) => {
  const vu = await ecranVerrou(page);
  return { verrou: vu.verrouVisible, outils: vu.outilsVisible };
};
const pile = (page) => page.evaluate(() => pile);

test("approval shows the tools view and loads the root; the session's end brings the lock screen back", async () => {
  const { page, maquette, fermer } = await ouvrirPage(navigateur, {
    preparer: (m) => {
      m.actions.etat = etat({ approveUrl: LIEN_1, code: "11" });
      m.actions.liste = RACINE;
    },
  });
  try {
    assert.deepEqual(await vues(page), { verrou: true, outils: false });
    assert.equal(maquette.appelsDe("liste").length, 0);

    maquette.actions.etat = etat({ connecte: true, code: "99" });
    await sonder(page);
    assert.deepEqual(await vues(page), { verrou: false, outils: true });
    await attendre(async () => (await pile(page)).length === 1, "la racine dans la pile");
    assert.deepEqual(await pile(page), [{ id: "racine", nom: "DEPANNAGE" }]);
    assert.deepEqual(maquette.appelsDe("liste").map((a) => a.requete), ["folder="]);
    // The hidden lock screen is left as it was.
    assert.equal((await ecranVerrou(page)).code, "11");

    // Staying connected loads nothing more.
    await sonder(page);
    assert.equal(maquette.appelsDe("liste").length, 1);

    // The technician has gone down one folder when the session ends.
    await page.evaluate(() => pile.push({ id: "sous", nom: "Outils" }));
    maquette.actions.etat = etat({ approveUrl: LIEN_2, code: "22" });
    await sonder(page);
    const vu = await ecranVerrou(page);
    assert.deepEqual([vu.verrouVisible, vu.outilsVisible, vu.code, vu.message], [true, false, "22", "En attente de validation…"]);
    assert.equal(await page.evaluate(() => dernierLien), LIEN_2);

    // Approved again: the breadcrumb starts afresh, before the root's listing has come back.
    const liste = retenue();
    maquette.actions.liste = () => liste.attendue;
    maquette.actions.etat = etat({ connecte: true });
    await sonder(page);
    assert.deepEqual(await vues(page), { verrou: false, outils: true });
    await attendre(async () => maquette.appelsDe("liste").length === 2, "le second chargement de la racine");
    assert.deepEqual(await pile(page), []);
    liste.livrer(RACINE);
    await attendre(async () => (await pile(page)).length === 1, "la racine dans la pile");
    assert.deepEqual(await pile(page), [{ id: "racine", nom: "DEPANNAGE" }]);
  } finally {
    await fermer();
  }
});

test("a first poll that reports connected shows the tools view at once", async () => {
  const { page, maquette, fermer } = await ouvrirPage(navigateur, {
    preparer: (m) => {
      m.actions.etat = etat({ connecte: true, computer: "PC-ATELIER" });
      m.actions.liste = RACINE;
    },
  });
  try {
    assert.deepEqual(await vues(page), { verrou: false, outils: true });
    assert.equal(await page.evaluate(() => connecte), true);
    await attendre(async () => (await pile(page)).length === 1, "la racine dans la pile");
    assert.deepEqual(maquette.appelsDe("liste").map((a) => a.requete), ["folder="]);
  } finally {
    await fermer();
  }
});
