// What the browser tests and the page benchmark share: the studio served by
// the native tool's `synth studio`, and Debian's Chromium driven headless
// through puppeteer-core (nothing is downloaded).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';

// Starts `synth studio` on a free port; resolves with its address and a
// stop function once it has printed where it listens. `plain` serves with
// web/test/serve.mjs without the isolation headers instead, for the page's
// way without shared memory.
export function serveStudio(nativeTool, studioDir, { plain = false } = {}) {
  const server = plain
    ? spawn(process.execPath, [new URL('serve.mjs', import.meta.url).pathname, studioDir, '0', '--plain'],
            { stdio: ['ignore', 'pipe', 'inherit'] })
    : spawn(nativeTool, ['studio', '--port', '0', '--dir', studioDir],
            { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let said = '';
    const timer = setTimeout(() => reject(new Error(`synth studio said only: ${said}`)), 10000);
    server.on('exit', (code) => reject(new Error(`synth studio ended (${code}): ${said}`)));
    server.stdout.on('data', (chunk) => {
      said += chunk;
      const address = said.match(/http:\/\/[0-9.]+:[0-9]+\//);
      if (address) {
        clearTimeout(timer);
        resolve({ address: address[0], stop: () => server.kill('SIGINT') });
      }
    });
  });
}

// Debian's Chromium, headless, with no network of its own to look for and
// sound allowed without a click.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'synth-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--autoplay-policy=no-user-gesture-required', '--window-size=1440,900'],
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page of the studio with its console's errors and warnings collected.
export async function openStudio(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1440, height: 900 });
  const complaints = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warn') {
      complaints.push(`${message.type()}: ${message.text()}`);
    }
  });
  page.on('pageerror', (error) => complaints.push(`uncaught: ${error.message}`));
  page.on('requestfailed', (request) => complaints.push(`request failed: ${request.url()}`));
  await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(() => window.studio.ready);
  return { page, complaints };
}
