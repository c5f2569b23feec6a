// What every browser test needs: Debian's chromium driven by playwright-core, the page opened
// on a fresh stand-in of the program with a fake clock, and ways to move that clock one poll
// at a time and to know when the page has taken a reply in.
"use strict";

const { chromium } = require("playwright-core");
const { Maquette } = require("./maquette.js");

// Any moment will do; the page only measures intervals.
const DEBUT = Date.UTC(2025, 2, 14, 9, 0, 0);
const PERIODE = 1500;

async function lancerNavigateur() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "chromium",
    // chromium refuses to start as root inside its sandbox.
    chromiumSandbox: process.getuid() !== 0,
    args: [
      "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
    ],
  });
}

// Where the clock stands once the page is open: the installed clock runs until paused, the
// margin covers a busy machine, and no timer exists before the page is loaded.
const OUVERTURE = DEBUT + 10 * 60 * 1000;

// Opens the page on a new stand-in whose actions `preparer` scripts beforehand. The clock is
// frozen from the start: timers fire only when a test moves it. Waits for the first poll's
// reply to be taken in unless `attendrePremier` is false (the first reply is held back).
// `fenetre` gives the viewport's size. With `fermable` the page is opened by a script of
// another page, as the application window opens it on its address alone, so that the page may
// close its window; requests before the first poll are then not recorded.
// Alert boxes are accepted and their texts collected in `alertes`. Dates show in Paris time.
async function ouvrirPage(navigateur, {
  preparer = () => {}, attendrePremier = true, fenetre = { width: 1280, height: 720 }, fermable = false,
} = {}) {
  const maquette = await new Maquette().demarrer();
  const contexte = await navigateur.newContext({ viewport: fenetre, timezoneId: "Europe/Paris" });
  const fermer = async () => {
    await contexte.close();
    await maquette.arreter();
  };
  try {
    preparer(maquette);
    await contexte.clock.install({ time: DEBUT });
    await contexte.clock.pauseAt(OUVERTURE);
    let page;
    if (fermable) {
      const ouvrante = await contexte.newPage();
      await ouvrante.goto(maquette.adresse + "ouvrante");
      [page] = await Promise.all([
        contexte.waitForEvent("page"),
        ouvrante.evaluate((adresse) => { window.open(adresse); }, maquette.adresse),
      ]);
    } else {
      page = await contexte.newPage();
    }
    const fautes = [];
    page.on("pageerror", (e) => fautes.push(e));
    const requetes = [];
    page.on("request", (r) => requetes.push(r.url()));
    const alertes = [];
    page.on("dialog", (d) => {
      alertes.push(d.message());
      d.accept().catch(() => {});
    });
    if (fermable) {
      await page.waitForLoadState();
      if (attendrePremier) await attendre(() => page.evaluate(() => connecte !== null), "le premier sondage");
    } else {
      const premier = attendreReponse(page, "etat");
      premier.catch(() => {});
      await page.goto(maquette.adresse);
      if (attendrePremier) await premier;
    }
    if (attendrePremier) await synchroniser(page);
    return { page, maquette, fautes, requetes, alertes, fermer };
  } catch (e) {
    await fermer();
    throw e;
  }
}

// Resolves once the page has received the whole reply (or the cut) of its next call of `action`.
function attendreReponse(page, action) {
  const fin = (requete) => new URL(requete.url()).pathname.endsWith("/api/" + action);
  return Promise.race([
    page.waitForEvent("requestfinished", { predicate: fin, timeout: 10000 }),
    page.waitForEvent("requestfailed", { predicate: fin, timeout: 10000 }),
  ]);
}

// A whole round trip of the page's own: replies that arrived before it have been taken in by
// the time it is back.
async function synchroniser(page) {
  await page.evaluate(() => fetch("synchronisation", { cache: "no-store" }).then((r) => r.text()));
}

// Runs `geste` (a click, say) and waits until the page has taken in the reply of the call of
// `action` that it causes.
async function apres(page, action, geste) {
  const reponse = attendreReponse(page, action);
  await geste();
  await reponse;
  await synchroniser(page);
}

// Moves the clock to the next poll and waits until the page has taken its reply in.
async function sonder(page) {
  const reponse = attendreReponse(page, "etat");
  await page.clock.runFor(PERIODE);
  await reponse;
  await synchroniser(page);
}

// Waits, in real time, for a condition on the page that follows a reply the test let go.
async function attendre(condition, description) {
  const limite = Date.now() + 5000;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > limite) throw new Error("toujours pas vrai après 5 s : " + description);
    await new Promise((r) => setTimeout(r, 10));
  }
}

module.exports = {
  DEBUT, OUVERTURE, PERIODE, lancerNavigateur, ouvrirPage, attendreReponse, apres, synchroniser, sonder, attendre,
};
