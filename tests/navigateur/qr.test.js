// The QR code of the approval link: drawn only when the link changes, with the agreed
// parameters, and readable back from the screen.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const qrcode = require("qrcode-generator");
const { etat } = require("./maquette.js");
const { lancerNavigateur, ouvrirPage, sonder } = require("./banc.js");
const { vue } = require("./vue.js");

const LIEN_A = "https://approbation.exemple.fr/approuver?id=ab12&s=9f8e7d&c=4821";
const LIEN_B = "https://approbation.exemple.fr/v/0c1d2e3f4a5b6c7d8e9f";
// Beyond ASCII, with characters outside Latin-1 ("œ", "€") that a low-byte conversion garbles.
const LIEN_ACCENTS = "https://approbation.exemple.fr/v/cœur-€?poste=Hélène";

// The image the library makes for a link at the page's settings: smallest version, level M,
// byte mode, 6 px cells and an 8 px margin.
function imageAttendue(lien) {
  const qr = qrcode(0, "M");
  qr.addData(lien, "Byte");
  qr.make();
  const cote = qr.getModuleCount() * 6 + 16;
  return { src: qr.createDataURL(6, 8), largeur: String(cote), hauteur: String(cote) };
}

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

test("le QR code est dessiné une fois par lien, et de nouveau seulement quand le lien change", async () => {
  const { page, maquette, fermer } = await ouvrirPage(navigateur, {
    preparer: (m) => { m.actions.etat = etat({ approveUrl: LIEN_A, code: "4821" }); },
  });
  try {
    const image = () => page.evaluate(() => {
      const img = document.querySelector("#qr img");
      return img && { src: img.getAttribute("src"), largeur: img.getAttribute("width"), hauteur: img.getAttribute("height") };
    });
    assert.deepEqual(await image(), imageAttendue(LIEN_A));

    // Count every image put into the box from now on.
    await page.evaluate(() => {
      window.imagesPosees = 0;
      new MutationObserver((changes) => {
        for (const c of changes) for (const n of c.addedNodes) if (n.nodeName === "IMG") window.imagesPosees++;
      }).observe(document.getElementById("qr"), { childList: true, subtree: true });
    });
    const suite = [
      [LIEN_A, 0], [LIEN_A, 0], [LIEN_B, 1], [LIEN_B, 1], [undefined, 1], [undefined, 1], [LIEN_B, 2],
    ];
    for (const [lien, poses] of suite) {
      maquette.actions.etat = etat({ approveUrl: lien, code: "4821" });
      await sonder(page);
      const entree = `approveUrl ${lien}`;
      assert.equal(await page.evaluate(() => window.imagesPosees), poses, entree);
      assert.deepEqual(await image(), lien ? imageAttendue(lien) : null, entree);
      if (!lien) assert.equal((await vue(page)).qrEnfants, 0, entree);
    }
  } finally {
    await fermer();
  }
});

test("le QR code à l'écran se relit en les octets UTF-8 du lien d'approbation", async () => {
  const dossier = fs.mkdtempSync(path.join(os.tmpdir(), "ardev-qr-"));
  const { page, maquette, fermer } = await ouvrirPage(navigateur);
  try {
    for (const lien of [LIEN_A, LIEN_B, LIEN_ACCENTS]) {
      maquette.actions.etat = etat({ approveUrl: lien, code: "77" });
      await sonder(page);
      const capture = path.join(dossier, "qr.png");
      await page.locator("#qr").screenshot({ path: capture });
      // The code's raw bytes, not the reader's guess at their character set.
      const lu = execFileSync(process.env.ZBARIMG || "zbarimg",
        ["--raw", "-q", "-Sdisable", "-Sqrcode.enable", "-Sqrcode.binary", capture],
        { stdio: ["ignore", "pipe", "pipe"] });
      assert.equal(lu.subarray(0, lu.length - 1).toString("hex"), Buffer.from(lien, "utf8").toString("hex"), lien);
    }
  } finally {
    await fermer();
    fs.rmSync(dossier, { recursive: true, force: true });
  }
});
