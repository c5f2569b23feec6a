// Long copies for real: the demo server holds the relay's chunks back, so that the page shows
// a copy under way with its speed and time left, and the session can end in the middle of it.
//
// Without direct access every 3 MiB chunk is one relay request. The first eight (one per
// worker) are answered after 1.2 s, so that the copy has run for more than the second after
// which the program measures its speed; the following ones wait `retenue` ms, while the page
// shows the copy as it stands, then get the normal answer (or the refusal of a session that
// has ended meanwhile).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { lancerNavigateur } = require("../navigateur/banc.js");
const { MIO, PARTAGE, commencer, ligne, ouvrirDossier, attendre } = require("./intervention.js");
const { vue } = require("../navigateur/vue.js");

const GRANDE = "Windows réparation.iso";
const TAILLE = 64 * MIO;
const PARTAGE_IMAGES = {
  ...PARTAGE,
  [`Images/${GRANDE}`]: TAILLE,
  "Images/Pilotes/Son.zip": MIO,
  "Images/Lisez-moi.txt": "Images de réparation.\n",
};

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

async function retenirMorceaux(demo, retenue) {
  await demo.controle("pannes", {
    route: "tb-chunk",
    pannes: [...Array(8).fill({ delaiMs: 1200 }), ...Array(16).fill({ delaiMs: retenue })],
  });
}

// "24,0 Mo / 64,0 Mo · 19,8 Mo/s · reste 2 s": the bytes done, the total, then the speed and
// the time left, which must agree with the bytes still to come.
function verifierVitesse(detail, { fait, total, prefixe }) {
  const m = detail.match(/^(.*) · (\d+),(\d) Mo\/s · reste (\d+) (s|min)$/);
  assert.ok(m, detail);
  assert.equal(m[1], prefixe);
  const vitesse = Number(`${m[2]}.${m[3]}`) * MIO;
  // The eight first chunks took at least 1.2 s.
  assert.ok(vitesse > 0 && vitesse <= fait / 1.2, detail);
  const reste = Number(m[4]) * (m[5] === "min" ? 60 : 1);
  const attendu = (total - fait) / vitesse;
  assert.ok(attendu > 1, detail);
  assert.ok(Math.abs(reste - attendu) <= (m[5] === "min" ? 60 : 1), `${detail} : reste attendu ${attendu} s`);
}

test("la copie d'un gros fichier montre sa progression, son débit et son temps restant ; le serveur qui met fin à la session l'arrête et verrouille la page", async () => {
  const run = await commencer(navigateur, { partage: PARTAGE_IMAGES, argsDemo: ["--sans-acces-direct"] });
  const { page, demo, boite } = run;
  try {
    await retenirMorceaux(demo, 4000);
    await ouvrirDossier(page, "Images");
    await ligne(page, GRANDE).getByRole("button", { name: "Télécharger" }).click();

    // Once the eight first chunks are in, nothing moves until the held ones come back: the
    // page is made to poll at once, so that it shows the copy well before that.
    await attendre(async () => (await boite.etat()).telechs?.[0]?.done === 24 * MIO, "les huit premiers morceaux");
    await page.evaluate(() => rafraichir());
    const t = (await vue(page)).taches[0];
    assert.deepEqual([t.nom, t.bouton, t.erreur, t.barre], [GRANDE, null, null, { valeur: 24 / 64, max: 1 }]);
    verifierVitesse(t.detail, { fait: 24 * MIO, total: TAILLE, prefixe: "24,0 Mo / 64,0 Mo" });
    // The copy is written in place at full size, under a temporary name.
    const partiel = path.join(boite.telechargements, "Images", GRANDE + ".partiel");
    assert.equal(fs.statSync(partiel).size, TAILLE);

    // The owner's server ends every session: the chunks held back are refused, the page goes
    // back to the lock screen with a new request, and the copy stops there.
    await demo.controle("revoquer-sessions");
    await attendre(async () => (await vue(page)).verrou, "l'écran de verrouillage");
    const v = await vue(page);
    assert.deepEqual([v.verrou, v.outils], [true, false]);
    await attendre(async () => /^\d+$/.test((await vue(page)).code), "le code d'une nouvelle demande");
    assert.equal((await demo.demandes()).filter((d) => d.etat === "attente").length, 1);

    const [tache] = (await boite.etat()).telechs;
    assert.deepEqual([tache.name, tache.status, tache.error, tache.done], [
      GRANDE, "erreur", "session terminée : faites valider à nouveau par Ardevin", 24 * MIO,
    ]);
    assert.ok(fs.existsSync(partiel));
    assert.ok(!fs.existsSync(path.join(boite.telechargements, "Images", GRANDE)));
    const morceaux = (await demo.journal()).filter((r) => r.route === "tb-chunk").map((r) => r.statut);
    assert.deepEqual(morceaux.slice(0, 8), Array(8).fill(200));
    assert.ok(morceaux.slice(8).length > 0 && morceaux.slice(8).every((s) => s === 401), morceaux.join(" "));
    assert.deepEqual([run.alertes, run.fautes], [[], []]);
  } finally {
    await run.fermer();
  }
});

test("une copie de dossier en cours montre ses fichiers, son débit et son temps restant à côté d'une copie finie", async () => {
  const run = await commencer(navigateur, { partage: PARTAGE_IMAGES, argsDemo: ["--sans-acces-direct"] });
  const { page, demo, boite } = run;
  try {
    await ligne(page, "Lisez-moi.txt").getByRole("button", { name: "Télécharger" }).click();
    await attendre(async () => (await vue(page)).taches[0]?.bouton === "Ouvrir / lancer", "la copie de Lisez-moi.txt");

    // Held back for longer than the test lasts: the copy stays under way until the end.
    await retenirMorceaux(demo, 600000);
    await ligne(page, "📁 Images").getByRole("button", { name: "🔌 Clé USB" }).click();
    // The folder's own files come first, in name order, then those of its sub-folder: the
    // eight first chunks are the text file's and seven of the large file's.
    const texte = Buffer.byteLength(PARTAGE_IMAGES["Images/Lisez-moi.txt"]);
    const fait = 7 * 3 * MIO + texte;
    const total = TAILLE + MIO + texte;
    // The text file is counted once it is flushed and renamed, a moment after its bytes.
    await attendre(async () => {
      const t = (await boite.etat()).telechs?.[1];
      return t?.done === fait && t?.filesDone === 1;
    }, "les huit premiers morceaux");
    await page.evaluate(() => rafraichir());
    const [dossier, fichier] = (await vue(page)).taches;
    assert.deepEqual([dossier.nom, dossier.bouton, dossier.erreur], ["🔌 Images", null, null]);
    verifierVitesse(dossier.detail, { fait, total, prefixe: "21,0 Mo / 65,0 Mo · 1/3 fichiers" });
    assert.equal(dossier.barre.max, 1);
    assert.ok(Math.abs(dossier.barre.valeur - fait / total) < 1e-6, String(dossier.barre.valeur));
    assert.deepEqual(fichier, { nom: "Lisez-moi.txt", detail: "34 o / 34 o", bouton: "Ouvrir / lancer", barre: null, erreur: null });
    assert.deepEqual([run.alertes, run.fautes], [[], []]);
  } finally {
    await run.fermer();
  }
});
