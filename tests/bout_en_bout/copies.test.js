// Copies for real: a file downloaded from the page lands on the desktop with the bytes of the
// shared file, a folder copied from the page becomes a drive letter, and the open buttons hand
// the copy or the letter to the shell.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { lancerNavigateur } = require("../navigateur/banc.js");
const { commencer, ligne, ouvrirDossier, attendre, empreinte } = require("./intervention.js");
const { vue } = require("../navigateur/vue.js");

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

// Waits until the newest task has a final status and returns what the page shows of it.
async function tacheFinie(page, nom) {
  let t;
  await attendre(async () => {
    t = (await vue(page)).taches[0];
    return t && t.nom === nom && t.bouton !== null;
  }, `la fin de la copie de ${nom}`);
  return t;
}

// Every file below `dossier`, relative path -> content digest.
function arborescence(dossier) {
  const fichiers = {};
  for (const entree of fs.readdirSync(dossier, { recursive: true, withFileTypes: true })) {
    if (!entree.isFile()) continue;
    const chemin = path.join(entree.path ?? entree.parentPath, entree.name);
    fichiers[path.relative(dossier, chemin)] = empreinte(chemin);
  }
  return fichiers;
}

// Direct access reads the 7 MiB file in one 8 MiB chunk; the relay in three 3 MiB chunks,
// each gathered from pieces of 1,000,000 bytes that straddle the chunks' edges.
for (const [acces, argsDemo] of [
  ["l'accès direct à Google", []],
  ["le relais du serveur", ["--sans-acces-direct", "--morceau", "1000000"]],
]) {
  test(`un fichier téléchargé arrive sur le bureau avec les octets du fichier partagé, par ${acces}`, async () => {
    const run = await commencer(navigateur, { argsDemo });
    const { page, boite } = run;
    try {
      await ligne(page, "Lisez-moi.txt").getByRole("button", { name: "Télécharger" }).click();
      let t = await tacheFinie(page, "Lisez-moi.txt");
      assert.deepEqual(t, { nom: "Lisez-moi.txt", detail: "34 o / 34 o", bouton: "Ouvrir / lancer", barre: null, erreur: null });

      await ouvrirDossier(page, "Outils");
      await ligne(page, "Diagnostic.exe").getByRole("button", { name: "Télécharger" }).click();
      t = await tacheFinie(page, "Diagnostic.exe");
      assert.deepEqual(t, { nom: "Diagnostic.exe", detail: "7,0 Mo / 7,0 Mo", bouton: "Ouvrir / lancer", barre: null, erreur: null });
      const v = await vue(page);
      assert.deepEqual(v.taches.map((x) => x.nom), ["Diagnostic.exe", "Lisez-moi.txt"]);
      assert.equal(v.copies, "Copiés dans " + boite.telechargements);

      // The copies keep the shared folder's relative paths, and nothing half-made is left.
      assert.deepEqual(arborescence(boite.telechargements), {
        "Lisez-moi.txt": empreinte(path.join(run.partage, "Lisez-moi.txt")),
        [path.join("Outils", "Diagnostic.exe")]: empreinte(path.join(run.partage, "Outils", "Diagnostic.exe")),
      });

      // The open button hands the copy to the shell.
      await page.locator("#telechs .tache").first().getByRole("button", { name: "Ouvrir / lancer" }).click();
      const copie = path.join(boite.telechargements, "Outils", "Diagnostic.exe");
      await attendre(() => boite.ouvertures().length === 1, "l'ouverture du fichier");
      assert.deepEqual(boite.ouvertures(), [copie]);

      // Each chunk went the way the access allows.
      const routes = new Set((await run.demo.journal()).map((r) => r.route));
      const attendue = argsDemo.length ? "tb-chunk" : "drive-media";
      const autre = argsDemo.length ? "drive-media" : "tb-chunk";
      assert.ok(routes.has(attendue) && !routes.has(autre), [...routes].join(" "));
      assert.deepEqual([run.alertes, run.fautes], [[], []]);
    } finally {
      await run.fermer();
    }
  });
}

test("un dossier copié devient une lettre de lecteur que son bouton ouvre ; le dossier entier prend ensuite la lettre", async () => {
  const run = await commencer(navigateur);
  const { page, boite } = run;
  const lien = boite.lettre("S:");
  try {
    await ouvrirDossier(page, "Outils");
    await ligne(page, "📁 Réseau").getByRole("button", { name: "🔌 Clé USB" }).click();
    let t = await tacheFinie(page, "🔌 Réseau  (S:)");
    assert.deepEqual(t, { nom: "🔌 Réseau  (S:)", detail: "1,3 Mo / 1,3 Mo · 3/3 fichiers", bouton: "Ouvrir S:", barre: null, erreur: null });

    // The letter stands for the copied folder, which holds the shared folder's files.
    const reseau = path.join(boite.telechargements, "Outils", "Réseau");
    assert.equal(fs.readlinkSync(lien), reseau);
    const attendu = arborescence(path.join(run.partage, "Outils", "Réseau"));
    assert.equal(Object.keys(attendu).length, 3);
    assert.deepEqual(arborescence(lien), attendu);
    assert.deepEqual((await boite.etat()).lecteurs, ["S:"]);

    // The copy opened its letter when it was done; the button opens it again.
    await attendre(() => boite.ouvertures().length === 1, "l'ouverture de la lettre en fin de copie");
    await page.locator("#telechs .tache").first().getByRole("button", { name: "Ouvrir S:" }).click();
    await attendre(() => boite.ouvertures().length === 2, "l'ouverture de la lettre par son bouton");
    assert.deepEqual(boite.ouvertures(), [lien, lien]);

    // The whole shared folder: the letter moves to it, the files already there are kept.
    const avant = fs.statSync(path.join(reseau, "Wi-Fi & Bluetooth.zip")).mtimeMs;
    await page.locator("#cleTout").click();
    t = await tacheFinie(page, "🔌 DEPANNAGE  (S:)");
    assert.deepEqual(t, { nom: "🔌 DEPANNAGE  (S:)", detail: "8,3 Mo / 8,3 Mo · 5/5 fichiers", bouton: "Ouvrir S:", barre: null, erreur: null });
    assert.equal(fs.readlinkSync(lien), boite.telechargements);
    assert.deepEqual(arborescence(lien), arborescence(run.partage));
    assert.equal(fs.statSync(path.join(reseau, "Wi-Fi & Bluetooth.zip")).mtimeMs, avant);
    assert.deepEqual((await boite.etat()).lecteurs, ["S:"]);
    assert.deepEqual((await vue(page)).taches.map((x) => x.nom), ["🔌 DEPANNAGE  (S:)", "🔌 Réseau  (S:)"]);
    await attendre(() => boite.ouvertures().length === 3, "l'ouverture de la lettre du dossier entier");
    assert.deepEqual([run.alertes, run.fautes], [[], []]);
  } finally {
    await run.fermer();
  }
});
