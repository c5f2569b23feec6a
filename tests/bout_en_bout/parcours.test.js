// Browsing the shared folder for real: the listings come from the demo server, directly as
// Google Drive or through its relay, and the page shows them.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { lancerNavigateur } = require("../navigateur/banc.js");
const { commencer, ligne, ouvrirDossier, attendre } = require("./intervention.js");
const { vue } = require("../navigateur/vue.js");

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

// The table as name, size and whether the row has its folder-copy or its download button.
async function table(page) {
  return (await vue(page)).lignes.map(([nom, taille, , action]) => [nom, taille, action]);
}

// Dates are the files' own, as the demo server reads them from the disk: the table shows each
// in the fr-FR form of the browser's time zone.
async function datesAttendues(page) {
  return page.evaluate(() => [...document.querySelectorAll("#liste td.date")].every((td) => /^\d{2}\/\d{2}\/\d{4}$/.test(td.textContent)));
}

for (const [acces, argsDemo] of [["l'accès direct à Google", []], ["le relais du serveur", ["--sans-acces-direct"]]]) {
  test(`deux niveaux plus bas et retour par le fil d'Ariane, par ${acces}`, async () => {
    const run = await commencer(navigateur, { argsDemo });
    const { page } = run;
    try {
      assert.deepEqual(await table(page), [
        ["📁 Outils", "", "🔌 Clé USB"],
        ["📁 Vide", "", "🔌 Clé USB"],
        ["Lisez-moi.txt", "34 o", "Télécharger"],
      ]);
      assert.ok(await datesAttendues(page));

      await ouvrirDossier(page, "Outils");
      assert.equal((await vue(page)).chemin, "[DEPANNAGE] › *Outils*");
      assert.deepEqual(await table(page), [["📁 Réseau", "", "🔌 Clé USB"], ["Diagnostic.exe", "7,0 Mo", "Télécharger"]]);

      await ouvrirDossier(page, "Réseau");
      let v = await vue(page);
      assert.equal(v.chemin, "[DEPANNAGE] › [Outils] › *Réseau*");
      assert.deepEqual(await table(page), [
        ["📁 Intel", "", "🔌 Clé USB"],
        ["Notes.txt", "31 o", "Télécharger"],
        ["Wi-Fi & Bluetooth.zip", "1,0 Mo", "Télécharger"],
      ]);
      assert.deepEqual([v.msgListe, v.classeListe], ["", "doux"]);
      assert.ok(await datesAttendues(page));

      // One step back: the breadcrumb is cut after Outils.
      await page.locator("#chemin a", { hasText: "Outils" }).click();
      await attendre(async () => (await vue(page)).chemin === "[DEPANNAGE] › *Outils*", "le retour à Outils");
      assert.deepEqual((await table(page)).map((l) => l[0]), ["📁 Réseau", "Diagnostic.exe"]);

      // Down again and straight back to the root.
      await ouvrirDossier(page, "Réseau");
      await page.locator("#chemin a", { hasText: "DEPANNAGE" }).click();
      await attendre(async () => (await vue(page)).chemin === "*DEPANNAGE*", "le retour à la racine");
      v = await vue(page);
      assert.deepEqual(v.lignes.map((l) => l[0]), ["📁 Outils", "📁 Vide", "Lisez-moi.txt"]);
      assert.equal(v.msgListe, "");

      // Each listing went the way the access allows, and the session line says which it is
      // from the first poll after the Google token came.
      const routes = new Set((await run.demo.journal()).map((r) => r.route));
      const ligneSession = argsDemo.length ? "Accès par le serveur · " : "⚡ Accès direct Google · ";
      if (argsDemo.length) assert.ok(routes.has("tb-list") && !routes.has("drive-list"), [...routes].join(" "));
      else assert.ok(routes.has("drive-list") && !routes.has("tb-list"), [...routes].join(" "));
      await attendre(async () => (await vue(page)).expire.startsWith(ligneSession), "la ligne de session");
      assert.match((await vue(page)).expire, /^.+ · Session valable encore (1 h 00|59 min)$/);
      assert.deepEqual(run.fautes, []);
    } finally {
      await run.fermer();
    }
  });
}

test("un dossier vide le dit ; une liste qui échoue par les deux voies montre l'erreur du serveur et garde le tableau", async () => {
  const run = await commencer(navigateur);
  const { page, demo } = run;
  try {
    await ouvrirDossier(page, "Vide");
    let v = await vue(page);
    assert.deepEqual([v.chemin, v.lignes, v.msgListe, v.classeListe], ["[DEPANNAGE] › *Vide*", [], "Dossier vide.", "doux"]);

    await page.locator("#chemin a", { hasText: "DEPANNAGE" }).click();
    await attendre(async () => (await vue(page)).chemin === "*DEPANNAGE*", "le retour à la racine");
    const avant = await vue(page);

    // Google fails on the folder's metadata, then the relay refuses too.
    await demo.controle("reinitialiser");
    await demo.controle("pannes", { route: "drive-get", pannes: [{ statut: 500, corps: '{"error":{"code":500}}' }] });
    await demo.controle("pannes", { route: "tb-list", pannes: [{ statut: 503, corps: '{"error":"Dossier partagé indisponible"}' }] });
    await ligne(page, "📁 Outils").locator("a").click();
    await attendre(async () => (await vue(page)).classeListe === "erreur", "le message d'erreur de la liste");
    v = await vue(page);
    assert.equal(v.msgListe, "Dossier partagé indisponible");
    assert.deepEqual([v.chemin, v.lignes], [avant.chemin, avant.lignes]);
    const listages = (await demo.journal()).filter((r) => ["drive-get", "drive-list", "tb-list"].includes(r.route));
    assert.deepEqual(listages.map((r) => `${r.route} ${r.statut}`), ["drive-get 500", "tb-list 503"]);

    // The faults are spent: the same click now opens the folder.
    await ouvrirDossier(page, "Outils");
    v = await vue(page);
    assert.deepEqual([v.msgListe, v.classeListe], ["", "doux"]);
    assert.deepEqual(v.lignes.map((l) => l[0]), ["📁 Réseau", "Diagnostic.exe"]);
    assert.deepEqual(run.fautes, []);
  } finally {
    await run.fermer();
  }
});
