// The studio in Debian's Chromium: it loads without a console complaint,
// renders songs byte for byte as the native tool does, shows a fault where
// it is, takes an edit over at the playing position, and plays through its
// AudioWorklet the very frames it rendered.
//
//   node browser_test.mjs NATIVE_SYNTH STUDIO_DIR SOURCE_DIR [--plain]
//
// --plain serves the page without the isolation headers: it must then play
// by posting its frames to the worklet, with the same bits; the songs'
// renders, the same Worker either way, are checked only once.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openStudio, serveStudio } from './browser.mjs';

const plain = process.argv.includes('--plain');
const [nativeTool, studioDir, sourceDir] = process.argv.slice(2).filter((a) => a !== '--plain');
if (!sourceDir) {
  console.error('usage: node browser_test.mjs NATIVE_SYNTH STUDIO_DIR SOURCE_DIR');
  process.exit(2);
}

const failures = [];
const check = (ok, message) => {
  if (ok) {
    console.log(`ok ${message}`);
  } else {
    failures.push(message);
    console.error(`FAIL ${message}`);
  }
};

const work = mkdtempSync(join(tmpdir(), 'synth-browser-'));
const native = (args) => execFileSync(nativeTool, args, { stdio: ['ignore', 'pipe', 'pipe'] });
function nativeFrames(songPath, name) {
  const out = join(work, `${name}.f32`);
  native(['render', songPath, '--format', 'f32', '-o', out]);
  return readFileSync(out);
}
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

const server = await serveStudio(nativeTool, studioDir, { plain });
const { browser, close } = await launchBrowser();
try {
  const { page, complaints } = await openStudio(browser, server.address);
  check(await page.evaluate(() => window.crossOriginIsolated) === !plain,
        plain ? 'served plainly, the page is not cross-origin isolated' : 'the page is cross-origin isolated');

  // Sets a text as typed and waits until the page has taken its version
  // over (or, for a faulty text, reported its errors).
  async function type(text, { faulty = false } = {}) {
    const before = await page.evaluate(() => window.studio.version());
    await page.evaluate((t) => window.studio.setText(t), text);
    if (faulty) {
      await page.waitForFunction(
        () => window.studio.diagnostics().some((d) => d.severity === 'error'), { timeout: 20000 });
    } else {
      await page.waitForFunction((v) => window.studio.version() > v, { timeout: 60000 }, before);
    }
  }
  // The page's whole render of its current version, by digest, and the
  // bytes of a stretch of it.
  const renderedDigest = () => page.evaluate(async () => {
    const frames = await window.studio.renderedFrames();
    const digest = await crypto.subtle.digest('SHA-256', frames);
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  });

  // Songs typed into the editor: the shipped song's text, an example, and
  // generated songs written out as texts by the native disassembler.
  const songs = [
    { name: 'shipped song', path: join(sourceDir, 'song', 'shipped.song') },
    { name: 'every-unit', path: join(sourceDir, 'examples', 'every-unit.song') },
  ];
  for (const n of plain ? [] : [1, 2, 3]) {
    const image = join(sourceDir, 'fuzz', 'corpus', 'render_paths', `generated-${n}.syn`);
    const text = join(work, `generated-${n}.song`);
    native(['disasm', image, '-o', text]);
    songs.push({ name: `generated-${n}`, path: text });
  }
  for (const song of songs) {
    await type(readFileSync(song.path, 'utf8'));
    const expected = sha256(nativeFrames(song.path, song.name));
    check(await renderedDigest() === expected, `${song.name}: the page's render is the native one, byte for byte`);
  }

  // Files: an image opened shows the text synth disasm writes; the Image
  // button downloads what synth asm writes.
  if (!plain) {
    const image = join(sourceDir, 'fuzz', 'corpus', 'render_paths', 'every-unit.syn');
    const input = await page.$('#file');
    const before = await page.evaluate(() => window.studio.version());
    await input.uploadFile(image);
    await page.waitForFunction((v) => window.studio.version() > v, { timeout: 60000 }, before);
    const opened = await page.evaluate(() => window.studio.text());
    check(opened === native(['disasm', image]).toString('utf8'),
          'an opened song image shows the text synth disasm writes');
    const downloads = join(work, 'downloads');
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.click('#image');
    const saved = join(downloads, 'every-unit.syn');
    for (let i = 0; i < 100 && !existsSync(saved); ++i) await new Promise((r) => setTimeout(r, 100));
    const asm = join(work, 'asm.syn');
    native(['asm', image, '-o', asm]);
    check(existsSync(saved) && Buffer.compare(readFileSync(saved), readFileSync(asm)) === 0,
          'the Image button downloads the song image synth asm writes');
  }

  // A fault typed in: its error on its line and column, and marked there.
  const beep = readFileSync(join(sourceDir, 'examples', 'tutorial', '01-beep.song'), 'utf8');
  await type(beep);
  const faulty = beep.replace('gain=64', 'gain=300');
  const at = faulty.indexOf('gain=300') + 'gain='.length;
  const lines = faulty.slice(0, at).split('\n');
  const where = { line: lines.length, column: [...lines.at(-1)].length + 1 };
  await type(faulty, { faulty: true });
  const error = await page.evaluate(() => window.studio.diagnostics().find((d) => d.severity === 'error'));
  check(error.line === where.line && error.column === where.column && error.end === where.column + 3,
        `a fault's error is at ${where.line}:${where.column} (found ${error.line}:${error.column}..${error.end}: ${error.message})`);
  await page.waitForSelector('.cm-lintRange-error', { timeout: 10000 });
  const marked = await page.$eval('.cm-lintRange-error', (e) => e.textContent);
  check(marked === '300', `the editor marks the faulty value (marked '${marked}')`);

  // Playback: the worklet's own output is the song's frames from where it
  // plays; an edit takes over at the playing position.
  const tutorial = join(sourceDir, 'examples', 'tutorial', '03-band.song');
  const band = readFileSync(tutorial, 'utf8');
  await type(band);
  const bandFrames = new Float32Array(nativeFrames(tutorial, 'band').buffer.slice(0));
  const from = 5 * 44100 + 123;
  await page.evaluate((f) => window.studio.play(f), from);
  const heard = await page.evaluate(async () => {
    const { start, frames } = await window.studio.capture(8192);
    return { start, frames: [...frames] };
  });
  const expectedHeard = bandFrames.subarray(heard.start * 2, heard.start * 2 + heard.frames.length);
  check(heard.start >= from && heard.start < from + 5 * 44100 &&
        heard.frames.every((v, i) => Object.is(v, expectedHeard[i])),
        `the worklet plays the song's frames from ${heard.start} (asked ${from}), bit for bit`);

  const edited = band.replace(/gain=(\d+)/, (m, g) => `gain=${Number(g) > 64 ? Number(g) - 20 : Number(g) + 20}`);
  const editedPath = join(work, 'band-edited.song');
  execFileSync('/bin/sh', ['-c', `cat > '${editedPath}'`], { input: edited });
  const editedFrames = new Float32Array(nativeFrames(editedPath, 'band-edited').buffer.slice(0));
  const positionBefore = await page.evaluate(() => window.studio.position());
  await type(edited);
  const positionAfter = await page.evaluate(() => window.studio.position());
  check(positionAfter >= positionBefore && positionAfter < positionBefore + 10 * 44100,
        `an edit takes over where it plays (${positionBefore} before, ${positionAfter} after)`);
  // Past the crossfade, what plays is the edited song's frames.
  await new Promise((r) => setTimeout(r, 300));
  const after = await page.evaluate(async () => {
    const { start, frames } = await window.studio.capture(4096);
    return { start, frames: [...frames] };
  });
  const expectedAfter = editedFrames.subarray(after.start * 2, after.start * 2 + after.frames.length);
  check(after.start >= positionBefore && after.frames.every((v, i) => Object.is(v, expectedAfter[i])),
        `after the crossfade the worklet plays the edited song's frames from ${after.start}, bit for bit`);
  await page.evaluate(() => window.studio.stop());

  check(complaints.length === 0, `no console error or warning${complaints.length ? `: ${complaints.join(' | ')}` : ''}`);
} finally {
  await close();
  server.stop();
  rmSync(work, { recursive: true, force: true });
}
if (failures.length > 0) {
  console.error(`${failures.length} failed`);
  process.exit(1);
}
