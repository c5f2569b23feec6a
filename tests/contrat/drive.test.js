// The demo server's Drive stand-in against Google's own published Node client for Drive v3
// (@googleapis/drive, with its gaxios transport): listings by pages with the fields asked for,
// queries and orders, files.get with fields, byte ranges, exports, and every refusal, scripted
// or not, must decode as the client expects them from Drive. The client is pointed at the
// stand-in with its rootUrl option and given a fixed access token: it fetches nothing else, and
// every connection of this process is checked to go to the loopback.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { drive_v3, auth } = require("@googleapis/drive");
const { GaxiosError } = require(require.resolve("gaxios", { paths: [require.resolve("@googleapis/drive")] }));
const { ServeurDemo } = require("../bout_en_bout/intervention.js");

// Every connection this process opens, by host: all must go to the stand-in on the loopback.
const connexions = [];
const connecter = net.Socket.prototype.connect;
net.Socket.prototype.connect = function connect(...args) {
  const options = Array.isArray(args[0]) ? args[0][0] : typeof args[0] === "object" ? args[0] : { host: args[1] };
  connexions.push(options?.path ? `unix:${options.path}` : options?.host ?? "localhost");
  return connecter.apply(this, args);
};

const DOSSIER = "application/vnd.google-apps.folder";
const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Bytes of a file, drawn from its name.
function octets(nom, taille) {
  const b = Buffer.alloc(taille);
  let graine = crypto.createHash("sha256").update(nom).digest();
  for (let i = 0; i < taille; i += graine.length) {
    graine.copy(b, i);
    graine = crypto.createHash("sha256").update(graine).digest();
  }
  return b;
}
const md5 = (b) => crypto.createHash("md5").update(b).digest("hex");

// The shared folder: twelve drivers whose names sort naturally, a sub-folder, one driver in
// the trash, documents, a form, one document too large to export, a file its owner forbids
// downloading, one whose checksum is not that of its bytes, shortcuts to a file and a folder.
const PILOTES = Array.from({ length: 12 }, (_, i) => `pilote ${i + 1}.exe`);
const FICHIERS = {
  ...Object.fromEntries(PILOTES.map((nom, i) => [`Pilotes/${nom}`, octets(nom, 1000 + 37 * i)])),
  "Pilotes/vieux.exe": octets("vieux", 50),
  "Rapport.gdoc": "Client : Dupont & fils\nRéparation du démarrage\n",
  "Sondage.gform": "Êtes-vous satisfait ?\n",
  "Inventaire.gdoc": "Poste : PC de bureau\n".repeat(600000),
  "l'outil.txt": "un nom avec une apostrophe\n",
  "secret.pdf": "%PDF-1.4 secret\n",
  "altere.bin": octets("altere", 4096),
  "Vers pilote.gshortcut": "Pilotes/pilote 1.exe\n",
  "Vers Pilotes.gshortcut": "Pilotes\n",
  ".attributs-drive.json": JSON.stringify({
    "Pilotes/vieux.exe": { trashed: true },
    "secret.pdf": { canDownload: false },
    "altere.bin": { md5Checksum: md5(Buffer.from("autre chose")) },
  }),
};

let dossier, demo, drive, jeton, racine, id;

// A Google access token from the stand-in, as the toolbox gets one: a session approved at once
// (--auto-approbation), then tb-token.
async function jetonGoogle(url) {
  const action = async (nom, corps, entetes = {}) => {
    const r = await fetch(`${url}/api/session?action=${nom}`,
      corps ? { method: "POST", body: JSON.stringify(corps), headers: entetes } : { headers: entetes });
    assert.equal(r.status, 200, nom);
    return r.json();
  };
  const demande = await action("tb-create", { computer: "PC-CONTRAT" });
  const { token } = await action("tb-poll", { id: demande.id, secret: demande.secret });
  const acces = await fetch(`${url}/api/session?action=tb-token`, { headers: { Authorization: `Bearer ${token}` } });
  return (await acces.json()).accessToken;
}

// The client as an application builds it, on a fixed token that never expires here.
function client(jeton) {
  const oauth = new auth.OAuth2();
  oauth.setCredentials({ access_token: jeton, expiry_date: Date.now() + 3600 * 1000 });
  return new drive_v3.Drive({ rootUrl: demo.url + "/", auth: oauth });
}

// The error a call is refused with, checked to be the client's own.
async function refus(appel) {
  try {
    await appel;
  } catch (e) {
    assert.ok(e instanceof GaxiosError, `pas une GaxiosError : ${e}`);
    return e;
  }
  assert.fail("l'appel aurait dû être refusé");
}

// What Drive's error body says, as the client decoded it: for JSON calls in the error's cause
// (AIP-193 extraction), for every call in the response's data.
function raison(e) {
  return e.response.data.error.errors[0].reason;
}

// A header of a reply: this client's build hands its transport's Headers object on as the
// reply's headers, where its types promise a plain object; both are read.
function entete(reponse, nom) {
  const h = reponse.headers;
  return typeof h.get === "function" ? h.get(nom) : h[nom];
}

const pannes = (route, liste) => demo.controle("pannes", { route, pannes: liste });

before(async () => {
  dossier = fs.mkdtempSync(path.join(os.tmpdir(), "ardev-contrat-"));
  const partage = path.join(dossier, "partage");
  for (const [relatif, contenu] of Object.entries(FICHIERS)) {
    fs.mkdirSync(path.dirname(path.join(partage, relatif)), { recursive: true });
    fs.writeFileSync(path.join(partage, relatif), contenu);
  }
  fs.mkdirSync(path.join(partage, "Pilotes", "Anciens"));
  demo = await ServeurDemo.demarrer(partage, ["--auto-approbation"]);
  jeton = await jetonGoogle(demo.url);
  drive = client(jeton);
  const r = await drive.files.list({ q: "name = 'DEPANNAGE'", fields: "files(id)" });
  racine = r.data.files[0].id;
  // Ids by name, as a listing of the whole tree gives them.
  id = {};
  let suivante;
  do {
    const page = await drive.files.list({ pageSize: 1000, pageToken: suivante, fields: "nextPageToken,files(id,name)" });
    for (const f of page.data.files) id[f.name] = f.id;
    suivante = page.data.nextPageToken;
  } while (suivante);
});

after(async () => {
  await demo?.arreter();
  if (dossier) fs.rmSync(dossier, { recursive: true, force: true });
  assert.ok(connexions.length > 0);
  assert.deepEqual(connexions.filter((h) => h !== "127.0.0.1"), [], "toute connexion vers la boucle locale");
});

test("files.list : pages, ordre naturel, champs demandés seulement, corbeille exclue par la requête", async () => {
  const q = `'${id.Pilotes}' in parents and trashed = false`;
  const champs = "nextPageToken, files(id,name,mimeType,size,md5Checksum)";
  const noms = [];
  const tailles = [];
  let suivante;
  do {
    const r = await drive.files.list({ q, orderBy: "folder,name_natural", pageSize: 5, pageToken: suivante, fields: champs });
    assert.equal(r.status, 200);
    assert.ok(r.data.files.length <= 5);
    tailles.push(r.data.files.length);
    for (const f of r.data.files) {
      noms.push(f.name);
      if (f.mimeType === DOSSIER) {
        assert.deepEqual(Object.keys(f).sort(), ["id", "mimeType", "name"], "a folder has neither size nor md5");
        continue;
      }
      assert.deepEqual(Object.keys(f).sort(), ["id", "md5Checksum", "mimeType", "name", "size"]);
      const contenu = FICHIERS[`Pilotes/${f.name}`];
      assert.equal(f.size, String(contenu.length), "size is a decimal text");
      assert.equal(f.md5Checksum, md5(contenu));
    }
    suivante = r.data.nextPageToken;
    assert.ok(tailles.length <= 4);
  } while (suivante);
  assert.deepEqual(tailles, [5, 5, 3]);
  assert.deepEqual(noms, ["Anciens", ...PILOTES]);

  // By name (not natural), and descending.
  const parNom = await drive.files.list({ q, orderBy: "name desc", pageSize: 3, fields: "files(name)" });
  assert.deepEqual(parNom.data.files.map((f) => f.name), ["pilote 9.exe", "pilote 8.exe", "pilote 7.exe"]);

  // What Drive gives without fields; without "trashed = false" the trash is listed too.
  const defaut = await drive.files.list({ q: `'${id.Pilotes}' in parents`, pageSize: 1000 });
  assert.equal(defaut.data.kind, "drive#fileList");
  assert.equal(defaut.data.incompleteSearch, false);
  assert.equal(defaut.data.files.length, 14);
  assert.deepEqual(Object.keys(defaut.data.files[0]).sort(), ["id", "kind", "mimeType", "name"]);
  assert.ok(defaut.data.files.some((f) => f.name === "vieux.exe"));
  assert.equal(defaut.data.files.length, new Set(defaut.data.files.map((f) => f.id)).size);

  // A page token belongs to its query.
  const premiere = await drive.files.list({ q, pageSize: 5, fields: "nextPageToken" });
  const e = await refus(drive.files.list({ q: `'${id.Pilotes}' in parents`, pageToken: premiere.data.nextPageToken }));
  assert.equal(e.status, 400);
  assert.equal(e.code, 400);
  assert.equal(e.cause.errors[0].reason, "invalid");
  assert.equal(e.cause.errors[0].location, "pageToken");
  for (const pageSize of [0, 1001]) {
    const hors = await refus(drive.files.list({ q, pageSize }));
    assert.equal(raison(hors), "invalid", `pageSize ${pageSize}`);
  }
});

test("files.list : recherches par nom, type, négation, corbeille et guillemets", async () => {
  const noms = async (q) => {
    const r = await drive.files.list({ q, orderBy: "name", pageSize: 1000, fields: "files(name)" });
    return r.data.files.map((f) => f.name);
  };
  assert.deepEqual(await noms("name = 'l\\'outil.txt'"), ["l'outil.txt"]);
  assert.deepEqual(await noms(`mimeType = '${DOSSIER}' and trashed = false`), ["Anciens", "DEPANNAGE", "Pilotes"]);
  const inconnue = await refus(drive.files.list({ q: `'${racine}' in parents and not name contains 'x'` }));
  assert.equal(inconnue.status, 400);
  assert.equal(inconnue.cause.errors[0].location, "q");
  assert.deepEqual(await noms(`'${racine}' in parents and mimeType != 'application/vnd.google-apps.document'`
    + ` and not mimeType = '${DOSSIER}'`),
  ["altere.bin", "l'outil.txt", "secret.pdf", "Sondage", "Vers pilote", "Vers Pilotes"]);
  assert.deepEqual(await noms("trashed = true"), ["vieux.exe"]);
  assert.deepEqual(await noms(`name = 'Rapport' or name = 'Sondage'`), ["Rapport", "Sondage"]);
  const inconnu = await refus(drive.files.list({ q: "'inconnu' in parents" }));
  assert.equal(inconnu.status, 404);
  assert.equal(raison(inconnu), "notFound");
});

test("files.get : champs, capacités, raccourcis, liens d'export, champ inconnu", async () => {
  const get = async (nom, fields) => (await drive.files.get({ fileId: id[nom], fields })).data;
  assert.deepEqual(await get("DEPANNAGE", "id,name,parents,driveId"),
    { id: racine, name: "DEPANNAGE", parents: ["0AProprietaireArdevin"] });
  assert.deepEqual(await get("Vers pilote", "name,mimeType,size,shortcutDetails"), {
    name: "Vers pilote",
    mimeType: "application/vnd.google-apps.shortcut",
    shortcutDetails: { targetId: id["pilote 1.exe"], targetMimeType: "application/x-msdownload" },
  });
  assert.deepEqual((await get("Vers Pilotes", "shortcutDetails/targetMimeType")).shortcutDetails, { targetMimeType: DOSSIER });
  assert.deepEqual(await get("secret.pdf", "capabilities,trashed"), { capabilities: { canDownload: false }, trashed: false });
  assert.deepEqual(await get("vieux.exe", "trashed,capabilities/canDownload"), { trashed: true, capabilities: { canDownload: true } });
  const rapport = await get("Rapport", "size,md5Checksum,exportLinks,mimeType");
  assert.deepEqual(Object.keys(rapport).sort(), ["exportLinks", "mimeType"], "a Google document has neither size nor md5");
  assert.deepEqual(Object.keys(rapport.exportLinks).sort(), ["application/pdf", DOCX]);
  const lien = await fetch(rapport.exportLinks[DOCX], { headers: { Authorization: `Bearer ${jeton}` } });
  assert.equal(lien.status, 200);
  assert.equal(Buffer.from(await lien.arrayBuffer()).subarray(0, 4).toString("latin1"), "PK\x03\x04");
  assert.equal((await get("Sondage", "exportLinks")).exportLinks, undefined, "a form exports to nothing");
  assert.equal((await get("altere.bin", "md5Checksum")).md5Checksum, md5(Buffer.from("autre chose")));
  assert.deepEqual(await get("Rapport", undefined), { kind: "drive#file", id: id.Rapport, name: "Rapport", mimeType: "application/vnd.google-apps.document" });

  for (const fields of ["id,couleur", "capabilities(canFly)", "files(id)", "id("]) {
    const e = await refus(drive.files.get({ fileId: racine, fields }));
    assert.equal(e.status, 400, fields);
    assert.equal(e.code, 400, fields);
    assert.equal(e.cause.errors[0].reason, "invalidParameter", fields);
    assert.match(e.message, /^Invalid field selection /, fields);
  }
  const absent = await refus(drive.files.get({ fileId: "inconnu" }));
  assert.equal(absent.status, 404);
  assert.equal(absent.message, "File not found: inconnu.");
  assert.equal(absent.cause.errors[0].location, "fileId");
});

test("alt=media : plages d'octets, fichier entier, plage impossible", async () => {
  const contenu = FICHIERS["Pilotes/pilote 12.exe"];
  const media = (entetes) => drive.files.get({ fileId: id["pilote 12.exe"], alt: "media" },
    { responseType: "arraybuffer", headers: entetes });
  const plage = await media({ Range: "bytes=100-199" });
  assert.equal(plage.status, 206);
  assert.equal(entete(plage, "content-range"), `bytes 100-199/${contenu.length}`);
  assert.ok(Buffer.from(plage.data).equals(contenu.subarray(100, 200)));
  const fin = await media({ Range: `bytes=${contenu.length - 10}-` });
  assert.ok(Buffer.from(fin.data).equals(contenu.subarray(contenu.length - 10)));
  const entier = await media({});
  assert.equal(entier.status, 200);
  assert.ok(Buffer.from(entier.data).equals(contenu));
  const altere = await drive.files.get({ fileId: id["altere.bin"], alt: "media" }, { responseType: "arraybuffer" });
  assert.notEqual(md5(Buffer.from(altere.data)), md5(Buffer.from("autre chose")), "bytes that do not match their md5Checksum");

  const impossible = await refus(media({ Range: `bytes=${contenu.length}-` }));
  assert.equal(impossible.status, 416);
  assert.equal(entete(impossible.response, "content-range"), `bytes */${contenu.length}`);
  for (const [nom, attendu] of [["Rapport", "fileNotDownloadable"], ["Vers pilote", "fileNotDownloadable"],
    ["Pilotes", "fileNotDownloadable"], ["secret.pdf", "cannotDownloadFile"]]) {
    const e = await refus(drive.files.get({ fileId: id[nom], alt: "media" }, { responseType: "arraybuffer" }));
    assert.equal(e.status, 403, nom);
    assert.equal(raison(e), attendu, nom);
  }
});

test("files.export : documents Office et PDF, refus par genre et par taille", async () => {
  const exporter = (nom, mimeType) => drive.files.export({ fileId: id[nom], mimeType }, { responseType: "arraybuffer" });
  const docx = await exporter("Rapport", DOCX);
  assert.equal(docx.status, 200);
  assert.equal(entete(docx, "content-type"), DOCX);
  assert.equal(Buffer.from(docx.data).subarray(0, 4).toString("latin1"), "PK\x03\x04");
  const pdf = await exporter("Rapport", "application/pdf");
  assert.equal(Buffer.from(pdf.data).subarray(0, 5).toString("latin1"), "%PDF-");

  const cas = [
    ["Sondage", "application/pdf", 400, "badRequest"],
    ["Rapport", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", 400, "badRequest"],
    ["Vers pilote", "application/pdf", 400, "badRequest"],
    ["Inventaire", "application/pdf", 403, "exportSizeLimitExceeded"],
    ["l'outil.txt", "application/pdf", 403, "fileNotExportable"],
  ];
  for (const [nom, type, statut, attendu] of cas) {
    const e = await refus(exporter(nom, type));
    assert.equal(e.status, statut, nom);
    assert.equal(raison(e), attendu, nom);
    assert.equal(e.response.data.error.code, statut, nom);
  }
});

test("refus scriptés par raison, avec ou sans Retry-After, tels que le client les décode", async () => {
  const cas = [
    { google: "rateLimitExceeded", retryAfter: 5, statut: 403, domaine: "usageLimits", message: "Rate Limit Exceeded" },
    { google: "userRateLimitExceeded", statut: 403, domaine: "usageLimits", message: "User Rate Limit Exceeded" },
    { google: "rateLimitExceeded", demande: 429, retryAfter: 2, statut: 429, domaine: "usageLimits" },
    { google: "backendError", statut: 500, domaine: "global", message: "Backend Error" },
    { google: "backendError", demande: 503, retryAfter: 1, statut: 503, domaine: "global" },
    { google: "notFound", statut: 404, domaine: "global", message: `File not found: ${id["altere.bin"]}.` },
  ];
  for (const c of cas) {
    const quoi = `${c.google} ${c.statut}`;
    await pannes("drive-get", [{ google: c.google, ...(c.demande && { statut: c.demande }), ...(c.retryAfter !== undefined && { retryAfter: c.retryAfter }) }]);
    const e = await refus(drive.files.get({ fileId: id["altere.bin"], fields: "id" }, { retry: false }));
    assert.equal(e.status, c.statut, quoi);
    assert.equal(e.code, c.statut, quoi);
    assert.equal(e.cause.errors[0].reason, c.google, quoi);
    assert.equal(e.cause.errors[0].domain, c.domaine, quoi);
    if (c.message) assert.equal(e.message, c.message, quoi);
    assert.equal(entete(e.response, "retry-after"), c.retryAfter === undefined ? null : String(c.retryAfter), quoi);
  }

  // Refusals of a download, on the media route.
  for (const [google, domaine] of [["downloadQuotaExceeded", "usageLimits"], ["cannotDownloadAbusiveFile", "global"]]) {
    await pannes("drive-media", [{ google }]);
    const e = await refus(drive.files.get({ fileId: id["pilote 1.exe"], alt: "media" }, { responseType: "arraybuffer", retry: false }));
    assert.equal(e.status, 403, google);
    assert.equal(raison(e), google);
    assert.equal(e.response.data.error.errors[0].domain, domaine, google);
  }
  const ok = await drive.files.get({ fileId: id["pilote 1.exe"], alt: "media" }, { responseType: "arraybuffer" });
  assert.ok(Buffer.from(ok.data).equals(FICHIERS["Pilotes/pilote 1.exe"]), "every fault was taken by one request");
});

test("le client réessaie de lui-même les 429 et 5xx : chaque panne est prise par une requête", async () => {
  await demo.controle("reinitialiser");
  await pannes("drive-list", [{ google: "rateLimitExceeded", statut: 429, retryAfter: 0 }, { google: "backendError", statut: 503 }]);
  const r = await drive.files.list({ q: `'${racine}' in parents`, fields: "files(name)" },
    { retryConfig: { retryDelay: 0, retryDelayMultiplier: 1 } });
  assert.equal(r.status, 200);
  assert.ok(r.data.files.some((f) => f.name === "Rapport"));
  const journal = (await demo.journal()).filter((j) => j.route === "drive-list");
  assert.deepEqual(journal.map((j) => j.statut), [429, 503, 200]);
  for (const j of journal) {
    const entetes = Object.fromEntries(j.entetes.map(([n, v]) => [n.toLowerCase(), v]));
    assert.equal(entetes.authorization, `Bearer ${jeton}`);
    assert.match(entetes["user-agent"], /google-api-nodejs-client/);
  }
  // A 403 rate limit is not retried by the client: Drive's other refusals share its status.
  await pannes("drive-list", [{ google: "userRateLimitExceeded" }]);
  const e = await refus(drive.files.list({ q: `'${racine}' in parents` }, { retryConfig: { retryDelay: 0, retryDelayMultiplier: 1 } }));
  assert.equal(e.status, 403);
});

test("jeton inconnu : 401 authError", async () => {
  const e = await refus(client("jeton-inconnu").files.list({ q: `'${racine}' in parents` }));
  assert.equal(e.status, 401);
  assert.equal(e.code, 401);
  assert.equal(e.cause.errors[0].reason, "authError");
  assert.equal(e.cause.errors[0].location, "Authorization");
  assert.equal(entete(e.response, "www-authenticate"), 'Bearer realm="ardev-demo", error="invalid_token"');
});
