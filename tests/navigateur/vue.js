// What the page shows, read as texts, for the browser tests of both suites (the page against
// the stand-in here, against the real program in tests/bout_en_bout/).
"use strict";

// Which view is on show; the header's info; the lock screen: its code, message and the message's
// class, the QR image's address and how many nodes its box holds; the tools view: the breadcrumb
// (links in [brackets], bold text in *stars*), the listing's message line and its class, the
// table's cells, the line above the tasks, the task blocks (a bar as its value and maximum, or
// "occupée" without value) and the session line; the end screen's text. After the end screen
// has replaced the page, what is gone reads null (or empty).
function vue(page) {
  return page.evaluate(() => {
    const texte = (id) => document.getElementById(id)?.textContent ?? null;
    const classe = (id) => document.getElementById(id)?.className ?? null;
    const morceau = (n) => {
      if (n.nodeName === "A") return "[" + n.textContent + "]";
      if (n.nodeName === "B") return "*" + n.textContent + "*";
      return n.textContent;
    };
    const barre = (p) => {
      if (!p) return null;
      return p.hasAttribute("value") ? { valeur: p.value, max: p.max } : "occupée";
    };
    return {
      verrou: document.getElementById("verrou")?.hidden === false,
      outils: document.getElementById("outils")?.hidden === false,
      entete: texte("entete"),
      code: texte("code"),
      msgVerrou: texte("msgVerrou"),
      classeVerrou: classe("msgVerrou"),
      qr: document.querySelector("#qr img")?.getAttribute("src") ?? "",
      qrEnfants: document.getElementById("qr")?.childNodes.length ?? 0,
      chemin: [...(document.getElementById("chemin")?.childNodes ?? [])].map(morceau).join(""),
      msgListe: texte("msgListe"),
      classeListe: classe("msgListe"),
      lignes: [...document.querySelectorAll("#liste tr")].map((tr) => [...tr.cells].map((td) => td.textContent)),
      copies: document.querySelector("#telechs > p")?.textContent ?? null,
      taches: [...document.querySelectorAll("#telechs .tache")].map((b) => ({
        nom: b.querySelector(".nom").textContent,
        detail: b.querySelector(".detail").textContent,
        bouton: b.querySelector("button")?.textContent ?? null,
        barre: barre(b.querySelector("progress")),
        erreur: b.querySelector(".erreur")?.textContent ?? null,
      })),
      expire: texte("expire"),
      fin: document.querySelector(".terminee")?.textContent ?? null,
    };
  });
}

module.exports = { vue };
