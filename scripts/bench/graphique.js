'use strict';
// One SVG chart of the rates (MiB/s) of every scenario that copies data: a panel per scenario
// with its own scale, a bar per tool at its median and a whisker from its min to its max.

const couleurs = { ardev: '#1f6fb2', pair: '#8c8c8c', limite: '#d08a2c' };
const echapper = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

function svg(synthese) {
  const largeur = 960;
  const gauche = 330;
  const droite = 90;
  const barre = 14;
  const pas = 20;
  const elements = [];
  let y = 40;
  elements.push(`<text x="${largeur / 2}" y="22" text-anchor="middle" font-size="16" font-weight="bold">MiB/s per scenario (median, min–max)</text>`);
  for (const s of synthese.scenarios.filter((x) => x.mesure !== 'duree')) {
    const outils = s.outils.filter((o) => o.resume.mibs);
    if (!outils.length) continue;
    const max = Math.max(...outils.map((o) => o.resume.mibs.max));
    const echelle = (v) => gauche + ((largeur - gauche - droite) * v) / max;
    elements.push(`<text x="10" y="${y + 12}" font-size="13" font-weight="bold">${echapper(`${s.id}: ${s.titre}`)}</text>`);
    y += 22;
    for (const o of outils) {
      const { mediane, min, max: haut } = o.resume.mibs;
      const milieu = y + barre / 2;
      elements.push(
        `<text x="${gauche - 8}" y="${milieu + 4}" text-anchor="end" font-size="11">${echapper(`${o.outil} ${o.mode}`)}</text>`,
        `<rect x="${gauche}" y="${y}" width="${Math.max(1, echelle(mediane) - gauche).toFixed(1)}" height="${barre}" fill="${couleurs[o.role]}"/>`,
        `<line x1="${echelle(min).toFixed(1)}" x2="${echelle(haut).toFixed(1)}" y1="${milieu}" y2="${milieu}" stroke="#222" stroke-width="1.5"/>`,
        `<text x="${(echelle(haut) + 6).toFixed(1)}" y="${milieu + 4}" font-size="11">${mediane.toFixed(mediane < 10 ? 2 : 0)}</text>`,
      );
      y += pas;
    }
    y += 14;
  }
  const legende = Object.entries({ ardev: 'ardev', pair: 'peers', limite: 'limits' })
    .map(([role, nom], i) => `<rect x="${10 + i * 110}" y="${y}" width="12" height="12" fill="${couleurs[role]}"/><text x="${28 + i * 110}" y="${y + 11}" font-size="12">${nom}</text>`)
    .join('');
  y += 24;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${largeur}" height="${y}" viewBox="0 0 ${largeur} ${y}" font-family="sans-serif">\n<rect width="100%" height="100%" fill="white"/>\n${elements.join('\n')}\n${legende}\n</svg>\n`;
}

module.exports = { svg };
