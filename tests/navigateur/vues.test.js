// The switch between the lock screen and the tools view, driven by the polled "connecte".
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { etat, tache, element, contenu, json, retenue } = require("./maquette.js");
const { lancerNavigateur, ouvrirPage, apres, sonder, attendre } = require("./banc.js");
const { vue } = require("./vue.js");

const RACINE = json({ folder: { id: "racine", name: "DEPANNAGE" }, items: [] });
const LIEN_1 = "https://approbation.exemple.fr/a?id=1&s=x";
const LIEN_2 = "https://approbation.exemple.fr/a?id=2&s=y";

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

const vues = async (page) => {
  const { verrou, outils } = await vue(page);
  return { verrou, outils };
};
const pile = (page) => page.evaluate(() => pile);

test("l'approbation montre la vue des outils et charge la racine ; la fin de session ramène l'écran de verrouillage", async () => {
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
    assert.equal((await vue(page)).code, "11");

    // Staying connected loads nothing more.
    await sonder(page);
    assert.equal(maquette.appelsDe("liste").length, 1);

    // The technician has gone down one folder when the session ends.
    await page.evaluate(() => pile.push({ id: "sous", nom: "Outils" }));
    maquette.actions.etat = etat({ approveUrl: LIEN_2, code: "22" });
    await sonder(page);
    const vu = await vue(page);
    assert.deepEqual([vu.verrou, vu.outils, vu.code, vu.msgVerrou], [true, false, "22", "En attente de validation…"]);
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

test("un premier sondage qui dit connecté montre aussitôt la vue des outils", async () => {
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

test("une connexion perdue garde la vue des outils telle quelle ; une nouvelle recharge la racine sous l'ancien contenu", async () => {
  const racine = contenu({ id: "racine", name: "DEPANNAGE" }, [
    element({ folder: true, id: "o", mimeType: "application/vnd.google-apps.folder", name: "Outils" }),
  ]);
  const outils = contenu({ id: "o", name: "Outils", parentId: "racine" }, [element({ id: "f", name: "outil.exe", size: 2048 })]);
  const avant = [tache({ name: "avant.txt", status: "fini", files: 1, filesDone: 1 })];
  const ensuite = [...avant, tache({ name: "ensuite.txt" })];
  const { page, maquette, fermer } = await ouvrirPage(navigateur, {
    preparer: (m) => {
      m.actions.etat = etat({ connecte: true, direct: true, telechs: avant });
      m.actions.liste = (p) => (p.folder === "o" ? outils : racine);
    },
  });
  const contenuOutils = () => page.evaluate(() => document.getElementById("outils").innerHTML);
  try {
    await attendre(async () => (await vue(page)).chemin === "*DEPANNAGE*", "la racine");
    await apres(page, "liste", () => page.locator("#liste a").click());
    const montre = await vue(page);
    assert.equal(montre.chemin, "[DEPANNAGE] › *Outils*");
    const html = await contenuOutils();

    // Session over: the lock screen, and the tools view hidden as it was, not redrawn.
    maquette.actions.etat = etat({ approveUrl: LIEN_1, code: "11", telechs: ensuite });
    for (let i = 0; i < 2; i++) {
      await sonder(page);
      assert.deepEqual(await vues(page), { verrou: true, outils: false });
      assert.equal(await contenuOutils(), html);
    }
    assert.equal(maquette.appelsDe("liste").length, 2);

    // Approved again: the root is asked for; until it comes the old folder stays under the
    // loading message, while the poll already redraws the tasks and the session line.
    const liste = retenue();
    maquette.actions.liste = () => liste.attendue;
    maquette.actions.etat = etat({ connecte: true, telechs: ensuite });
    await sonder(page);
    await attendre(async () => maquette.appelsDe("liste").length === 3, "le chargement de la racine");
    assert.equal(maquette.appelsDe("liste")[2].requete, "folder=");
    assert.deepEqual(await vues(page), { verrou: false, outils: true });
    const pendant = await vue(page);
    assert.deepEqual([pendant.chemin, pendant.lignes, pendant.msgListe], [montre.chemin, montre.lignes, "Chargement…"]);
    assert.deepEqual(pendant.taches.map((t) => t.nom), ["ensuite.txt", "avant.txt"]);
    assert.match(pendant.expire, /^Accès par le serveur · /);

    await apres(page, "liste", () => liste.livrer(racine));
    const vu = await vue(page);
    assert.deepEqual([vu.chemin, vu.lignes.map((l) => l[0]), vu.msgListe], ["*DEPANNAGE*", ["📁 Outils"], ""]);
  } finally {
    await fermer();
  }
});
