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

// Opens the page on a new stand-in whose actions `preparer` scripts beforehand. The clock is
// frozen from the start: timers fire only when a test moves it. Waits for the first poll's
// reply to be taken in unless `attendrePremier` is false (the first reply is held back).
async function ouvrirPage(navigateur, { preparer = () => {}, attendrePremier = true } = {}) {
  const maquette = await new Maquette().demarrer();
  const contexte = await navigateur.newContext();
  const fermer = async () => {
    await contexte.close();
    await maquette.arreter();
  };
  try {
    preparer(maquette);
    const page = await contexte.newPage();
    const fautes = [];
    page.on("pageerror", (e) => fautes.push(e));
    const requetes = [];
    page.on("request", (r) => requetes.push(r.url()));
    await page.clock.install({ time: DEBUT });
    // The installed clock runs until paused; the margin covers a busy machine, and no timer
    // exists before the page is loaded.
    await page.clock.pauseAt(DEBUT + 10 * 60 * 1000);
    const premier = attendreReponse(page, "etat");
    premier.catch(() => {});
    await page.goto(maquette.adresse);
    if (attendrePremier) {
      await premier;
      await synchroniser(page);
    }
    return { page, maquette, fautes, requetes, fermer };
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

// Moves the clock to the next poll and waits until the page has taken its reply in.
async function sonder(page) {
  const reponse = attendreReponse(page, "etat");
  await page.clock.runFor(PERIODE);
  await reponse;
  await synchroniser(page);
}

// What the lock screen shows.
async function ecranVerrou(page) {
  return page.evaluate(() => {
    const msg = document.getElementById("msgVerrou");
    return {
      code: document.getElementById("code").textContent,
      message: msg.textContent,
      classe: msg.className,
      entete: document.getElementById("entete").textContent,
      qr: document.querySelector("#qr img")?.getAttribute("src") ?? "",
      qrEnfants: document.getElementById("qr").childNodes.length,
      verrouVisible: !document.getElementById("verrou").hidden,
      outilsVisible: !document.getElementById("outils").hidden,
    };
  });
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
  DEBUT, PERIODE, lancerNavigateur, ouvrirPage, attendreReponse, synchroniser, sonder,
  ecranVerrou, attendre,
};
