// The end of an intervention for real: "Fin d'intervention" ends the program, which removes its
// drive letter and, when the box is checked, the copied files.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { lancerNavigateur } = require("../navigateur/banc.js");
const { commencer, ligne, ouvrirDossier, attendre, empreinte } = require("./intervention.js");
const { vue } = require("../navigateur/vue.js");

function estLien(chemin) {
  try {
    return fs.lstatSync(chemin).isSymbolicLink();
  } catch {
    return false;
  }
}

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

for (const nettoyer of [true, false]) {
  test(`« Fin d'intervention » case ${nettoyer ? "cochée supprime les copies" : "décochée garde les copies"}, retire la lettre et termine le programme avec le statut 0`, async () => {
    const run = await commencer(navigateur);
    const { page, boite } = run;
    const lien = boite.lettre("S:");
    try {
      await ligne(page, "Lisez-moi.txt").getByRole("button", { name: "Télécharger" }).click();
      await ouvrirDossier(page, "Outils");
      await ligne(page, "📁 Réseau").getByRole("button", { name: "🔌 Clé USB" }).click();
      await attendre(async () => (await vue(page)).taches.map((t) => t.bouton).join() === "Ouvrir S:,Ouvrir / lancer",
        "la fin des deux copies");
      const copies = [
        "Lisez-moi.txt", "Outils/Réseau/Notes.txt", "Outils/Réseau/Wi-Fi & Bluetooth.zip", "Outils/Réseau/Intel/Ethernet I219.exe",
      ];
      for (const c of copies) assert.equal(empreinte(path.join(boite.telechargements, c)), empreinte(path.join(run.partage, c)), c);
      assert.ok(estLien(lien));

      // The box is checked when the page loads.
      assert.equal(await page.locator("#nettoyer").isChecked(), true);
      if (!nettoyer) await page.locator("#nettoyer").uncheck();
      const fermee = page.waitForEvent("close");
      await page.getByRole("button", { name: "Fin d'intervention" }).click();
      await attendre(async () => (await vue(page)).fin !== null, "l'écran de fin");
      assert.equal((await vue(page)).fin, "Intervention terminéeVous pouvez fermer cette fenêtre.");
      await fermee;

      assert.equal(await boite.fin(), 0);
      assert.ok(!estLien(lien), "la lettre est retirée");
      if (nettoyer) {
        assert.ok(!fs.existsSync(boite.telechargements), "les copies sont supprimées");
      } else {
        for (const c of copies) assert.equal(empreinte(path.join(boite.telechargements, c)), empreinte(path.join(run.partage, c)), c);
      }
      assert.deepEqual([run.alertes, run.fautes], [[], []]);
    } finally {
      await run.fermer();
    }
  });
}
