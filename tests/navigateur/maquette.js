// A stand-in for the program's local web front, so that the page can be tested on its own:
// it serves ui/index.html and the QR code library below a random prefix, and answers the
// actions of the local API with what each test scripts; unscripted, it reports a lock screen,
// makes a task for each copy request and acknowledges "ouvrir", "dossier" and "quitter".
"use strict";

const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");
const crypto = require("node:crypto");

const RACINE = path.resolve(__dirname, "..", "..");
const PAGE = path.join(RACINE, "ui", "index.html");
const QRCODE = path.join(RACINE, "node_modules", "qrcode-generator", "dist", "qrcode.js");

// The program's JSON text: "<", ">" and "&" escaped, a line feed after the value.
function texteJSON(valeur) {
  return JSON.stringify(valeur)
    .replace(/</g, "\\u003c").replace(/>/g, "\\u003e").replace(/&/g, "\\u0026") + "\n";
}

function json(valeur, statut = 200) {
  return { statut, type: "application/json", corps: texteJSON(valeur) };
}

function erreur(texte) {
  return json({ error: texte }, 400);
}

const PAS_TROUVE = { statut: 404, type: "text/plain; charset=utf-8", corps: "404 page not found\n" };

const DOSSIER = "C:\\Users\\tech\\Desktop\\DEPANNAGE";

// A reply that never arrives: the connection is cut, as when the program has gone.
const COUPURE = { coupure: true };

// An "etat" reply as the program writes it; keys set to undefined are left out, and empty
// lists are written as null.
function etat(champs = {}) {
  const valeur = {
    computer: "PC-ATELIER",
    connecte: false,
    direct: false,
    dossier: DOSSIER,
    erreur: "",
    expiresAt: 0,
    lecteurs: null,
    notifie: "",
    telechs: null,
    ...champs,
  };
  for (const cle of ["lecteurs", "telechs"]) if (valeur[cle]?.length === 0) valeur[cle] = null;
  return json(valeur);
}

// A task in the program's JSON form: its fields in their order, "error", "lecteur" and "info"
// left out while empty.
function tache(champs = {}) {
  const t = {
    id: "0a1b2c3d", name: "", path: DOSSIER, dossier: false, done: 0, size: 0, files: 0, filesDone: 0,
    status: "liste", error: "", ratio: 0, speed: 0, lecteur: "", info: "", ...champs,
  };
  if (!t.error) delete t.error;
  if (!t.lecteur) delete t.lecteur;
  if (!t.info) delete t.info;
  return t;
}

// One item of a folder listing, its keys in the listing's order, "md5Checksum" and
// "unavailable" only when given.
function element({ folder = false, id, md5Checksum, mimeType = "application/octet-stream",
  modifiedTime = "2025-03-01T10:00:00Z", name, size = 0, unavailable }) {
  return {
    folder, id, ...(md5Checksum ? { md5Checksum } : {}), mimeType, modifiedTime, name, size,
    ...(unavailable ? { unavailable } : {}),
  };
}

// The reply of "liste": the listing as the program relays it, without a line feed after it.
function contenu({ id, name, parentId = null }, items = []) {
  return { statut: 200, type: "application/json", corps: texteJSON({ folder: { id, name, parentId }, items }).trimEnd() };
}

// A reply that a test hands over when it chooses: `attendue` is what the action returns,
// `livrer(reponse)` lets it go.
function retenue() {
  let livrer;
  const attendue = new Promise((r) => { livrer = r; });
  return { attendue, livrer };
}

class Maquette {
  constructor() {
    this.prefixe = "/" + crypto.randomBytes(16).toString("hex") + "/";
    // Tasks made by the default "telecharger" and "cle", in creation order; a test shows them
    // with etat({ telechs: maquette.taches }).
    this.taches = [];
    const copie = (dossier) => (params) => json(this.nouvelleTache(dossier, params));
    const ok = json({ ok: true });
    // action name -> reply, or function (params) -> reply or promise of a reply
    this.actions = {
      etat: etat(), telecharger: copie(false), cle: copie(true), ouvrir: ok, dossier: ok, quitter: ok,
    };
    this.appels = [];
    this.serveur = http.createServer((req, res) => this.servir(req, res));
  }

  async demarrer() {
    await new Promise((r) => this.serveur.listen(0, "127.0.0.1", r));
    this.adresse = `http://127.0.0.1:${this.serveur.address().port}${this.prefixe}`;
    return this;
  }

  async arreter() {
    this.serveur.closeAllConnections();
    await new Promise((r) => this.serveur.close(r));
  }

  // A new task as the program makes one for a copy request: the whole shared folder is named
  // DEPANNAGE and written into the download folder itself.
  nouvelleTache(dossier, { name = "", rel = "" }) {
    const morceaux = rel.split(/[\\/]/).filter((m) => m && m !== "." && m !== "..");
    const t = tache({
      id: crypto.randomBytes(4).toString("hex"),
      name: dossier && !morceaux.length ? "DEPANNAGE" : name,
      path: [DOSSIER, ...morceaux].join("\\"),
      dossier,
    });
    this.taches.push(t);
    return t;
  }

  // The calls received for one action, each {url: the request's raw target, requete: raw query
  // text, params, entetes}.
  appelsDe(action) {
    return this.appels.filter((a) => a.action === action);
  }

  async servir(req, res) {
    const url = new URL(req.url, "http://127.0.0.1");
    if (!url.pathname.startsWith(this.prefixe)) return envoyer(res, PAS_TROUVE);
    const reste = url.pathname.slice(this.prefixe.length);
    if (reste === "" || reste === "index.html") {
      return envoyer(res, { statut: 200, type: "text/html; charset=utf-8", corps: fs.readFileSync(PAGE) });
    }
    if (reste === "qrcode.js") {
      return envoyer(res, { statut: 200, type: "text/javascript; charset=utf-8", corps: fs.readFileSync(QRCODE) });
    }
    if (!reste.startsWith("api/")) return envoyer(res, PAS_TROUVE);
    const action = reste.slice(4);
    const requete = url.search.replace(/^\?/, "");
    this.appels.push({
      action, url: req.url, requete, params: Object.fromEntries(url.searchParams), entetes: req.headers,
    });
    const regle = Object.hasOwn(this.actions, action) ? this.actions[action] : PAS_TROUVE;
    const reponse = await (typeof regle === "function" ? regle(Object.fromEntries(url.searchParams)) : regle);
    if (reponse.coupure) return req.socket.destroy();
    envoyer(res, reponse);
  }
}

function envoyer(res, { statut, type, corps }) {
  res.writeHead(statut, { "Content-Type": type, "Cache-Control": "no-store" });
  res.end(corps);
}

module.exports = {
  Maquette, etat, tache, element, contenu, json, erreur, retenue, texteJSON, PAS_TROUVE, COUPURE, DOSSIER,
};
