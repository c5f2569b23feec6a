// The lock screen: the document, its state at load, the waiting and error messages, the code,
// the header info, and polls that fail.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { etat, json, erreur, retenue, PAS_TROUVE, COUPURE } = require("./maquette.js");
const { lancerNavigateur, ouvrirPage, sonder, synchroniser, attendre } = require("./banc.js");
const { vue } = require("./vue.js");

const LIEN = "https://approbation.exemple.fr/a?id=7f3a&s=c0ffee";
const ATTENTE_EMPREINTE = "Demande envoyée sur le téléphone de Ardevin. En attente de son empreinte…";

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

test("le document : langue, titre, textes, couleurs et tailles", async () => {
  const { page, maquette, requetes, fautes, fermer } = await ouvrirPage(navigateur, {
    preparer: (m) => { m.actions.etat = etat({ approveUrl: LIEN, code: "4821" }); },
  });
  try {
    const doc = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.querySelector("meta[charset]")?.getAttribute("charset").toLowerCase(),
      titre: document.title,
      viewport: document.querySelector('meta[name="viewport"]')?.content.replace(/\s/g, ""),
      entete: [...document.querySelectorAll("header > *")].map((e) => e.id || e.textContent),
      carte: document.getElementById("verrou").className,
      textes: [...document.querySelectorAll("#verrou > *")].map((e) => [e.id, e.className, e.textContent]),
    }));
    assert.equal(doc.lang, "fr");
    assert.equal(doc.charset, "utf-8");
    assert.equal(doc.titre, "Boîte à outils du technicien");
    assert.equal(doc.viewport, "width=device-width,initial-scale=1");
    assert.deepEqual(doc.entete, ["Boîte à outils du technicien", "entete"]);
    assert.match(doc.carte, /\bcarte\b/);
    // The lock card top to bottom; the "doux" class marks the secondary paragraphs.
    assert.deepEqual(doc.textes, [
      ["", "", "Validation par Ardevin"],
      ["", "doux", "Ce programme n'ouvre rien sans l'autorisation de Ardevin, donnée avec l'empreinte de son téléphone."],
      ["qr", "", ""],
      ["", "doux", "Sur place : scannez ce QR code avec le téléphone enregistré."],
      ["avantCode", "doux", "Numéro à retrouver sur le téléphone"],
      ["code", "", "4821"],
      ["distance", "", "Intervention à distance : envoyer la demande sur mon téléphone"],
      ["msgVerrou", "doux", "En attente de validation…"],
    ]);

    const couleurs = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return Object.fromEntries(["--fond", "--accent", "--accent-fonce", "--doux", "--bord", "--rouge"]
        .map((v) => [v, s.getPropertyValue(v).trim()]));
    });
    assert.deepEqual(couleurs, {
      "--fond": "#f4f6f8", "--accent": "#21568c", "--accent-fonce": "#17406b",
      "--doux": "#5b6674", "--bord": "#dfe4ea", "--rouge": "#8d3a3a",
    });

    const look = await page.evaluate(() => {
      const style = (sel) => getComputedStyle(document.querySelector(sel));
      const boite = (sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return [r.width, r.height];
      };
      return {
        fond: style("body").backgroundColor,
        marge: style("body").margin,
        texte: style("body").color,
        police: style("body").fontFamily,
        bandeau: [style("header").backgroundColor, style("header").color, style("header").padding],
        code: [style("#code").fontSize, style("#code").fontWeight, style("#code").color],
        qr: boite("#qr"),
        image: [...boite("#qr img"), style("#qr img").imageRendering],
        colonne: style("main").maxWidth,
      };
    });
    assert.deepEqual(look, {
      fond: "rgb(244, 246, 248)",
      marge: "0px",
      texte: "rgb(27, 32, 39)",
      police: '"Segoe UI", system-ui, sans-serif',
      bandeau: ["rgb(33, 86, 140)", "rgb(255, 255, 255)", "14px 22px"],
      code: ["40px", "700", "rgb(33, 86, 140)"],
      qr: [240, 240],
      image: [240, 240, "pixelated"],
      colonne: "900px",
    });

    // Nothing is fetched from anywhere but the program, and the library was loaded from beside the page.
    assert.ok(requetes.every((u) => u.startsWith(`http://127.0.0.1:${new URL(maquette.adresse).port}/`)), requetes.join("\n"));
    assert.ok(requetes.includes(maquette.adresse + "qrcode.js"));
    assert.deepEqual(fautes, []);
  } finally {
    await fermer();
  }
});

test("au chargement : écran de verrouillage avec la case du QR vide, code ··, sans message ; la première réponse décide", async () => {
  const premier = retenue();
  const { page, maquette, fermer } = await ouvrirPage(navigateur, {
    preparer: (m) => { m.actions.etat = () => premier.attendue; },
    attendrePremier: false,
  });
  try {
    await attendre(async () => maquette.appelsDe("etat").length === 1, "le premier appel de etat");
    assert.deepEqual(await vue(page), {
      verrou: true, outils: false, entete: "", code: "··", msgVerrou: "", classeVerrou: "doux", qr: "", qrEnfants: 0,
      chemin: "", msgListe: "", classeListe: "doux", lignes: [], copies: null, taches: [], expire: "", fin: null,
    });
    assert.deepEqual(await page.evaluate(() => [dernierLien, connecte, pile, dossierLocal]), ["", null, [], ""]);

    premier.livrer(etat({ code: "31", dossier: "D:\\DEPANNAGE" }));
    await attendre(async () => (await vue(page)).code === "31", "le code de la première réponse");
    assert.deepEqual(await page.evaluate(() => [connecte, dossierLocal]), [false, "D:\\DEPANNAGE"]);
  } finally {
    await fermer();
  }
});

test("messages de l'écran de verrouillage : la première ligne qui convient l'emporte", async () => {
  const { page, maquette, fermer } = await ouvrirPage(navigateur);
  const cas = [
    { champs: { erreur: "serveur injoignable", notifie: "envoye", approveUrl: LIEN, code: "12" },
      message: "Connexion impossible : serveur injoignable", classe: "erreur", code: "12", qr: true },
    { champs: { erreur: "réponse illisible" },
      message: "Connexion impossible : réponse illisible", classe: "erreur", code: "··", qr: false },
    { champs: { notifie: "envoye", approveUrl: LIEN, code: "12" },
      message: ATTENTE_EMPREINTE, classe: "doux", code: "12", qr: true },
    { champs: { notifie: "deja" },
      message: ATTENTE_EMPREINTE, classe: "doux", code: "··", qr: false },
    { champs: { notifie: "refuse", approveUrl: LIEN, code: "12" },
      message: "En attente de validation…", classe: "doux", code: "12", qr: true },
    { champs: { notifie: "Deja", approveUrl: LIEN, code: "" },
      message: "En attente de validation…", classe: "doux", code: "··", qr: true },
    { champs: { notifie: "envoye " },
      message: "Préparation…", classe: "doux", code: "··", qr: false },
    { champs: { approveUrl: "", code: "" },
      message: "Préparation…", classe: "doux", code: "··", qr: false },
  ];
  try {
    for (const c of cas) {
      maquette.actions.etat = etat(c.champs);
      await sonder(page);
      const vu = await vue(page);
      const entree = JSON.stringify(c.champs);
      assert.equal(vu.msgVerrou, c.message, entree);
      assert.equal(vu.classeVerrou, c.classe, entree);
      assert.equal(vu.code, c.code, entree);
      assert.equal(vu.qr !== "", c.qr, entree);
      if (!c.qr) assert.equal(vu.qrEnfants, 0, entree);
    }
  } finally {
    await fermer();
  }
});

test("information d'en-tête : le nom de l'ordinateur, rien pour un nom vide, connecté aussi", async () => {
  const { page, maquette, fermer } = await ouvrirPage(navigateur);
  maquette.actions.liste = json({ folder: { id: "racine", name: "DEPANNAGE" }, items: [] });
  try {
    for (const [champs, attendu] of [
      [{ computer: "PC-ATELIER" }, "Ordinateur : PC-ATELIER"],
      [{ computer: "" }, ""],
      [{ computer: "PORTABLE-7", connecte: true }, "Ordinateur : PORTABLE-7"],
      [{ computer: "", connecte: true }, ""],
    ]) {
      maquette.actions.etat = etat(champs);
      await sonder(page);
      assert.equal((await vue(page)).entete, attendu, JSON.stringify(champs));
    }
  } finally {
    await fermer();
  }
});

test("un sondage en échec ne change rien à la page", async () => {
  const { page, maquette, fermer } = await ouvrirPage(navigateur, {
    preparer: (m) => {
      m.actions.etat = etat({ approveUrl: LIEN, code: "5521", computer: "PC-A", notifie: "deja", dossier: "E:\\D" });
    },
  });
  try {
    const avant = await vue(page);
    assert.equal(avant.msgVerrou, ATTENTE_EMPREINTE);
    const echecs = {
      "erreur 400": erreur("connexion perdue"),
      "erreur 500 sans JSON": { statut: 500, type: "text/plain", corps: "boom" },
      "404 du programme": PAS_TROUVE,
      "200 qui n'est pas du JSON": { statut: 200, type: "text/html", corps: "<html>page</html>" },
      "200 null": { statut: 200, type: "application/json", corps: "null\n" },
      "connexion coupée": COUPURE,
    };
    for (const [nom, reponse] of Object.entries(echecs)) {
      maquette.actions.etat = reponse;
      await sonder(page);
      assert.deepEqual(await vue(page), avant, nom);
      assert.deepEqual(await page.evaluate(() => [connecte, dossierLocal, dernierLien]), [false, "E:\\D", LIEN], nom);
    }
    // The next good poll applies again.
    maquette.actions.etat = etat({ code: "9" });
    await sonder(page);
    await synchroniser(page);
    assert.equal((await vue(page)).code, "9");
  } finally {
    await fermer();
  }
});
