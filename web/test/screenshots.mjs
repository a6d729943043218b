// The README's pictures of the studio: the shipped song playing, and a
// fault typed into the editor.
//
//   node screenshots.mjs NATIVE_SYNTH STUDIO_DIR SOURCE_DIR OUT_DIR
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openStudio, serveStudio } from './browser.mjs';

const [nativeTool, studioDir, sourceDir, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node screenshots.mjs NATIVE_SYNTH STUDIO_DIR SOURCE_DIR OUT_DIR');
  process.exit(2);
}
const server = await serveStudio(nativeTool, studioDir);
const { browser, close } = await launchBrowser();
const settle = (ms) => new Promise((r) => setTimeout(r, ms));
try {
  const { page } = await openStudio(browser, server.address);
  const shipped = readFileSync(join(sourceDir, 'song', 'shipped.song'), 'utf8');
  await page.evaluate((t) => window.studio.setText(t), shipped);
  await page.evaluate(() => window.studio.renderedFrames());
  await page.evaluate(() => window.studio.play(20 * 44100));
  await settle(1500);
  await page.screenshot({ path: join(outDir, 'studio.png') });

  await page.evaluate(() => window.studio.stop());
  const faulty = shipped.replace(/Oscillator /, 'Osillator ');
  await page.evaluate((t) => window.studio.setText(t), faulty);
  await page.waitForFunction(() => window.studio.diagnostics().some((d) => d.severity === 'error'));
  // F8 goes to the next diagnostic and brings its line into view; the
  // pointer on the mark shows its message.
  await page.click('.cm-content');
  await page.keyboard.press('F8');
  await page.keyboard.press('Home');
  await page.waitForSelector('.cm-lintRange-error');
  await page.evaluate(() => {
    document.querySelector('.cm-activeLine').scrollIntoView({ block: 'center' });
    document.querySelector('.cm-scroller').scrollLeft = 0;
  });
  await settle(300);
  const mark = await page.$('.cm-lintRange-error');
  await mark.hover();
  await settle(800);
  await page.screenshot({ path: join(outDir, 'studio-error.png') });
} finally {
  await close();
  server.stop();
}
