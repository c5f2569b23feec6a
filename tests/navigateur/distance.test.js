// The remote-request button: its messages, and the pause that keeps it disabled from the click
// until 10 s after the answer, however long the answer takes.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { etat, json, erreur, retenue, COUPURE } = require("./maquette.js");
const { lancerNavigateur, ouvrirPage, attendre } = require("./banc.js");
const { vue } = require("./vue.js");

const LIEN = "https://approbation.exemple.fr/a?id=1&s=2";

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

test("demande à distance : message de la réponse, bouton désactivé jusqu'à 10 s après elle", async () => {
  const { page, maquette, fermer } = await ouvrirPage(navigateur, {
    preparer: (m) => { m.actions.etat = etat({ approveUrl: LIEN, code: "12" }); },
  });
  const bouton = page.locator("#distance");
  // `attente`: fake time the answer takes to come.
  const cas = [
    { reponse: json({ etat: "deja" }), attente: 30000, classe: "ok", message: "Demande déjà envoyée." },
    { reponse: json({ etat: "envoye" }), attente: 0, classe: "ok", message: "Demande envoyée sur le téléphone de Ardevin." },
    { reponse: json({ etat: "inconnu" }), attente: 4000, classe: "ok", message: "Demande envoyée sur le téléphone de Ardevin." },
    { reponse: erreur("demande en préparation, réessayez dans un instant"), attente: 12000,
      classe: "erreur", message: "demande en préparation, réessayez dans un instant" },
    { reponse: { statut: 502, type: "text/plain", corps: "Bad Gateway" }, attente: 0, classe: "erreur", message: "Erreur" },
    { reponse: COUPURE, attente: 0, classe: "erreur", message: "Failed to fetch" },
  ];
  try {
    // Polls fail meanwhile, so that only the answer writes the message line.
    maquette.actions.etat = erreur("connexion perdue");
    for (const [i, c] of cas.entries()) {
      const entree = `réponse ${JSON.stringify(c.reponse)} après ${c.attente} ms`;
      const reponse = retenue();
      maquette.actions.distance = () => reponse.attendue;
      await bouton.click();
      assert.equal(await bouton.isDisabled(), true, entree);
      await page.clock.runFor(c.attente);
      assert.equal(await bouton.isDisabled(), true, entree);
      // The request reaches the stand-in on its own time: on a loaded machine, after the click.
      await attendre(async () => maquette.appelsDe("distance").length === i + 1, entree + " : l'appel reçu");

      reponse.livrer(c.reponse);
      await attendre(async () => {
        const vu = await vue(page);
        return vu.msgVerrou === c.message && vu.classeVerrou === c.classe;
      }, entree);
      await page.clock.runFor(9999);
      assert.equal(await bouton.isDisabled(), true, entree);
      await page.clock.runFor(1);
      assert.equal(await bouton.isDisabled(), false, entree);
    }
    // The next good poll writes its own message over the answer's.
    maquette.actions.etat = etat({ approveUrl: LIEN, code: "12" });
    await page.clock.runFor(1500);
    await attendre(async () => {
      const vu = await vue(page);
      return vu.msgVerrou === "En attente de validation…" && vu.classeVerrou === "doux";
    }, "le message du sondage suivant");
  } finally {
    await fermer();
  }
});
