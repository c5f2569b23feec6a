'use strict';
// Figures over repeated runs: median with its spread, percentiles, and the units of the report.

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

function trier(valeurs) {
  return [...valeurs].sort((a, b) => a - b);
}

function mediane(valeurs) {
  const v = trier(valeurs);
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Nearest-rank percentile: the smallest value with at least p % of the values at or below it.
function centile(valeurs, p) {
  const v = trier(valeurs);
  return v[Math.max(0, Math.ceil((p / 100) * v.length) - 1)];
}

// { mediane, min, max, n } of the values, or null when there is none.
function resumer(valeurs) {
  if (!valeurs.length) return null;
  const v = trier(valeurs);
  return { mediane: mediane(v), min: v[0], max: v[v.length - 1], n: v.length };
}

module.exports = { MiB, GiB, mediane, centile, resumer };
