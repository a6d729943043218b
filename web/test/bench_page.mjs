// The studio's figures in Debian's Chromium: how fast the page renders the
// shipped song against the native tool on one thread, and how long from
// opening the page to its first sound.
//
//   node bench_page.mjs NATIVE_SYNTH STUDIO_DIR SOURCE_DIR [RUNS]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { launchBrowser, openStudio, serveStudio } from './browser.mjs';

const [nativeTool, studioDir, sourceDir, runsText = '3'] = process.argv.slice(2);
if (!sourceDir) {
  console.error('usage: node bench_page.mjs NATIVE_SYNTH STUDIO_DIR SOURCE_DIR [RUNS]');
  process.exit(2);
}
const runs = Number(runsText);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const shippedText = readFileSync(join(sourceDir, 'song', 'shipped.song'), 'utf8');

// The native render's own time, as the tool reports it: not its start-up,
// nor the mix report it renders after.
const nativeMs = [];
for (let i = 0; i < runs; ++i) {
  const said = execFileSync(nativeTool, ['render', '--threads', '1', '--format', 'f32', '-o', '/dev/null'],
                            { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  nativeMs.push(Number(said.match(/render time\s+([0-9.]+) s/)[1]) * 1000);
}

const server = await serveStudio(nativeTool, studioDir);
const { browser, close } = await launchBrowser();
const pageMs = [];
const workerMs = [];
const readyMs = [];
const soundMs = [];
try {
  for (let i = 0; i < runs; ++i) {
    const { page } = await openStudio(browser, server.address);
    const ready = await page.evaluate(() => performance.now());
    await page.evaluate(() => window.studio.play(0));
    await page.waitForFunction(() => window.studio.firstSoundMs !== undefined, { timeout: 20000 });
    readyMs.push(ready);
    soundMs.push(await page.evaluate(() => window.studio.firstSoundMs));
    // The whole shipped song, from its text typed in to its last frame.
    const times = await page.evaluate(async (text) => {
      window.studio.stop();
      const start = performance.now();
      const before = window.studio.version();
      window.studio.setText(text);
      while (window.studio.version() === before) await new Promise((r) => setTimeout(r, 5));
      await window.studio.renderedFrames();
      return { typed: performance.now() - start, render: window.studio.renderMs() };
    }, shippedText);
    pageMs.push(times.typed);
    workerMs.push(times.render);
    await page.close();
  }
} finally {
  await close();
  server.stop();
}

const n = median(nativeMs);
const w = median(workerMs);
console.log(`shipped song, medians of ${runs} runs:`);
console.log(`  native fast path, one thread (synth render --threads 1)  ${n.toFixed(0)} ms`);
console.log(`  the page's Worker, the whole song in pieces             ${w.toFixed(0)} ms (${(n / w * 100).toFixed(0)}% of native speed)`);
console.log(`  the page: text typed to last frame (with the edit delay) ${median(pageMs).toFixed(0)} ms`);
console.log(`  the page: opened to ready (first frames rendered)        ${median(readyMs).toFixed(0)} ms`);
console.log(`  the page: opened to first sound (play at ready)          ${median(soundMs).toFixed(0)} ms`);
