// Browsing the shared folder: the breadcrumb and its rules, the folder table, the relative
// paths sent with copy requests, and the listing's message line.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { etat, element, contenu, erreur, retenue, PAS_TROUVE, COUPURE } = require("./maquette.js");
const { lancerNavigateur, ouvrirPage, apres, attendre } = require("./banc.js");
const { vue } = require("./vue.js");

const DOSSIER_GOOGLE = "application/vnd.google-apps.folder";

// A small tree: the root (asked for with an empty id, answered with its own id), Clients &
// Co below it, Dupont below that.
const RACINE = { id: "racine", name: "DEPANNAGE" };
const CLIENTS = { id: "c1", name: "Clients & Co", parentId: "racine" };
const DUPONT = { id: "d2", name: "Dupont", parentId: "c1" };
const ARBRE = {
  "": contenu(RACINE, [
    element({ folder: true, id: "c1", mimeType: DOSSIER_GOOGLE, name: "Clients & Co" }),
    element({ id: "f0", name: "lisez-moi.txt", mimeType: "text/plain", size: 512 }),
  ]),
  c1: contenu(CLIENTS, [
    element({ folder: true, id: "d2", mimeType: DOSSIER_GOOGLE, name: "Dupont" }),
    element({ id: "f1", name: "devis été.pdf", mimeType: "application/pdf", size: 1536 }),
  ]),
  d2: contenu(DUPONT, [
    element({ folder: true, id: "e3", mimeType: DOSSIER_GOOGLE, name: "Archives" }),
    element({ id: "f2", name: "facture.pdf", mimeType: "application/pdf", size: 2048 }),
  ]),
};
// The root's own id gives the same listing as the empty id.
ARBRE.racine = ARBRE[""];
const parArbre = (p) => ARBRE[p.folder] ?? erreur("dossier inconnu");

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

// The page connected and showing the root of ARBRE.
async function ouvrirArbre() {
  const ouverte = await ouvrirPage(navigateur, {
    preparer: (m) => {
      m.actions.etat = etat({ connecte: true });
      m.actions.liste = parArbre;
    },
  });
  await attendre(async () => (await vue(ouverte.page)).chemin === "*DEPANNAGE*", "la racine affichée");
  return ouverte;
}

const cliquerLien = (page, selecteur, texte) =>
  apres(page, "liste", () => page.locator(selecteur, { hasText: texte }).first().click());

test("fil d'Ariane : un dossier ouvert s'ajoute, une entrée antérieure coupe après elle, la première recharge la racine", async () => {
  const { page, maquette, fautes, fermer } = await ouvrirArbre();
  // Each step: what is clicked, the "folder" sent, the breadcrumb shown after it.
  const etapes = [
    { lien: ["#liste a", "Clients & Co"], dossier: "c1", chemin: "[DEPANNAGE] › *Clients & Co*" },
    { lien: ["#liste a", "Dupont"], dossier: "d2", chemin: "[DEPANNAGE] › [Clients & Co] › *Dupont*" },
    { lien: ["#chemin a", "Clients & Co"], dossier: "c1", chemin: "[DEPANNAGE] › *Clients & Co*" },
    { lien: ["#liste a", "Dupont"], dossier: "d2", chemin: "[DEPANNAGE] › [Clients & Co] › *Dupont*" },
    { lien: ["#chemin a", "DEPANNAGE"], dossier: "", chemin: "*DEPANNAGE*" },
  ];
  try {
    for (const e of etapes) {
      const avant = maquette.appelsDe("liste").length;
      await cliquerLien(page, ...e.lien);
      const entree = `clic sur ${e.lien[1]}`;
      assert.deepEqual(maquette.appelsDe("liste").slice(avant).map((a) => a.requete),
        ["folder=" + e.dossier], entree);
      assert.equal((await vue(page)).chemin, e.chemin, entree);
    }
    // The empty id's reply names the root, found as the first entry: the stack is that entry alone.
    assert.deepEqual(await page.evaluate(() => pile), [{ id: "racine", nom: "DEPANNAGE" }]);
    // Clicking a link does not navigate away.
    assert.equal(page.url(), maquette.adresse);
    assert.deepEqual(fautes, []);
  } finally {
    await fermer();
  }
});

test("fil d'Ariane : recharger le dossier affiché le laisse tel quel ; la réponse d'un dossier antérieur coupe", async () => {
  const { page, fermer } = await ouvrirArbre();
  const charger = (id) => apres(page, "liste", () => page.evaluate((i) => { charger(i); }, id));
  try {
    await cliquerLien(page, "#liste a", "Clients & Co");
    await cliquerLien(page, "#liste a", "Dupont");
    const profond = [RACINE, CLIENTS, DUPONT].map(({ id, name }) => ({ id, nom: name }));
    for (let i = 0; i < 2; i++) {
      await charger("d2");
      assert.deepEqual(await page.evaluate(() => pile), profond, `rechargement ${i + 1}`);
      assert.equal((await vue(page)).chemin, "[DEPANNAGE] › [Clients & Co] › *Dupont*");
    }
    // The root asked for by its own id is found at the bottom of the stack as well.
    await charger("racine");
    assert.deepEqual(await page.evaluate(() => pile), profond.slice(0, 1));
  } finally {
    await fermer();
  }
});

test("chemins relatifs : le nom seul à la racine, les noms du fil d'Ariane en dessous", async () => {
  const { page, maquette, fermer } = await ouvrirArbre();
  // Per level: the folder reached, relCourant there, and what its two buttons send.
  const niveaux = [
    { aller: null, relCourant: "",
      cle: { id: "c1", name: "Clients & Co", rel: "Clients & Co" },
      telecharger: { id: "f0", name: "lisez-moi.txt", size: "512", mime: "text/plain", rel: "lisez-moi.txt" } },
    { aller: "Clients & Co", relCourant: "Clients & Co",
      cle: { id: "d2", name: "Dupont", rel: "Clients & Co/Dupont" },
      telecharger: { id: "f1", name: "devis été.pdf", size: "1536", mime: "application/pdf", rel: "Clients & Co/devis été.pdf" } },
    { aller: "Dupont", relCourant: "Clients & Co/Dupont",
      cle: { id: "e3", name: "Archives", rel: "Clients & Co/Dupont/Archives" },
      telecharger: { id: "f2", name: "facture.pdf", size: "2048", mime: "application/pdf", rel: "Clients & Co/Dupont/facture.pdf" } },
  ];
  try {
    for (const n of niveaux) {
      if (n.aller) await cliquerLien(page, "#liste a", n.aller);
      const entree = `dans ${n.relCourant || "la racine"}`;
      assert.equal(await page.evaluate(() => relCourant()), n.relCourant, entree);
      assert.equal(await page.evaluate(() => rel("x.txt")), n.relCourant ? n.relCourant + "/x.txt" : "x.txt", entree);
      for (const [action, bouton] of [["cle", "🔌 Clé USB"], ["telecharger", "Télécharger"]]) {
        await apres(page, action, () => page.locator("#liste button", { hasText: bouton }).click());
        const appel = maquette.appelsDe(action).at(-1);
        // Parameters in this order, form-encoded.
        assert.deepEqual(Object.entries(appel.params), Object.entries(n[action]), `${action} ${entree}`);
        assert.equal(appel.requete, new URLSearchParams(n[action]).toString(), `${action} ${entree}`);
      }
    }
  } finally {
    await fermer();
  }
});

test("le tableau : une ligne par élément dans l'ordre reçu, quatre cellules", async () => {
  const items = [
    element({ folder: true, id: "o", mimeType: DOSSIER_GOOGLE, name: "Outils", size: 4096,
      modifiedTime: "2025-03-13T23:30:00.000Z" }),
    element({ id: "z", name: "zz-dernier.iso", size: 5 * 2 ** 30, modifiedTime: "2024-07-01T08:00:00Z" }),
    element({ id: "r", name: "Rapport.docx", mimeType: "application/vnd.google-apps.document", size: 0,
      modifiedTime: "2025-01-05T12:00:00Z" }),
    element({ id: "l", name: "un_nom_tres_long_sans_aucun_espace_".repeat(6) + ".txt", size: 1023 }),
  ];
  const { page, maquette, fermer } = await ouvrirPage(navigateur, {
    preparer: (m) => {
      m.actions.etat = etat({ connecte: true });
      m.actions.liste = contenu(RACINE, items);
    },
  });
  try {
    await attendre(async () => (await vue(page)).lignes.length === 4, "les quatre lignes");
    const vu = await vue(page);
    assert.deepEqual(vu.lignes, [
      // A folder: no size whatever it says; dates in the local time of the browser.
      ["📁 Outils", "", "14/03/2025", "🔌 Clé USB"],
      ["zz-dernier.iso", "5,0 Go", "01/07/2024", "Télécharger"],
      ["Rapport.docx", "", "05/01/2025", "Télécharger"],
      [items[3].name, "1023 o", "01/03/2025", "Télécharger"],
    ]);
    assert.deepEqual([vu.msgListe, vu.classeListe], ["", "doux"]);
    const forme = await page.evaluate(() => [...document.querySelectorAll("#liste tr")].map((tr) => ({
      classes: [...tr.cells].map((td) => td.className),
      lien: tr.cells[0].querySelector("a")?.textContent ?? null,
      bouton: [tr.cells[3].querySelector("button").textContent, tr.cells[3].querySelector("button").title],
    })));
    const classes = ["nom", "taille", "date", "act"];
    assert.deepEqual(forme, [
      { classes, lien: "📁 Outils", bouton: ["🔌 Clé USB", "Copie tout le dossier puis l'ouvre dans l'Explorateur"] },
      { classes, lien: null, bouton: ["Télécharger", ""] },
      { classes, lien: null, bouton: ["Télécharger", ""] },
      { classes, lien: null, bouton: ["Télécharger", ""] },
    ]);

    // A listed size of 0 is sent as "0"; a missing type as an empty one.
    maquette.actions.liste = contenu(RACINE, [
      element({ id: "g", name: "Budget.xlsx", mimeType: "application/vnd.google-apps.spreadsheet", size: 0 }),
      { folder: false, id: "s", modifiedTime: "2025-03-01T10:00:00Z", name: "sans-type.bin", size: 7 },
    ]);
    await apres(page, "liste", () => page.evaluate(() => { charger(""); }));
    for (const [ligne, attendu] of [
      [0, { id: "g", name: "Budget.xlsx", size: "0", mime: "application/vnd.google-apps.spreadsheet", rel: "Budget.xlsx" }],
      [1, { id: "s", name: "sans-type.bin", size: "7", mime: "", rel: "sans-type.bin" }],
    ]) {
      await apres(page, "telecharger", () => page.locator("#liste tr").nth(ligne).locator("button").click());
      assert.deepEqual(maquette.appelsDe("telecharger").at(-1).params, attendu);
    }
  } finally {
    await fermer();
  }
});

test("fichiers impossibles à copier : ligne grisée, raison à la place du bouton ; les autres inchangées", async () => {
  const items = [
    element({ id: "q", name: "Questionnaire", mimeType: "application/vnd.google-apps.form",
      unavailable: "formulaire Google sans export" }),
    element({ id: "p", name: "confidentiel.pdf", md5Checksum: "0cc175b9c0f1b6a831c399e269772661",
      mimeType: "application/pdf", size: 2048, unavailable: "téléchargement interdit par le propriétaire" }),
    element({ id: "n", name: "notice.pdf", md5Checksum: "92eb5ffee6ae2fec3ad71c777531578f", mimeType: "application/pdf",
      size: 1024 }),
  ];
  const { page, maquette, fermer } = await ouvrirPage(navigateur, {
    preparer: (m) => {
      m.actions.etat = etat({ connecte: true });
      m.actions.liste = contenu(RACINE, items);
    },
  });
  try {
    await attendre(async () => (await vue(page)).lignes.length === 3, "les trois lignes");
    assert.deepEqual((await vue(page)).lignes, [
      ["Questionnaire", "", "01/03/2025", "formulaire Google sans export"],
      ["confidentiel.pdf", "2,0 Ko", "01/03/2025", "téléchargement interdit par le propriétaire"],
      ["notice.pdf", "1,0 Ko", "01/03/2025", "Télécharger"],
    ]);
    const forme = await page.evaluate(() => [...document.querySelectorAll("#liste tr")].map((tr) => ({
      classe: tr.className,
      boutons: tr.querySelectorAll("button").length,
      raison: tr.cells[3].querySelector(".raison")?.textContent ?? null,
      grise: getComputedStyle(tr.cells[0]).color === getComputedStyle(document.querySelector(".doux")).color,
    })));
    assert.deepEqual(forme, [
      { classe: "indisponible", boutons: 0, raison: "formulaire Google sans export", grise: true },
      { classe: "indisponible", boutons: 0, raison: "téléchargement interdit par le propriétaire", grise: true },
      { classe: "", boutons: 1, raison: null, grise: false },
    ]);
    // Clicking a greyed row asks for nothing.
    await page.locator("#liste tr").nth(1).click();
    await apres(page, "telecharger", () => page.locator("#liste tr").nth(2).locator("button").click());
    assert.deepEqual(maquette.appelsDe("telecharger").map((a) => a.params.id), ["n"]);
  } finally {
    await fermer();
  }
});

test("ligne de message : chargement sous l'ancien tableau, dossier vide, échecs qui gardent fil d'Ariane et tableau", async () => {
  const { page, maquette, fermer } = await ouvrirArbre();
  try {
    await cliquerLien(page, "#liste a", "Clients & Co");
    const clients = await vue(page);

    // While the reply is on its way the old folder stays, under the loading message.
    const attente = retenue();
    maquette.actions.liste = () => attente.attendue;
    await page.locator("#liste a", { hasText: "Dupont" }).click();
    await attendre(async () => (await vue(page)).msgListe === "Chargement…", "le message de chargement");
    const pendant = await vue(page);
    assert.deepEqual([pendant.chemin, pendant.lignes, pendant.classeListe], [clients.chemin, clients.lignes, "doux"]);
    await apres(page, "liste", () => attente.livrer(contenu(DUPONT, [])));
    // An empty folder.
    const vide = await vue(page);
    assert.deepEqual([vide.chemin, vide.lignes, vide.msgListe, vide.classeListe],
      ["[DEPANNAGE] › [Clients & Co] › *Dupont*", [], "Dossier vide.", "doux"]);

    maquette.actions.liste = parArbre;
    await cliquerLien(page, "#chemin a", "Clients & Co");
    const echecs = [
      [erreur("pas de connexion Internet ou serveur injoignable"), "pas de connexion Internet ou serveur injoignable"],
      [erreur("erreur serveur (502)"), "erreur serveur (502)"],
      [PAS_TROUVE, "Erreur"],
      [COUPURE, "Failed to fetch"],
      // Answers that are not a listing.
      [{ statut: 200, type: "text/html", corps: "<html></html>" }, "Erreur"],
      [{ statut: 200, type: "application/json", corps: '{"folder":{"id":"x","name":"X"}}' }, "Erreur"],
      [{ statut: 200, type: "application/json", corps: '{"items":[]}' }, "Erreur"],
    ];
    for (const [reponse, message] of echecs) {
      maquette.actions.liste = reponse;
      await cliquerLien(page, "#liste a", "Dupont");
      const vu = await vue(page);
      const entree = JSON.stringify(reponse);
      assert.deepEqual([vu.msgListe, vu.classeListe], [message, "erreur"], entree);
      assert.deepEqual([vu.chemin, vu.lignes], [clients.chemin, clients.lignes], entree);
      assert.equal((await page.evaluate(() => pile)).length, 2, entree);
    }
    // The next load clears the error.
    maquette.actions.liste = ARBRE.d2;
    await cliquerLien(page, "#liste a", "Dupont");
    const apresEchecs = await vue(page);
    assert.deepEqual([apresEchecs.msgListe, apresEchecs.classeListe, apresEchecs.lignes.length], ["", "doux", 2]);
  } finally {
    await fermer();
  }
});

test("chargements qui se chevauchent : la dernière réponse arrivée est affichée", async () => {
  const { page, maquette, fermer } = await ouvrirArbre();
  try {
    await cliquerLien(page, "#liste a", "Clients & Co");
    // Dupont is slow to come; meanwhile the technician goes back to the root, which comes first.
    const attentes = { d2: retenue(), "": retenue() };
    maquette.actions.liste = (p) => attentes[p.folder].attendue;
    await page.locator("#liste a", { hasText: "Dupont" }).click();
    await page.locator("#chemin a", { hasText: "DEPANNAGE" }).click();
    await attendre(async () => maquette.appelsDe("liste").length === 4, "les deux chargements");
    await apres(page, "liste", () => attentes[""].livrer(ARBRE[""]));
    assert.equal((await vue(page)).chemin, "*DEPANNAGE*");
    await apres(page, "liste", () => attentes.d2.livrer(ARBRE.d2));
    const vu = await vue(page);
    assert.equal(vu.chemin, "[DEPANNAGE] › *Dupont*");
    assert.deepEqual(vu.lignes.map((l) => l[0]), ["📁 Archives", "facture.pdf"]);
  } finally {
    await fermer();
  }
});
