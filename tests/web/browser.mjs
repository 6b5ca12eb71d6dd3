// The page served on the loopback and Debian's chromium, headless, driven by playwright-core
// (which downloads no browser of its own): for the browser tests, the benchmark and the
// README's picture.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// The page's three files (./dev web builds them there).
export const site = process.env.VELMARK_WEB_DIR || path.join(root, 'build/web');

// CHROMIUM, or chromium on PATH.
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

// A static server of the page on 127.0.0.1 and a headless browser (with chromium's `args`
// beside ours); close() ends both.
export async function openBrowser(salt = 0, args = []) {
  const port = 20000 + ((process.pid + salt) % 20000);
  const server = spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', site],
    { stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}/`;
  let up = false;
  for (let i = 0; i < 100 && !up; ++i) {
    try { up = (await fetch(base)).ok; } catch { await new Promise((r) => setTimeout(r, 100)); }
  }
  if (!up) {
    server.kill();
    throw new Error(`the page's server did not answer at ${base}`);
  }
  const browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', ...args],
  });
  return {
    base,
    browser,
    async close() {
      await browser.close();
      server.kill();
    },
  };
}
