// The README's picture of the page (docs/web-page.png): headless chromium, the meter in a
// Welch measurement of the default vehicles (paced to real time), its speed chart and
// spectrum beside it.
//   node tests/web/page_shot.mjs    (after ./dev web's build and tests/web's npm ci)
import path from 'node:path';
import { openBrowser, root } from './browser.mjs';

const { base, browser, close } = await openBrowser(13);
try {
  const page = await browser.newPage({ viewport: { width: 1140, height: 920 } });
  await page.goto(`${base}?off&clock=2026-12-21%2014:30:00`);
  await page.evaluate(() => window.velmark.ready);
  await page.fill('#keys', 'press, wait 0.5, press, wait 0.5, press, wait 0.3, down press, wait 30');
  await page.click('#power');
  await page.waitForFunction(() => {
    const mod = window.velmark.run && window.velmark.run.mod;
    return mod && mod._vm_script_start_ms() >= 0 && mod._vm_now_ms() > mod._vm_script_start_ms() + 12500;
  }, null, { timeout: 60000 });
  await page.screenshot({ path: path.join(root, 'docs/web-page.png') });
} finally {
  await close();
}
