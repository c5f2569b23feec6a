// The tools view's layout in the window's usual size and in narrow windows: nothing leaves the
// window or covers something else, names keep room to be read, and the footer wraps when the
// window is narrow.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { etat, tache, element, contenu } = require("./maquette.js");
const { OUVERTURE, lancerNavigateur, ouvrirPage, apres, attendre } = require("./banc.js");
const { vue } = require("./vue.js");

const MIO = 1048576;
const DOSSIER_GOOGLE = "application/vnd.google-apps.folder";
const LONG = "Procédure_de_dépannage_des_imprimantes_réseau_version_définitive_2025";

// Three levels down, long names with and without spaces, and a task of every kind.
const ARBRE = {
  "": contenu({ id: "racine", name: "DEPANNAGE" }, [
    element({ folder: true, id: "a", mimeType: DOSSIER_GOOGLE, name: "Clients et fournisseurs de la région" }),
  ]),
  a: contenu({ id: "a", name: "Clients et fournisseurs de la région" }, [
    element({ folder: true, id: "b", mimeType: DOSSIER_GOOGLE, name: LONG }),
  ]),
  b: contenu({ id: "b", name: LONG }, [
    element({ folder: true, id: "c", mimeType: DOSSIER_GOOGLE, name: "Archives des interventions précédentes" }),
    element({ id: "f1", name: LONG + ".pdf", size: 1023.5 * MIO }),
    element({ id: "f2", name: "Notes de la dernière visite chez le client, avec les mots de passe.docx", size: 0,
      mimeType: "application/vnd.google-apps.document" }),
  ]),
};
const TACHES = [
  tache({ name: "Archives des interventions précédentes", dossier: true, status: "fini", done: 20 * MIO, size: 20 * MIO,
    files: 120, filesDone: 120, lecteur: "S:" }),
  tache({ name: LONG + ".pdf", status: "erreur", done: 3 * MIO, size: 1023.5 * MIO, files: 1, filesDone: 0,
    error: "pas de connexion Internet ou serveur injoignable" }),
  tache({ name: "Clients et fournisseurs de la région", dossier: true, status: "encours", done: 100 * MIO, size: 1000 * MIO,
    files: 1200, filesDone: 300, ratio: 0.1, speed: 2.5 * MIO }),
  tache({ name: "Images", dossier: true, status: "liste" }),
];

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

// Boxes of what the view shows, in page pixels.
function mesurer(page) {
  return page.evaluate(() => {
    const boite = (e) => {
      const r = e.getBoundingClientRect();
      return { gauche: r.left, droite: r.right, haut: r.top, bas: r.bottom, largeur: r.width };
    };
    const visibles = [...document.querySelectorAll("header *, #outils *")]
      .filter((e) => e.getClientRects().length && e.getBoundingClientRect().width > 0);
    return {
      fenetre: document.documentElement.clientWidth,
      defilement: document.documentElement.scrollWidth,
      hors: visibles.map((e) => [e.nodeName + (e.id ? "#" + e.id : "") + " " + e.textContent.slice(0, 30), boite(e)]),
      // Things side by side that must not cover each other.
      voisins: [
        [...document.querySelectorAll("header > *")],
        [...document.querySelectorAll(".barre > *")],
        ...[...document.querySelectorAll("#liste tr")].map((tr) => [...tr.cells].filter((td) => td.textContent)),
        ...[...document.querySelectorAll(".tache .ligne")].map((l) => [...l.children]),
        [document.getElementById("expire"), ...document.querySelectorAll("footer .droite > *")],
      ].map((groupe) => groupe.map((e) => [e.textContent.slice(0, 30), boite(e)])),
      noms: [...document.querySelectorAll("#chemin, #liste td.nom, .tache .nom")].map((e) => [e.textContent.slice(0, 30), boite(e).largeur]),
      expire: boite(document.getElementById("expire")),
      droite: boite(document.querySelector("footer .droite")),
    };
  });
}

const chevauchent = (a, b) => a.gauche < b.droite - 0.5 && b.gauche < a.droite - 0.5 && a.haut < b.bas - 0.5 && b.haut < a.bas - 0.5;

for (const [largeur, hauteur, etroite] of [[980, 760, false], [480, 760, true], [380, 700, true]]) {
  test(`${largeur} sur ${hauteur} : tout dans la fenêtre, rien de recouvert, noms lisibles, pied ${etroite ? "sur deux lignes" : "sur une ligne"}`, async () => {
    const { page, fermer } = await ouvrirPage(navigateur, {
      fenetre: { width: largeur, height: hauteur },
      preparer: (m) => {
        m.actions.etat = etat({ connecte: true, direct: true, expiresAt: OUVERTURE + 125 * 60000, telechs: TACHES,
          dossier: "C:\\Users\\technicien-de-passage\\Desktop\\DEPANNAGE" });
        m.actions.liste = (p) => ARBRE[p.folder];
      },
    });
    try {
      await attendre(async () => (await vue(page)).lignes.length === 1, "la racine");
      await apres(page, "liste", () => page.locator("#liste a").click());
      await apres(page, "liste", () => page.locator("#liste a").click());
      assert.equal((await vue(page)).lignes.length, 3);

      const m = await mesurer(page);
      assert.ok(m.defilement <= m.fenetre, `défilement horizontal : ${m.defilement} > ${m.fenetre}`);
      for (const [quoi, b] of m.hors) {
        assert.ok(b.gauche >= 0 && b.droite <= m.fenetre + 0.5, `hors de la fenêtre : ${quoi} ${JSON.stringify(b)}`);
      }
      for (const groupe of m.voisins) {
        for (let i = 0; i < groupe.length; i++) {
          for (let j = i + 1; j < groupe.length; j++) {
            assert.ok(!chevauchent(groupe[i][1], groupe[j][1]), `« ${groupe[i][0]} » couvre « ${groupe[j][0]} »`);
          }
        }
      }
      for (const [nom, l] of m.noms) assert.ok(l >= 150, `nom trop serré (${l} px) : ${nom}`);
      if (etroite) assert.ok(m.droite.haut >= m.expire.bas, "le pied de page passe sur deux lignes");
      else assert.ok(m.droite.haut < m.expire.bas && m.expire.haut < m.droite.bas, "le pied de page tient sur une ligne");
    } finally {
      await fermer();
    }
  });
}
