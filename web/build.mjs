// Builds the studio page into a folder a static server can serve: the page's
// script, its render Worker and its AudioWorklet bundled and minified, the
// module, the page, and the example songs with an index of their titles.
//
//   node web/build.mjs --out DIR --module DIR_WITH_synth_web.js
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = dirname(fileURLToPath(import.meta.url));
const sourceDir = resolve(webDir, '..');
const studioDir = join(webDir, 'studio');

function usage(message) {
  console.error(`build.mjs: ${message}`);
  console.error('usage: node web/build.mjs --out DIR --module DIR_WITH_synth_web.js');
  process.exit(2);
}

const options = {};
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i += 2) {
  const name = args[i];
  if (name !== '--out' && name !== '--module') usage(`unknown option '${name}'`);
  if (args[i + 1] === undefined) usage(`${name} needs a folder`);
  options[name.slice(2)] = resolve(args[i + 1]);
}
if (!options.out || !options.module) usage('both --out and --module are needed');
for (const file of ['synth_web.js', 'synth_web.wasm']) {
  if (!existsSync(join(options.module, file))) {
    console.error(`build.mjs: ${join(options.module, file)} not found: build the synth_web target first`);
    process.exit(1);
  }
}

let esbuild;
try {
  esbuild = await import('esbuild');
} catch {
  console.error(`build.mjs: esbuild is not installed in ${join(webDir, 'node_modules')}: run 'npm ci' in ${webDir}`);
  process.exit(1);
}

// The editor and the piano are written beside the page; until they are
// there, the page builds with a plain text area and without a piano.
const src = join(studioDir, 'src');
const standIns = {
  'studio:editor': [join(src, 'editor', 'index.js'), join(src, 'plain_editor.js')],
  'studio:piano': [join(src, 'piano.js'), join(src, 'no_piano.js')],
};
const parts = {
  name: 'studio-parts',
  setup(build) {
    build.onResolve({ filter: /^studio:/ }, (args) => {
      const choices = standIns[args.path];
      if (!choices) return { errors: [{ text: `unknown part ${args.path}` }] };
      return { path: choices.find((p) => existsSync(p)) };
    });
  },
};

mkdirSync(join(options.out, 'songs'), { recursive: true });
const common = {
  bundle: true,
  minify: true,
  sourcemap: 'linked',
  target: 'es2022',
  logLevel: 'warning',
  loader: { '.md': 'text' },
  plugins: [parts],
};
try {
  await Promise.all([
    esbuild.build({ ...common, entryPoints: [join(src, 'main.js')], format: 'esm',
                    outfile: join(options.out, 'main.js') }),
    esbuild.build({ ...common, entryPoints: [join(src, 'worker.js')], format: 'iife',
                    outfile: join(options.out, 'worker.js') }),
    esbuild.build({ ...common, entryPoints: [join(src, 'worklet.js')], format: 'iife',
                    outfile: join(options.out, 'worklet.js') }),
  ]);
} catch {
  // esbuild has said what and where.
  process.exit(1);
}

for (const file of ['index.html', 'style.css']) copyFileSync(join(studioDir, file), join(options.out, file));
for (const file of ['synth_web.js', 'synth_web.wasm']) {
  copyFileSync(join(options.module, file), join(options.out, file));
}

// The songs a click away: the shipped song, the examples, the tutorial's
// steps, each titled by its first comment line.
function titleOf(path) {
  const first = readFileSync(path, 'utf8').split('\n').find((line) => line.trim() !== '') ?? '';
  const title = first.replace(/^\s*#\s*/, '').trim();
  return title || path.split('/').pop();
}
const songs = [{ file: 'shipped.song', path: join(sourceDir, 'song', 'shipped.song'), group: 'Songs' }];
for (const [folder, group, prefix] of [['examples', 'Examples', ''],
                                       [join('examples', 'tutorial'), 'Tutorial', 'tutorial-']]) {
  for (const name of readdirSync(join(sourceDir, folder)).filter((f) => f.endsWith('.song')).sort()) {
    songs.push({ file: prefix + name, path: join(sourceDir, folder, name), group });
  }
}
const index = songs.map(({ file, path, group }) => {
  copyFileSync(path, join(options.out, 'songs', file));
  const title = file === 'shipped.song' ? 'The shipped song' : titleOf(path);
  return { file: `songs/${file}`, title, group };
});
writeFileSync(join(options.out, 'songs', 'index.json'), JSON.stringify(index, null, 1) + '\n');
console.log(`studio built in ${options.out}`);
