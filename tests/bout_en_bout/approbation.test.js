// The owner's approval, for real: the lock screen of the toolbox shows the request that the
// approval server made, and the owner's phone pages decide it.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { lancerNavigateur } = require("../navigateur/banc.js");
const { commencer, racineAffichee, attendre } = require("./intervention.js");
const { vue } = require("../navigateur/vue.js");

let navigateur;
before(async () => { navigateur = await lancerNavigateur(); });
after(async () => { await navigateur?.close(); });

// The link that the lock screen's QR code holds, as a phone's camera reads it.
async function lienDuQr(run) {
  const capture = path.join(run.dossier, "qr.png");
  await run.page.locator("#qr").screenshot({ path: capture });
  const lu = execFileSync(process.env.ZBARIMG || "zbarimg",
    ["--raw", "-q", "-Sdisable", "-Sqrcode.enable", "-Sqrcode.binary", capture], { stdio: ["ignore", "pipe", "pipe"] });
  return lu.toString("utf8").trimEnd();
}

// The lock screen once the toolbox holds a request: its code and its QR code shown.
async function verrouPret(run) {
  await attendre(async () => {
    const v = await vue(run.page);
    return v.verrou && /^\d+$/.test(v.code) && (await run.page.locator("#qr img").count()) === 1;
  }, "le code et le QR code de la demande");
  return vue(run.page);
}

// The phone: a small screen of its own, in the same browser.
async function telephone(run) {
  const contexte = await navigateur.newContext({ viewport: { width: 390, height: 780 }, isMobile: true });
  return { contexte, page: await contexte.newPage() };
}

test("le QR code mène le téléphone à la demande affichée ; l'approuver ouvre le dossier partagé", async () => {
  const run = await commencer(navigateur, { approuver: false });
  const tel = await telephone(run);
  try {
    const verrou = await verrouPret(run);
    assert.deepEqual([verrou.verrou, verrou.outils, verrou.msgVerrou], [true, false, "En attente de validation…"]);
    const [demande] = await run.demo.demandes();
    assert.equal(verrou.code, demande.code);
    assert.equal(await run.page.locator("#entete").textContent(), "Ordinateur : " + demande.computer);

    const lien = await lienDuQr(run);
    assert.equal(lien, `${run.demo.url}/approuver?id=${demande.id}`);
    await tel.page.goto(lien);
    // The owner checks that the phone shows the number the computer shows.
    assert.equal(await tel.page.locator(".code").textContent(), verrou.code);
    assert.equal(await tel.page.locator(".ordinateur").textContent(), demande.computer);
    await tel.page.getByRole("button", { name: "Approuver" }).click();
    assert.equal(await tel.page.locator("h1.etat").textContent(), "Demande approuvée.");

    await racineAffichee(run.page);
    const v = await vue(run.page);
    assert.deepEqual([v.verrou, v.outils], [false, true]);
    assert.deepEqual(v.lignes.map((l) => l[0]), ["📁 Outils", "📁 Vide", "Lisez-moi.txt"]);
    assert.match(v.expire, /^(⚡ Accès direct Google|Accès par le serveur) · Session valable encore (1 h 00|59 min)$/);
    assert.deepEqual(run.fautes, []);
  } finally {
    await tel.contexte.close();
    await run.fermer();
  }
});

test("une demande poussée au téléphone y apparaît en notification ; un refus amène une nouvelle demande", async () => {
  const run = await commencer(navigateur, { approuver: false });
  const tel = await telephone(run);
  try {
    const premier = await verrouPret(run);
    await run.page.locator("#distance").click();
    await attendre(async () => (await vue(run.page)).msgVerrou ===
      "Demande envoyée sur le téléphone de Ardevin. En attente de son empreinte…", "le message d'attente de l'empreinte");

    await tel.page.goto(run.demo.url + "/telephone");
    const cartes = tel.page.locator(".demande");
    assert.equal(await cartes.count(), 1);
    assert.equal(await cartes.locator(".push").textContent(), "Notification push");
    assert.equal(await cartes.locator(".code").textContent(), premier.code);

    await cartes.getByRole("button", { name: "Refuser" }).click();
    assert.equal(await tel.page.locator("h1.etat").textContent(), "Demande refusée.");
    // The toolbox puts a new request on offer, the old one's QR code gone with it.
    const [refusee] = await run.demo.demandes();
    await attendre(async () => (await run.demo.demandes()).some((d) => d.etat === "attente"), "une nouvelle demande");
    const nouvelle = (await run.demo.demandes()).find((d) => d.etat === "attente");
    assert.notEqual(nouvelle.id, refusee.id);
    await attendre(async () => (await vue(run.page)).code === nouvelle.code, "le code de la nouvelle demande");
    const v = await vue(run.page);
    assert.deepEqual([v.verrou, v.msgVerrou], [true, "En attente de validation…"]);
    assert.equal(await lienDuQr(run), `${run.demo.url}/approuver?id=${nouvelle.id}`);

    // The phone's list shows the new request, not pushed; approving it there opens the folder.
    await tel.page.goto(run.demo.url + "/telephone");
    assert.equal(await cartes.count(), 1);
    assert.equal(await cartes.locator(".push").count(), 0);
    assert.equal(await cartes.locator(".code").textContent(), nouvelle.code);
    await cartes.getByRole("button", { name: "Approuver" }).click();
    assert.equal(await tel.page.locator("h1.etat").textContent(), "Demande approuvée.");
    await racineAffichee(run.page);
    assert.deepEqual(run.fautes, []);
  } finally {
    await tel.contexte.close();
    await run.fermer();
  }
});
