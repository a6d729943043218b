// A static server for the built studio with the headers that make the page
// cross-origin isolated (shared memory between the page, its Worker and its
// worklet), for trying the page without the native tool.
//
//   node web/test/serve.mjs DIR [PORT] [--plain]
//
// PORT 0 picks a free port; --plain leaves the isolation headers out, for
// the page's way without shared memory.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';

const plain = process.argv.includes('--plain');
const [dirArg, portArg = '8781'] = process.argv.slice(2).filter((a) => a !== '--plain');
if (!dirArg) {
  console.error('usage: node serve.mjs DIR [PORT] [--plain]');
  process.exit(2);
}
const root = resolve(dirArg);
const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.json': 'application/json', '.wasm': 'application/wasm',
  '.song': 'text/plain; charset=utf-8', '.map': 'application/json', '.png': 'image/png',
};

const server = createServer((request, response) => {
  const headers = plain ? { 'Cache-Control': 'no-cache' } : {
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Embedder-Policy': 'require-corp',
    'Cache-Control': 'no-cache',
  };
  const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
  const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
  let size = -1;
  try {
    if (file === root || file.startsWith(root + sep)) size = statSync(file).isFile() ? statSync(file).size : -1;
  } catch {
    size = -1;
  }
  if (size < 0) {
    response.writeHead(404, { ...headers, 'Content-Type': 'text/plain' });
    response.end(`${path}: not found\n`);
    return;
  }
  response.writeHead(200, { ...headers, 'Content-Type': types[extname(file)] ?? 'application/octet-stream',
                            'Content-Length': size });
  createReadStream(file).pipe(response);
});
server.listen(Number(portArg), '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
