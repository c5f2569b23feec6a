// The task list of the tools view: detail texts, the blocks and their open buttons, and the
// copy requests that add tasks.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { etat, tache, element, contenu, erreur, PAS_TROUVE, COUPURE } = require("./maquette.js");
const { lancerNavigateur, ouvrirPage, apres, sonder, attendre } = require("./banc.js");
const { vue } = require("./vue.js");

const MIO = 1048576;
const V = 2.5 * MIO;
const RACINE = contenu({ id: "racine", name: "DEPANNAGE" }, [
  element({ folder: true, id: "o", mimeType: "application/vnd.google-apps.folder", name: "Outils" }),
  element({ id: "f", name: "lisez-moi.txt", mimeType: "text/plain", size: 512 }),
]);

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

// The page connected, showing the root, with the tasks of `taches` (or of what `etat` returns).
async function ouvrirAvec(taches, champs = {}) {
  return ouvrirPage(navigateur, {
    preparer: (m) => {
      m.actions.etat = etat({ connecte: true, telechs: taches, ...champs });
      m.actions.liste = RACINE;
    },
  });
}

test("textes de détail : tailles, nombres de fichiers, débit et temps restant", async () => {
  const cas = [
    ["inventaire", { status: "liste", dossier: true, done: 5, size: 10, files: 3 }, "Inventaire du dossier…"],
    ["fichier en attente", { status: "liste" }, "Inventaire du dossier…"],
    ["rien de connu", { status: "encours" }, " / "],
    ["pas encore de débit", { status: "encours", done: 1536, size: MIO }, "1,5 Ko / 1,0 Mo"],
    ["91 s", { status: "encours", done: 10 * MIO, size: 10 * MIO + 91 * V, speed: V },
      "10,0 Mo / 237,5 Mo · 2,5 Mo/s · reste 2 min"],
    ["90 s", { status: "encours", done: 10 * MIO, size: 10 * MIO + 90 * V, speed: V },
      "10,0 Mo / 235,0 Mo · 2,5 Mo/s · reste 90 s"],
    ["89,4 s", { status: "encours", done: 10 * MIO, size: 10 * MIO + 89.4 * V, speed: V },
      "10,0 Mo / 233,5 Mo · 2,5 Mo/s · reste 89 s"],
    ["150 s", { status: "encours", done: 10 * MIO, size: 10 * MIO + 150 * V, speed: V },
      "10,0 Mo / 385,0 Mo · 2,5 Mo/s · reste 3 min"],
    ["1,6 s", { status: "encours", done: 10 * MIO, size: 14 * MIO, speed: V },
      "10,0 Mo / 14,0 Mo · 2,5 Mo/s · reste 2 s"],
    ["1 s", { status: "encours", done: 10 * MIO, size: 10 * MIO + V, speed: V }, "10,0 Mo / 12,5 Mo · 2,5 Mo/s"],
    ["plus rien", { status: "encours", done: 3 * MIO, size: 3 * MIO, speed: V }, "3,0 Mo / 3,0 Mo · 2,5 Mo/s"],
    ["débit arrondi", { status: "encours", done: MIO, size: 1.5 * MIO, speed: 1.96 * MIO },
      "1,0 Mo / 1,5 Mo · 2,0 Mo/s"],
    ["lent", { status: "encours", done: MIO, size: 2 * MIO, speed: 0.1 * MIO }, "1,0 Mo / 2,0 Mo · 0,1 Mo/s · reste 10 s"],
    ["dossier en cours", { status: "encours", dossier: true, done: 10 * MIO, size: 20 * MIO, files: 12, filesDone: 3, speed: MIO },
      "10,0 Mo / 20,0 Mo · 3/12 fichiers · 1,0 Mo/s · reste 10 s"],
    ["dossier fini", { status: "fini", dossier: true, done: 20 * MIO, size: 20 * MIO, files: 12, filesDone: 12, speed: 3 * MIO, lecteur: "S:" },
      "20,0 Mo / 20,0 Mo · 12/12 fichiers"],
    ["dossier vide fini", { status: "fini", dossier: true }, " /  · 0/0 fichiers"],
    ["échec avec débit", { status: "erreur", done: MIO, size: 4 * MIO, speed: MIO, error: "connexion perdue" }, "1,0 Mo / 4,0 Mo"],
    ["gros", { status: "encours", done: 1.5 * 2 ** 30, size: 5 * 2 ** 40 }, "1,5 Go / 5120,0 Go"],
  ];
  const { page, fermer } = await ouvrirAvec(cas.map(([nom, champs]) => tache({ name: nom, ...champs })));
  try {
    // Blocks come newest first.
    const details = (await vue(page)).taches.map((t) => t.detail).reverse();
    assert.equal(details.length, cas.length);
    for (const [i, [nom, , detail]] of cas.entries()) assert.equal(details[i], detail, nom);
  } finally {
    await fermer();
  }
});

test("blocs de tâche : la plus récente d'abord sous le dossier de téléchargement, nom, bouton d'ouverture, barre et erreur", async () => {
  const D = "D:\\Intervention\\DEPANNAGE";
  // In creation order.
  const taches = [
    tache({ name: "Outils", path: D + "\\Outils", dossier: true, status: "fini", files: 2, filesDone: 2, lecteur: "S:" }),
    tache({ name: "Pilotes", path: D + "\\Pilotes", dossier: true, status: "fini" }),
    tache({ name: "rapport.pdf", path: D + "\\rapport.pdf", status: "fini", done: 512, size: 512, files: 1, filesDone: 1 }),
    tache({ name: "setup.exe", path: D + "\\setup.exe", status: "erreur", files: 1, error: "erreur Google (403)" }),
    tache({ name: "Clients", path: D + "\\Clients", dossier: true, status: "erreur", files: 5, filesDone: 3,
      error: "pas de connexion Internet ou serveur injoignable" }),
    tache({ name: "Images", path: D + "\\Images", dossier: true, status: "liste" }),
    tache({ name: "gros.iso", path: D + "\\gros.iso", status: "encours", done: MIO, size: 4 * MIO, ratio: 0.25 }),
    // A ratio the reply does not give draws an empty bar.
    Object.fromEntries(Object.entries(tache({ name: "sans-ratio.bin", status: "encours" })).filter(([k]) => k !== "ratio")),
  ];
  const { page, maquette, alertes, fermer } = await ouvrirAvec(taches, { dossier: D });
  try {
    const vu = await vue(page);
    assert.deepEqual(vu.taches, [
      { nom: "sans-ratio.bin", detail: " / ", bouton: null, barre: { valeur: 0, max: 1 }, erreur: null },
      { nom: "gros.iso", detail: "1,0 Mo / 4,0 Mo", bouton: null, barre: { valeur: 0.25, max: 1 }, erreur: null },
      { nom: "🔌 Images", detail: "Inventaire du dossier…", bouton: null, barre: "occupée", erreur: null },
      { nom: "🔌 Clients", detail: " /  · 3/5 fichiers", bouton: "Ouvrir le dossier", barre: null,
        erreur: "pas de connexion Internet ou serveur injoignable" },
      { nom: "setup.exe", detail: " / ", bouton: null, barre: null, erreur: "erreur Google (403)" },
      { nom: "rapport.pdf", detail: "512 o / 512 o", bouton: "Ouvrir / lancer", barre: null, erreur: null },
      { nom: "🔌 Pilotes", detail: " /  · 0/0 fichiers", bouton: "Ouvrir le dossier", barre: null, erreur: null },
      { nom: "🔌 Outils  (S:)", detail: " /  · 2/2 fichiers", bouton: "Ouvrir S:", barre: null, erreur: null },
    ]);
    const forme = await page.evaluate(() => ({
      avant: [...document.getElementById("telechs").children].map((e) => [e.nodeName, e.className, e.className === "tache" ? "" : e.textContent]).slice(0, 2),
      boutons: [...document.querySelectorAll("#telechs button")].map((b) => b.className),
    }));
    assert.deepEqual(forme.avant, [["P", "doux", "Copiés dans " + D], ["DIV", "tache", ""]]);
    assert.deepEqual(forme.boutons, ["plein", "plein", "plein", "plein"]);

    // Each open button asks for the drive's letter or for the local copy; success shows nothing.
    for (const [bouton, chemin] of [
      ["Ouvrir S:", "S:"], ["Ouvrir / lancer", D + "\\rapport.pdf"], ["Ouvrir le dossier", D + "\\Clients"],
    ]) {
      await apres(page, "ouvrir", () => page.locator("#telechs button", { hasText: bouton }).first().click());
      assert.deepEqual(maquette.appelsDe("ouvrir").at(-1).params, { path: chemin }, bouton);
    }
    assert.deepEqual(alertes, []);
    // A failure shows in an alert box.
    for (const [reponse, message] of [[erreur("chemin refusé"), "chemin refusé"], [PAS_TROUVE, "Erreur"], [COUPURE, "Failed to fetch"]]) {
      maquette.actions.ouvrir = reponse;
      const avant = alertes.length;
      await page.locator("#telechs button", { hasText: "Ouvrir S:" }).click();
      await attendre(async () => alertes.length === avant + 1, "l'alerte de " + message);
      assert.equal(alertes.at(-1), message);
    }
  } finally {
    await fermer();
  }
});

test("fichiers ignorés d'une copie de dossier : leur texte sous le bloc, en doux, à côté d'une erreur éventuelle", async () => {
  const IGNORES = "2 fichiers ignorés : téléchargement interdit par le propriétaire (1), formulaire Google sans export (1)";
  const taches = [
    tache({ name: "Outils", dossier: true, status: "fini", files: 2, filesDone: 2, info: "1 fichier ignoré : site Google sans export" }),
    tache({ name: "Clients", dossier: true, status: "erreur", files: 5, filesDone: 3, error: "connexion perdue", info: IGNORES }),
    tache({ name: "Pilotes", dossier: true, status: "fini" }),
  ];
  const { page, fermer } = await ouvrirAvec(taches);
  try {
    const blocs = await page.evaluate(() => [...document.querySelectorAll("#telechs .tache")].map((b) => ({
      enfants: [...b.children].map((e) => e.className),
      info: b.querySelector(".info")?.textContent ?? null,
    })));
    assert.deepEqual(blocs, [
      { enfants: ["ligne"], info: null },
      { enfants: ["ligne", "erreur", "info doux"], info: IGNORES },
      { enfants: ["ligne", "info doux"], info: "1 fichier ignoré : site Google sans export" },
    ]);
  } finally {
    await fermer();
  }
});

test("la liste des tâches est redessinée à chaque sondage ; sans tâche, rien ne s'affiche", async () => {
  const une = tache({ name: "une.txt", status: "fini", files: 1, filesDone: 1 });
  const deux = tache({ name: "deux.txt", status: "encours", done: 1, size: 2, ratio: 0.5 });
  const { page, maquette, fermer } = await ouvrirAvec([]);
  try {
    for (const [taches, noms] of [
      [[], []], [[une], ["une.txt"]], [[une, deux], ["deux.txt", "une.txt"]], [[deux], ["deux.txt"]], [undefined, []], [[une], ["une.txt"]], [[], []],
    ]) {
      maquette.actions.etat = etat({ connecte: true, telechs: taches });
      await sonder(page);
      const vu = await vue(page);
      const entree = JSON.stringify(noms);
      assert.deepEqual(vu.taches.map((t) => t.nom), noms, entree);
      if (!noms.length) assert.equal(await page.evaluate(() => document.getElementById("telechs").childNodes.length), 0, entree);
    }
  } finally {
    await fermer();
  }
});

test("demandes de copie : la tâche s'affiche aussitôt par un sondage à elle ; les échecs dans une boîte d'alerte, puis le sondage", async () => {
  const { page, maquette, alertes, fermer } = await ouvrirPage(navigateur, {
    preparer: (m) => {
      m.actions.etat = () => etat({ connecte: true, telechs: m.taches });
      m.actions.liste = RACINE;
    },
  });
  try {
    await attendre(async () => (await vue(page)).lignes.length === 2, "la racine");
    // Each click, with the clock stopped: the request, then one poll that shows the new task first.
    for (const [bouton, action, params, nom] of [
      ["#liste button:has-text('Télécharger')", "telecharger",
        { id: "f", name: "lisez-moi.txt", size: "512", mime: "text/plain", rel: "lisez-moi.txt" }, "lisez-moi.txt"],
      ["#liste button:has-text('Clé USB')", "cle", { id: "o", name: "Outils", rel: "Outils" }, "🔌 Outils"],
      ["#cleTout", "cle", { id: "", name: "DEPANNAGE", rel: "" }, "🔌 DEPANNAGE"],
    ]) {
      const sondages = maquette.appelsDe("etat").length;
      await apres(page, "etat", () => page.locator(bouton).click());
      assert.deepEqual(maquette.appelsDe(action).at(-1).params, params, bouton);
      assert.equal(maquette.appelsDe("etat").length, sondages + 1, bouton);
      const vu = await vue(page);
      assert.deepEqual([vu.taches[0].nom, vu.taches[0].detail], [nom, "Inventaire du dossier…"], bouton);
    }
    assert.equal((await vue(page)).taches.length, 3);
    assert.deepEqual(alertes, []);

    for (const [action, bouton, reponse, message] of [
      ["telecharger", "#liste button:has-text('Télécharger')", erreur("session terminée"), "session terminée"],
      ["cle", "#liste button:has-text('Clé USB')", PAS_TROUVE, "Erreur"],
      ["cle", "#cleTout", COUPURE, "Failed to fetch"],
    ]) {
      maquette.actions[action] = reponse;
      const avant = alertes.length;
      const sondages = maquette.appelsDe("etat").length;
      await page.locator(bouton).click();
      await attendre(async () => alertes.length === avant + 1, "l'alerte de " + message);
      assert.equal(alertes.at(-1), message, bouton);
      // Then the poll all the same, the clock still stopped.
      await attendre(async () => maquette.appelsDe("etat").length === sondages + 1, "le sondage après " + message);
    }
  } finally {
    await fermer();
  }
});
