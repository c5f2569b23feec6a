// `make captures`: screenshots of the four steps of an intervention, taken from the Linux
// program against the demo server and its sample folder, in a 980 by 760 window as the
// toolbox opens it, written to docs/captures/ for the README.
"use strict";

const fs = require("node:fs");
const path = require("node:path");

// Debian's chromium from PATH, unless CHROMIUM names another.
if (!process.env.CHROMIUM) {
  const trouve = (process.env.PATH || "").split(path.delimiter)
    .flatMap((d) => ["chromium", "chromium-browser"].map((n) => path.join(d, n)))
    .find((c) => fs.existsSync(c));
  if (!trouve) {
    console.error("captures : chromium est introuvable (scripts/installer.sh l'installe)");
    process.exit(1);
  }
  process.env.CHROMIUM = trouve;
}

const { lancerNavigateur } = require("../tests/navigateur/banc.js");
const { commencer, echantillon, ligne, ouvrirDossier, attendre } = require("../tests/bout_en_bout/intervention.js");
const { vue } = require("../tests/navigateur/vue.js");

const SORTIE = path.resolve(__dirname, "..", "docs", "captures");
const ISO = "Windows réparation 24H2.iso";

async function capturer(page, nom) {
  // The caret and hover effects would differ from one run to the next.
  await page.mouse.move(0, 0);
  await page.screenshot({ path: path.join(SORTIE, nom), animations: "disabled", caret: "hide" });
  console.log("docs/captures/" + nom);
}

// Holds the next Drive downloads back: `vites` answered after 3 s (so that the copy's speed is
// measured, at a pace one may see at a customer's), then `retenus` kept waiting for as long as
// the capture takes.
function retenir(demo, vites, retenus) {
  return demo.controle("pannes", {
    route: "drive-media",
    pannes: [...Array(vites).fill({ delaiMs: 3000 }), ...Array(retenus).fill({ delaiMs: 600000 })],
  });
}

async function nombreDeTelechargements(demo) {
  return (await demo.journal()).filter((r) => r.route === "drive-media").length;
}

// The lock screen with the request's QR code and number.
async function verrou(navigateur) {
  const run = await commencer(navigateur, { partage: echantillon, approuver: false });
  try {
    await attendre(async () => /^\d+$/.test((await vue(run.page)).code) && (await run.page.locator("#qr img").count()) === 1,
      "le QR code de la demande");
    await capturer(run.page, "1-verrou.png");
  } finally {
    await run.fermer();
  }
}

// Copies under way: the large disk image downloaded alone, the drivers' folder copied as a
// key, beside a small file already copied.
async function copiesEnCours(navigateur) {
  const run = await commencer(navigateur, { partage: echantillon });
  const { page, demo } = run;
  try {
    await ligne(page, "Lisez-moi.txt").getByRole("button", { name: "Télécharger" }).click();
    await attendre(async () => (await vue(page)).taches[0]?.bouton === "Ouvrir / lancer", "la copie de Lisez-moi.txt");

    // The image's eight workers: one chunk each at first, then held.
    const avant = await nombreDeTelechargements(demo);
    await retenir(demo, 8, 8);
    await ouvrirDossier(page, "Images disque");
    await ligne(page, ISO).getByRole("button", { name: "Télécharger" }).click();
    await attendre(async () => (await nombreDeTelechargements(demo)) === avant + 16, "les morceaux retenus de l'image");

    // The drivers: two files come, the three others are held.
    await retenir(demo, 2, 8);
    await page.locator("#chemin a", { hasText: "DEPANNAGE" }).click();
    await attendre(async () => (await vue(page)).chemin === "*DEPANNAGE*", "la racine");
    await ligne(page, "📁 Pilotes").getByRole("button", { name: "🔌 Clé USB" }).click();
    await ouvrirDossier(page, "Images disque");
    await attendre(async () => (await run.boite.etat()).telechs?.[2]?.filesDone === 2, "les deux pilotes copiés");
    // Nothing moves any more: the page polls at once to show it.
    await page.evaluate(() => rafraichir());
    await capturer(page, "2-copies-en-cours.png");
  } finally {
    await run.fermer();
  }
}

// A folder copied as a key, with its letter and its button, then the end of the intervention.
async function cleEtFin(navigateur) {
  const run = await commencer(navigateur, { partage: echantillon });
  const { page } = run;
  try {
    await ligne(page, "Lisez-moi.txt").getByRole("button", { name: "Télécharger" }).click();
    await ligne(page, "📁 Pilotes").getByRole("button", { name: "🔌 Clé USB" }).click();
    await attendre(async () => (await vue(page)).taches.map((t) => t.bouton).join() === "Ouvrir S:,Ouvrir / lancer",
      "la copie des pilotes sous sa lettre");
    await ouvrirDossier(page, "Pilotes");
    await capturer(page, "3-cle-prete.png");

    // The end screen stays: the window is not closed under the capture.
    await page.evaluate(() => { window.close = () => {}; });
    await page.getByRole("button", { name: "Fin d'intervention" }).click();
    await attendre(async () => (await vue(page)).fin !== null, "l'écran de fin");
    await capturer(page, "4-fin.png");
    await run.boite.fin();
  } finally {
    await run.fermer();
  }
}

(async () => {
  fs.mkdirSync(SORTIE, { recursive: true });
  const navigateur = await lancerNavigateur();
  try {
    await verrou(navigateur);
    await copiesEnCours(navigateur);
    await cleEtFin(navigateur);
  } finally {
    await navigateur.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
