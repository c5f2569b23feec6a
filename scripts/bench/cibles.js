'use strict';
// The targets the copy engine is held to, each checked against this run's figures: "met",
// "missed", or "not measured" when a figure it needs is missing (a failed run, a filtered
// scenario).

const { MiB } = require('./mesures');
const { MORCEAUX } = require('./synthese');

const nomAcces = { direct: 'direct', relais: 'relay' };

// Whether two min–max spans overlap: a difference of medians inside them is not told apart
// from the variation between repetitions.
const seChevauchent = (a, b) => a && b && a.min <= b.max && b.min <= a.max;

function cibles({ scenarios, limites }) {
  const lignes = [];
  const scenario = (id) => scenarios.find((s) => s.id === id);
  // The toolbox in one access mode without polling, in one scenario.
  const ardev = (id, acces) => scenario(id)?.outils.find((o) => o.role === 'ardev' && o.acces === acces && !o.sondage);
  const med = (o) => o?.resume.valeur?.mediane;
  const ajouter = (cible, mesure, seuil, atteint, note) =>
    lignes.push({ cible, mesure, seuil, atteint: mesure == null || seuil == null ? null : atteint, note });

  const L = limites.L;
  const r1 = limites.unFlux?.mediane;
  ajouter('S1 direct ≥ 0.8 × L (MiB/s)', med(ardev('S1', 'direct')), L && 0.8 * L, med(ardev('S1', 'direct')) >= 0.8 * L);
  const meilleurS1 = scenario('S1')?.meilleur;
  ajouter(`S1 direct ≥ best peer (${meilleurS1 ? `${meilleurS1.outil} ${meilleurS1.mode}` : '–'}) (MiB/s)`, med(ardev('S1', 'direct')), med(meilleurS1),
    med(ardev('S1', 'direct')) >= med(meilleurS1));

  for (const acces of ['direct', 'relais']) {
    const o = ardev('S2', acces);
    const s2 = scenario('S2');
    const morceau = MORCEAUX[acces] / MiB;
    const seuil = r1 && s2 ? (0.9 * 8 * morceau) / (s2.delai / 1000 + morceau / r1) : null;
    ajouter(`S2 ${nomAcces[acces]} ≥ 0.9 × 8 × chunk / (delay + chunk / one stream's rate) (MiB/s)`, med(o), seuil, med(o) >= seuil);
    ajouter(`S2 ${nomAcces[acces]} ahead of every peer at +${s2?.delai} ms (best: ${s2?.meilleur ? `${s2.meilleur.outil} ${s2.meilleur.mode}` : '–'}) (MiB/s)`,
      med(o), med(s2?.meilleur), med(o) > med(s2?.meilleur));
  }

  const rclone = scenario('S3')?.outils.find((o) => o.outil === 'rclone');
  ajouter('S3 ≥ 0.8 × rclone --transfers 8 (MiB/s)', med(ardev('S3', 'direct')), med(rclone) && 0.8 * med(rclone), med(ardev('S3', 'direct')) >= 0.8 * med(rclone));
  ajouter('S4 ≥ 8,000 files/s on loopback', med(ardev('S4', 'direct')), scenario('S4') && 8000, med(ardev('S4', 'direct')) >= 8000);
  const s4d = scenario('S4+20ms');
  const duree = (o) => o?.resume.duree?.mediane;
  ajouter('S4 at +20 ms within 1.05 × the ideal time (s)', duree(ardev('S4+20ms', 'direct')), s4d?.ideal && 1.05 * s4d.ideal,
    duree(ardev('S4+20ms', 'direct')) <= 1.05 * s4d?.ideal);
  for (const id of ['S5-large', 'S5-profond']) {
    for (const acces of ['direct', 'relais']) {
      const s = scenario(id);
      ajouter(`${id} ${nomAcces[acces]} within 1.10 × the ideal time (s)`, duree(ardev(id, acces)), s?.ideal && 1.1 * s.ideal, duree(ardev(id, acces)) <= 1.1 * s?.ideal);
    }
  }

  for (const s of scenarios) {
    const toolbox = s.outils.filter((o) => o.role === 'ardev');
    const partiels = toolbox.reduce((n, o) => n + o.resume.partiels, 0);
    ajouter(`${s.id}: no ".partiel" file left after any run (files)`, partiels, 0, partiels === 0);
    const fautifs = toolbox.reduce((n, o) => n + o.resume.fautes.length + o.resume.erreurs.length, 0);
    ajouter(`${s.id}: every run ends "fini" with every byte as the source's (failed or wrong runs)`, fautifs, 0, fautifs === 0);
    for (const acces of ['direct', 'relais']) {
      const modes = s.outils.filter((o) => o.role === 'ardev' && o.acces === acces && o.resume.rssMax != null);
      if (!modes.length) continue;
      const rss = Math.max(...modes.map((o) => o.resume.rssMax)) / MiB;
      const seuil = (8 * MORCEAUX[acces]) / MiB + 24;
      ajouter(`${s.id} ${nomAcces[acces]}: peak RSS ≤ 8 chunks + 24 MiB (MiB)`, rss, seuil, rss <= seuil);
      const cpu = modes.find((o) => !o.sondage)?.resume.cpuParGiB?.mediane;
      if (cpu != null) ajouter(`${s.id} ${nomAcces[acces]}: CPU ≤ 1.0 s per GiB`, cpu, 1.0, cpu <= 1.0);
    }
  }

  for (const id of ['S1', 'S3']) {
    const sans = ardev(id, 'direct');
    const base = med(sans);
    for (const periode of [1500, 100]) {
      const o = scenario(id)?.outils.find((x) => x.role === 'ardev' && x.acces === 'direct' && x.sondage === periode);
      const lat = o?.resume.latences;
      ajouter(`S6 during ${id}, "etat" every ${periode / 1000} s: p99 < 20 ms (ms, ${lat?.n ?? 0} polls)`, lat?.p99, 20, lat?.p99 < 20);
      const cout = base && med(o) != null ? 100 * (1 - med(o) / base) : null;
      const bruit = seChevauchent(o?.resume.valeur, sans?.resume.valeur) ? 'within the run-to-run spread' : undefined;
      if (periode === 1500) ajouter(`S6 during ${id}, "etat" every 1.5 s: throughput cost < 2 % (%)`, cout, 2, cout < 2, bruit);
    }
  }
  return lignes.map((l) => {
    const resultat = l.atteint == null ? 'not measured' : l.atteint ? 'met' : 'missed';
    return { ...l, resultat: l.note ? `${resultat} (${l.note})` : resultat };
  });
}

module.exports = { cibles, seChevauchent };
