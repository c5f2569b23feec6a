// A stand-in for the program's local web front, so that the page can be tested on its own:
// it serves ui/index.html and the QR code library below a random prefix, and answers the
// actions of the local API with what each test scripts.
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

// A reply that never arrives: the connection is cut, as when the program has gone.
const COUPURE = { coupure: true };

// An "etat" reply as the program writes it; keys set to undefined are left out.
function etat(champs = {}) {
  return json({
    computer: "PC-ATELIER",
    connecte: false,
    direct: false,
    dossier: "C:\\Users\\tech\\Desktop\\DEPANNAGE",
    erreur: "",
    expiresAt: 0,
    lecteurs: null,
    notifie: "",
    telechs: null,
    ...champs,
  });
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
    // action name -> reply, or function (params) -> reply or promise of a reply
    this.actions = { etat: etat() };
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

module.exports = { Maquette, etat, json, erreur, retenue, texteJSON, PAS_TROUVE, COUPURE };
