// The tools view as a whole: its structure and look, the session line, the local folder button
// and the end of the intervention.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { etat, tache, element, contenu, json, erreur, retenue, COUPURE } = require("./maquette.js");
const { PERIODE, lancerNavigateur, ouvrirPage, apres, sonder, attendre } = require("./banc.js");
const { vue } = require("./vue.js");

const RACINE = contenu({ id: "racine", name: "DEPANNAGE" }, [
  element({ folder: true, id: "o", mimeType: "application/vnd.google-apps.folder", name: "Outils" }),
  element({ id: "f", name: "lisez-moi.txt", mimeType: "text/plain", size: 512 }),
]);
const TACHES = [
  tache({ name: "gros.iso", status: "encours", done: 1, size: 4, ratio: 0.25, error: "erreur Google (500)" }),
];

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

async function ouvrirOutils(options = {}) {
  const ouverte = await ouvrirPage(navigateur, {
    ...options,
    preparer: (m) => {
      m.actions.etat = etat({ connecte: true, telechs: TACHES });
      m.actions.liste = RACINE;
    },
  });
  await attendre(async () => (await vue(ouverte.page)).lignes.length === 2, "la racine affichée");
  return ouverte;
}

test("structure de la section, de haut en bas, et ses textes", async () => {
  const { page, fautes, fermer } = await ouvrirOutils();
  try {
    const vu = await page.evaluate(() => {
      const d = (e) => [e.nodeName, e.id, e.className];
      const outils = document.getElementById("outils");
      const carte = outils.children[0];
      const barre = carte.children[1];
      const pied = outils.children[1];
      const droite = pied.children[1];
      const label = droite.children[0];
      return {
        outils: [...outils.children].map(d),
        carte: [...carte.children].map(d),
        barre: [...barre.children].map(d),
        tableau: [...carte.querySelector("table").children].map(d),
        pied: [...pied.children].map(d),
        droite: [...droite.children].map(d),
        label: [...label.childNodes].map((n) => n.nodeType === 3 ? n.textContent : d(n)),
        textes: ["cleTout", "ouvrirDossier", "quitter"].map((id) => document.getElementById(id).textContent),
        case: [document.getElementById("nettoyer").type, document.getElementById("nettoyer").checked],
      };
    });
    assert.deepEqual(vu, {
      outils: [["DIV", "", "carte"], ["FOOTER", "", ""]],
      carte: [["BUTTON", "cleTout", "plein"], ["DIV", "", "barre"], ["P", "msgListe", "doux"], ["TABLE", "", ""],
        ["DIV", "telechs", ""]],
      barre: [["NAV", "chemin", ""], ["BUTTON", "ouvrirDossier", ""]],
      tableau: [["TBODY", "liste", ""]],
      pied: [["SPAN", "expire", "doux"], ["DIV", "", "droite"]],
      droite: [["LABEL", "", ""], ["BUTTON", "quitter", "plein"]],
      label: [["INPUT", "nettoyer", ""], "Retirer la clé et supprimer les fichiers copiés"],
      textes: ["🔌 Ouvrir DEPANNAGE comme une clé USB", "Ouvrir le dossier local", "Fin d'intervention"],
      case: ["checkbox", true],
    });
    assert.deepEqual(fautes, []);
  } finally {
    await fermer();
  }
});

test("aspect : le bouton de la carte, le fil d'Ariane, le tableau, le bloc de tâche et le pied", async () => {
  const { page, maquette, fermer } = await ouvrirOutils();
  try {
    // One level down, so that the breadcrumb holds a link.
    maquette.actions.liste = (p) => (p.folder === "o" ? contenu({ id: "o", name: "Outils" }, [
      element({ folder: true, id: "p", mimeType: "application/vnd.google-apps.folder", name: "Pilotes" }),
      element({ id: "g", name: "outil.exe", size: 2048 }),
    ]) : RACINE);
    await apres(page, "liste", () => page.locator("#liste a").click());
    assert.equal((await vue(page)).chemin, "[DEPANNAGE] › *Outils*");
    const look = await page.evaluate(() => {
      const s = (e, ...p) => p.map((n) => getComputedStyle(typeof e === "string" ? document.querySelector(e) : e)[n]);
      const r = (sel) => document.querySelector(sel).getBoundingClientRect();
      const carte = r("#outils .carte");
      const interieur = [carte.left + 25, carte.right - 25];
      const cle = r("#cleTout");
      return {
        cle: [[cle.left, cle.right], interieur, ...s("#cleTout", "paddingTop", "paddingLeft", "fontSize", "marginBottom")],
        chemin: [r("#ouvrirDossier").left - r("#chemin").right < 20, r("#ouvrirDossier").right === interieur[1]],
        lienChemin: s("#chemin a", "color", "textDecorationLine", "cursor"),
        tableau: [r("#outils table").width === interieur[1] - interieur[0],
          ...s("#outils table", "borderCollapse", "fontSize")],
        cellule: s("#liste td", "paddingTop", "paddingLeft", "borderTopWidth", "borderTopStyle", "borderTopColor", "verticalAlign"),
        nom: s("#liste td.nom", "overflowWrap"),
        lienDossier: s("#liste td.nom a", "color", "fontWeight", "textDecorationLine"),
        taille: s("#liste td.taille", "fontSize", "color", "whiteSpace"),
        date: s("#liste td.date", "fontSize", "color", "whiteSpace"),
        act: s("#liste td.act", "textAlign", "whiteSpace"),
        telechs: Math.round(r("#telechs").top - r("#outils table").bottom),
        tache: s(".tache", "paddingTop", "paddingBottom", "borderTopWidth", "borderTopColor", "fontSize"),
        ligne: s(".tache .ligne", "display", "columnGap"),
        nomTache: s(".tache .nom", "flexGrow", "fontWeight", "overflowWrap"),
        detail: s(".tache .detail", "fontSize", "color", "whiteSpace"),
        barre: [r(".tache progress").width === r(".tache").width, r(".tache progress").height,
          Math.round(r(".tache progress").top - r(".tache .ligne").bottom)],
        erreur: [...s(".tache .erreur", "fontSize", "color"), Math.round(r(".tache .erreur").top - r(".tache progress").bottom)],
        pied: [Math.round(r("#outils footer").top - carte.bottom), r("#expire").left === carte.left,
          r("#quitter").right === carte.right],
        label: s("#outils footer label", "fontSize", "color"),
      };
    });
    const ACCENT = "rgb(33, 86, 140)";
    const DOUX = "rgb(91, 102, 116)";
    const BORD = "rgb(223, 228, 234)";
    const { cle, ...reste } = look;
    assert.deepEqual(cle[0], cle[1], "cleTout spans the card");
    assert.deepEqual(cle.slice(2), ["14px", "14px", "15px", "16px"]);
    assert.deepEqual(reste, {
      chemin: [true, true],
      lienChemin: [ACCENT, "none", "pointer"],
      tableau: [true, "collapse", "14px"],
      cellule: ["9px", "8px", "1px", "solid", BORD, "middle"],
      nom: ["anywhere"],
      lienDossier: [ACCENT, "600", "none"],
      taille: ["13px", DOUX, "nowrap"],
      date: ["13px", DOUX, "nowrap"],
      act: ["right", "nowrap"],
      telechs: 18,
      tache: ["10px", "10px", "1px", BORD, "14px"],
      ligne: ["flex", "12px"],
      nomTache: ["1", "600", "anywhere"],
      detail: ["13px", DOUX, "nowrap"],
      barre: [true, 10, 6],
      erreur: ["13px", "rgb(141, 58, 58)", 4],
      pied: [18, true, true],
      label: ["13px", DOUX],
    });
  } finally {
    await fermer();
  }
});

test("ligne de session : l'accès, puis heures et minutes ou minutes seules", async () => {
  const { page, maquette, fermer } = await ouvrirOutils();
  const MIN = 60000;
  const cas = [
    [true, 125 * MIN, "⚡ Accès direct Google · Session valable encore 2 h 05"],
    [false, 125 * MIN, "Accès par le serveur · Session valable encore 2 h 05"],
    [false, 60 * MIN, "Accès par le serveur · Session valable encore 1 h 00"],
    [false, 59 * MIN, "Accès par le serveur · Session valable encore 59 min"],
    // Rounded to the nearest minute.
    [true, 59.5 * MIN, "⚡ Accès direct Google · Session valable encore 1 h 00"],
    [false, 59.4 * MIN, "Accès par le serveur · Session valable encore 59 min"],
    [false, 119.6 * MIN, "Accès par le serveur · Session valable encore 2 h 00"],
    [false, 600 * MIN, "Accès par le serveur · Session valable encore 10 h 00"],
    [false, 45 * MIN, "Accès par le serveur · Session valable encore 45 min"],
    [false, 0.4 * MIN, "Accès par le serveur · Session valable encore 0 min"],
    [true, -5 * MIN, "⚡ Accès direct Google · Session valable encore 0 min"],
  ];
  try {
    for (const [direct, reste, attendu] of cas) {
      // The clock is stopped: the next poll is taken in at exactly one period from now.
      const prochain = (await page.evaluate(() => Date.now())) + PERIODE;
      maquette.actions.etat = etat({ connecte: true, direct, expiresAt: prochain + reste });
      await sonder(page);
      assert.equal((await vue(page)).expire, attendu, `${direct} ${reste / MIN} min`);
    }
    // Before any approval the program reports 0.
    maquette.actions.etat = etat({ connecte: true, expiresAt: 0 });
    await sonder(page);
    assert.equal((await vue(page)).expire, "Accès par le serveur · Session valable encore 0 min");
  } finally {
    await fermer();
  }
});

test("le bouton du dossier local le demande et n'affiche rien, quelle que soit la réponse", async () => {
  const { page, maquette, alertes, fermer } = await ouvrirOutils();
  try {
    const avant = await vue(page);
    for (const reponse of [json({ ok: true }), erreur("dossier introuvable"), COUPURE]) {
      maquette.actions.dossier = reponse;
      await apres(page, "dossier", () => page.locator("#ouvrirDossier").click());
      assert.equal(maquette.appelsDe("dossier").at(-1).url, maquette.prefixe + "api/dossier");
      assert.deepEqual(await vue(page), avant, JSON.stringify(reponse));
    }
    assert.deepEqual(alertes, []);
  } finally {
    await fermer();
  }
});

test("fin d'intervention : la demande de fin, l'écran de fin une fois qu'elle a sa réponse, la fenêtre fermée 800 ms plus tard", async () => {
  const cas = [
    { decocher: false, reponse: json({ ok: true }), nettoyer: "1" },
    { decocher: true, reponse: json({ ok: true }), nettoyer: "0" },
    { decocher: false, reponse: erreur("arrêt impossible"), nettoyer: "1" },
    { decocher: true, reponse: COUPURE, nettoyer: "0" },
  ];
  for (const c of cas) {
    const entree = JSON.stringify(c);
    const { page, maquette, fautes, fermer } = await ouvrirOutils({ fermable: true });
    try {
      const fermetures = [];
      await page.exposeFunction("noterFermeture", (t) => { fermetures.push(t); });
      await page.evaluate(() => {
        const fermerFenetre = window.close.bind(window);
        window.close = () => {
          noterFermeture(Date.now());
          fermerFenetre();
        };
      });
      if (c.decocher) await page.locator("#nettoyer").click();
      const quitter = retenue();
      maquette.actions.quitter = () => quitter.attendue;
      await page.locator("#quitter").click();
      await attendre(async () => maquette.appelsDe("quitter").length === 1, "la demande de fin");
      assert.deepEqual(maquette.appelsDe("quitter")[0].params, { nettoyer: c.nettoyer }, entree);

      // Until the answer the view stays and keeps polling; the next poll is due 500 ms after the
      // answer, within the 800 ms before the window closes.
      const sondages = maquette.appelsDe("etat").length;
      await page.clock.runFor(PERIODE);
      await attendre(async () => maquette.appelsDe("etat").length === sondages + 1, "le sondage pendant l'attente");
      await page.clock.runFor(1000);
      assert.equal(await page.evaluate(() => document.getElementById("outils")?.hidden), false, entree);
      const reponse = await page.evaluate(() => Date.now());

      quitter.livrer(c.reponse);
      await attendre(() => page.evaluate(() => !document.getElementById("outils")), "l'écran de fin");
      const fin = await page.evaluate(() => {
        const carte = document.querySelector("body > main > section.carte");
        const r = carte?.getBoundingClientRect();
        return {
          corps: [...document.body.children].map((e) => e.nodeName),
          carte: carte && [...carte.children].map((e) => [e.nodeName, e.className, e.textContent]),
          centree: carte && [getComputedStyle(carte).textAlign, Math.abs(r.left - (innerWidth - r.right)) <= 1],
        };
      });
      assert.deepEqual(fin, {
        corps: ["MAIN"],
        carte: [["H2", "", "Intervention terminée"], ["P", "doux", "Vous pouvez fermer cette fenêtre."]],
        centree: ["center", true],
      }, entree);

      const apresFin = maquette.appelsDe("etat").length;
      await page.clock.runFor(799);
      assert.deepEqual(fermetures, [], entree);
      assert.equal(page.isClosed(), false, entree);
      await page.clock.runFor(1);
      await attendre(async () => page.isClosed(), "la fenêtre fermée");
      assert.deepEqual(fermetures, [reponse + 800], entree);
      // No poll once the end screen is up.
      assert.equal(maquette.appelsDe("etat").length, apresFin, entree);
      assert.deepEqual(fautes, [], entree);
    } finally {
      await fermer();
    }
  }
});

test("un sondage ou une liste répondus après l'écran de fin n'affichent rien", async () => {
  const { page, maquette, fautes, fermer } = await ouvrirOutils();
  try {
    const sondage = retenue();
    const liste = retenue();
    maquette.actions.etat = () => sondage.attendue;
    maquette.actions.liste = () => liste.attendue;
    await page.clock.runFor(PERIODE);
    await page.locator("#liste a").click();
    await attendre(async () => maquette.appelsDe("liste").length === 2, "le chargement du dossier");
    await apres(page, "quitter", () => page.locator("#quitter").click());
    const fin = await page.evaluate(() => document.body.innerHTML);
    await apres(page, "etat", () => sondage.livrer(etat({ connecte: false, code: "12" })));
    await apres(page, "liste", () => liste.livrer(RACINE));
    assert.equal(await page.evaluate(() => document.body.innerHTML), fin);
    assert.deepEqual(fautes, []);
  } finally {
    await fermer();
  }
});
