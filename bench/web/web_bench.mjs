// The web page's size and speed: velmark.wasm and velmark.js as served and gzipped, and how
// many times faster than real time the meter runs unpaced ("fast") in headless chromium
// through a Welch measurement (the page drawing its screen and charts as it goes).
//
//   node bench/web/web_bench.mjs [SECONDS]    (after ./dev web's build, and tests/web's npm ci)
//
// Environment as for tests/web: VELMARK_WEB_DIR, CHROMIUM. playwright-core comes from
// tests/web/node_modules.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { openBrowser, site } from '../../tests/web/browser.mjs';

const measureS = Number(process.argv[2] || 60);

for (const name of ['velmark.wasm', 'velmark.js', 'index.html']) {
  const bytes = fs.readFileSync(path.join(site, name));
  const gz = zlib.gzipSync(bytes, { level: 9 }).length;
  console.log(`${name.padEnd(13)} ${String(bytes.length).padStart(9)} bytes, gzip ${String(gz).padStart(8)} bytes`);
}

const { base, browser, close } = await openBrowser(7);
try {
  const page = await browser.newPage();
  await page.goto(`${base}?off&fast&clock=2026-12-21%2014:30:00`);
  await page.evaluate(() => window.velmark.ready);
  // Welch Estimation from the menu, then a vehicle in view for the whole measurement.
  await page.evaluate((s) => {
    for (const tr of document.querySelectorAll('#vehicles tr.vehicle')) tr.remove();
    document.getElementById('add-vehicle').click();
    const inputs = document.querySelector('#vehicles tr.vehicle').querySelectorAll('input');
    [50, 45, 3, s + 10, -12].forEach((x, i) => { inputs[i].value = String(x); });
    document.getElementById('keys').value = `press, wait 0.5, press, wait 0.5, press, wait 0.3, down press, wait ${s}, press, wait 1.5`;
  }, measureS);
  await page.click('#power');
  // From a second into the measurement to its end: virtual against wall time.
  const sample = () => page.evaluate(() => {
    const run = window.velmark.run;
    const mod = run && run.mod;
    const start = mod && mod._vm_script_start_ms ? mod._vm_script_start_ms() : -1;
    return { wall: performance.now(), t: mod && !run.ended ? mod._vm_now_ms() : -1, start, ended: !!(run && run.ended) };
  });
  let first = null;
  let last = null;
  for (;;) {
    const s = await sample();
    if (s.ended) break;
    if (s.start >= 0 && s.t >= s.start + 2500) {
      if (!first) first = s;
      last = s;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const virtualS = (last.t - first.t) / 1000;
  const wallS = (last.wall - first.wall) / 1000;
  const summary = await page.evaluate(() => window.velmark.summary);
  if (!/speed log: \d+ values/.test(summary)) throw new Error(`no speed log from the measurement: ${summary}`);
  console.log(summary.trim());
  console.log(`Welch measurement, unpaced: ${virtualS.toFixed(1)} s of the meter's time in ${wallS.toFixed(2)} s: ` +
    `${(virtualS / wallS).toFixed(1)}x real time (aim: 20x)`);
} finally {
  await close();
}
