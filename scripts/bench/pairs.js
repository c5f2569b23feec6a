'use strict';
// The other downloaders (peers) and the machine's limits, each run as its own process against
// the demo server's static URLs of the same files, with its time, CPU and peak memory taken by
// GNU time.
//
// Every entry: { outil, mode, role ("pair" or "limite"), executer(ctx) }, where ctx holds the
// demo server, the scenario's tree (plan entry), the data folder and a fresh scratch folder;
// `executer` resolves { duree, cpu, rss } and, when it copied files, `sortie`: the folder that
// stands for the tree's root (or for the single file's folder).

const fs = require('node:fs');
const path = require('node:path');
const { mesurer, executer } = require('./processus');

const RCLONE = ['--config', '/dev/null', '-q'];
const rcloneUrl = (ctx) => ['--http-url', ctx.demo.statique('')];
const ARIA2 = ['-q', '--file-allocation=falloc', '--allow-overwrite=true', '--auto-file-renaming=false'];

// The single file of a one-file tree, and where a peer writes it.
const unique = (ctx) => ctx.arbre.fichiers[0];
const destination = (ctx) => path.join(ctx.travail, path.posix.basename(unique(ctx).rel));

async function copie(ctx, commande, args, sortie = ctx.travail) {
  return { ...(await mesurer(commande, args)), sortie };
}

const pairsFichier = [
  {
    outil: 'curl',
    mode: '1 stream',
    executer: (ctx) => copie(ctx, 'curl', ['-sS', '--fail', '-o', destination(ctx), ctx.demo.statique(unique(ctx).rel)]),
  },
  {
    outil: 'wget2',
    mode: '--max-threads 8 --chunk-size 8M',
    executer: (ctx) =>
      copie(ctx, 'wget2', ['-q', '--max-threads=8', '--chunk-size=8M', '-O', destination(ctx), ctx.demo.statique(unique(ctx).rel)]),
  },
  {
    outil: 'aria2c',
    mode: '-x8 -s8',
    executer: (ctx) =>
      copie(ctx, 'aria2c', [...ARIA2, '-x8', '-s8', '-k8M', '-d', ctx.travail, '-o', path.basename(destination(ctx)), ctx.demo.statique(unique(ctx).rel)]),
  },
  {
    outil: 'rclone',
    mode: '1 stream',
    executer: (ctx) =>
      copie(ctx, 'rclone', ['copyto', ...RCLONE, ...rcloneUrl(ctx), `:http:${unique(ctx).rel}`, destination(ctx), '--multi-thread-streams', '0']),
  },
  {
    outil: 'rclone',
    mode: '--multi-thread-streams 8',
    executer: (ctx) =>
      copie(ctx, 'rclone', [
        'copyto', ...RCLONE, ...rcloneUrl(ctx), `:http:${unique(ctx).rel}`, destination(ctx),
        '--multi-thread-streams', '8', '--multi-thread-cutoff', '16M',
      ]),
  },
];

// For the peers that do not explore folders: the tree's files as a list of URLs and local paths.
function listeUrls(ctx) {
  return ctx.arbre.fichiers.map((f) => ({
    url: ctx.demo.statique(f.rel),
    local: path.join(ctx.travail, ...path.posix.relative(ctx.arbre.racine, f.rel).split('/')),
  }));
}

const pairsArbre = [
  {
    outil: 'rclone',
    mode: '--transfers 8',
    executer: (ctx) => copie(ctx, 'rclone', ['copy', ...RCLONE, ...rcloneUrl(ctx), `:http:${ctx.arbre.racine}`, ctx.travail, '--transfers', '8']),
  },
  {
    outil: 'wget2',
    mode: '-r --max-threads 8',
    executer: (ctx) =>
      copie(ctx, 'wget2', [
        '-q', '-r', '-np', '-nH', `--cut-dirs=${1 + ctx.arbre.racine.split('/').length}`, '--max-threads=8',
        '--reject=index.html', '-P', ctx.travail, ctx.demo.statique(ctx.arbre.racine, true),
      ]),
  },
  {
    outil: 'aria2c',
    mode: '-j8, list of URLs',
    executer: (ctx) => {
      const liste = path.join(ctx.travail, '..', 'aria2c.txt');
      fs.writeFileSync(liste, listeUrls(ctx).map((f) => `${f.url}\n  dir=${path.dirname(f.local)}\n  out=${path.basename(f.local)}\n`).join(''));
      return copie(ctx, 'aria2c', [...ARIA2, '-j8', '-x1', '-i', liste]);
    },
  },
  {
    outil: 'curl',
    mode: '-Z --parallel-max 8, list of URLs',
    executer: (ctx) => {
      const liste = path.join(ctx.travail, '..', 'curl.txt');
      fs.writeFileSync(liste, listeUrls(ctx).map((f) => `url = "${f.url}"\noutput = "${f.local}"\n`).join(''));
      return copie(ctx, 'curl', ['-sS', '--fail', '--no-progress-meter', '-Z', '--parallel-max', '8', '--create-dirs', '-K', liste]);
    },
  },
];

// Inventory alone: the tree's folders listed, nothing copied. Checks that every folder was seen.
const pairsInventaire = [
  {
    outil: 'rclone',
    mode: 'lsf -R --checkers 4',
    async executer(ctx) {
      const sortie = path.join(ctx.travail, 'lsf.txt');
      const r = await mesurer('sh', ['-c', 'exec "$@" > "$0"', sortie, 'rclone', 'lsf', '-R', ...RCLONE, ...rcloneUrl(ctx), '--checkers', '4', `:http:${ctx.arbre.racine}`]);
      const vus = fs.readFileSync(sortie, 'utf8').split('\n').filter((l) => l.endsWith('/')).length;
      if (vus !== ctx.arbre.dossiers.length) throw new Error(`rclone lsf listed ${vus} folders of ${ctx.arbre.dossiers.length}`);
      return r;
    },
  },
];

// The limits of this machine for one file: the server's rate to /dev/null over 1 and 8
// connections, and the disk's through dd (with and without flushing to the disk) and cp from
// the source into the scratch folder.
const limites = [
  {
    outil: 'curl',
    mode: '1 stream to /dev/null',
    executer: (ctx) => mesurer('curl', ['-sS', '--fail', '-o', '/dev/null', ctx.demo.statique(unique(ctx).rel)]),
  },
  {
    outil: 'curl',
    mode: '8 ranges to /dev/null',
    async executer(ctx) {
      const { rel, taille } = unique(ctx);
      const part = Math.ceil(taille / 8);
      const debut = process.hrtime.bigint();
      const r = await Promise.all(
        Array.from({ length: 8 }, (_, i) =>
          mesurer('curl', ['-sS', '--fail', '-r', `${i * part}-${Math.min(taille, (i + 1) * part) - 1}`, '-o', '/dev/null', ctx.demo.statique(rel)]),
        ),
      );
      return {
        duree: Number(process.hrtime.bigint() - debut) / 1e9,
        cpu: r.reduce((s, x) => s + x.cpu, 0),
        rss: r.reduce((s, x) => s + x.rss, 0),
      };
    },
  },
  {
    outil: 'dd',
    mode: 'bs=8M into the target folder',
    executer: (ctx) => copie(ctx, 'dd', [`if=${path.join(ctx.donnees, unique(ctx).rel)}`, `of=${destination(ctx)}`, 'bs=8M', 'status=none']),
  },
  {
    // Not part of L: what writing the file costs when it must reach the disk before it counts.
    outil: 'dd',
    mode: 'bs=8M conv=fsync into the target folder',
    executer: (ctx) =>
      copie(ctx, 'dd', [`if=${path.join(ctx.donnees, unique(ctx).rel)}`, `of=${destination(ctx)}`, 'bs=8M', 'conv=fsync', 'status=none']),
  },
  {
    outil: 'cp',
    mode: 'into the target folder',
    executer: (ctx) => copie(ctx, 'cp', [path.join(ctx.donnees, unique(ctx).rel), destination(ctx)]),
  },
];

// The first line of each tool's own version text.
async function versions() {
  const v = {};
  for (const [outil, args] of [['rclone', ['version']], ['wget2', ['--version']], ['aria2c', ['--version']], ['curl', ['--version']], ['dd', ['--version']], ['cp', ['--version']]]) {
    try {
      v[outil] = (await executer(outil, args)).sortie.split('\n')[0].trim();
    } catch (e) {
      v[outil] = `unavailable (${e.message.split('\n')[0]})`;
    }
  }
  return v;
}

const avecRole = (role, liste) => liste.map((e) => ({ ...e, role }));

module.exports = {
  pairsFichier: avecRole('pair', pairsFichier),
  pairsArbre: avecRole('pair', pairsArbre),
  pairsInventaire: avecRole('pair', pairsInventaire),
  limites: avecRole('limite', limites),
  versions,
};
