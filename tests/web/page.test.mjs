// The meter's web page in a real browser (Debian's chromium, headless, driven by
// playwright-core): what only a browser shows. The page's screens against the PC
// simulator's screenshots, an audio file dropped against `velmark sim --signal wav:`, the
// card kept in the browser across a reload, and bad input refused with nothing lost.
//
// Environment: VELMARK_WEB_DIR (the page's folder, default build/web), VELMARK (the PC
// program, default build/host/tools/velmark), CHROMIUM (default: chromium on PATH).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { openBrowser, root } from './browser.mjs';

const velmark = process.env.VELMARK || path.join(root, 'build/host/tools/velmark');
const CLOCK = '2026-12-21 14:30:00';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmark-web-'));

let served;
let browser;
let base;

before(async () => {
  // Chromium's own stand-in microphone (a tone), granted without asking.
  served = await openBrowser(0, ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']);
  ({ browser, base } = served);
});

after(async () => {
  await served?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// ---- Helpers.

function run(args, cwd) {
  return execFileSync(velmark, args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// 8-bit palette, RGB or RGBA PNG, non-interlaced, to RGBA bytes.
function decodePng(file) {
  const buf = fs.readFileSync(file);
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  let palette = null;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('ascii', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'bit depth');
      channels = { 2: 3, 3: 1, 6: 4 }[data[9]];
      assert.ok(channels, 'colour type');
    } else if (type === 'PLTE') {
      palette = Buffer.from(data);
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const pa = Math.abs(b - c);
        const pb = Math.abs(a - c);
        const pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + p) & 255;
    }
    for (let x = 0; x < width; ++x) {
      const rgb = palette ? palette.subarray(line[x] * 3, line[x] * 3 + 3) : line.subarray(x * channels, x * channels + 3);
      for (let k = 0; k < 3; ++k) out[(y * width + x) * 4 + k] = rgb[k];
      out[(y * width + x) * 4 + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    prev = line;
  }
  return { width, height, rgba: out };
}

// A page with storage of its own (a fresh browser context), not yet powered on.
async function openPage(context) {
  const ctx = context || (await browser.newContext({ acceptDownloads: true }));
  const page = await ctx.newPage();
  if (process.env.VELMARK_WEB_DEBUG) {
    page.on('console', (m) => console.log('page:', m.text()));
    page.on('pageerror', (e) => console.log('page error:', e.message));
  }
  await page.goto(`${base}?off&fast&clock=${encodeURIComponent(CLOCK)}`);
  await page.evaluate(() => window.velmark.ready);
  return { ctx, page };
}

// Sets the vehicles form, the key script and powers on; returns when the run has ended.
async function runScript(page, { vehicles, keys }) {
  await page.evaluate(({ vehicles, keys }) => {
    for (const tr of document.querySelectorAll('#vehicles tr.vehicle')) tr.remove();
    for (const v of vehicles) {
      document.getElementById('add-vehicle').click();
      const inputs = [...document.querySelectorAll('#vehicles tr.vehicle')].pop().querySelectorAll('input');
      v.forEach((x, i) => { inputs[i].value = String(x); });
    }
    document.getElementById('keys').value = keys;
  }, { vehicles, keys });
  return powerOnAndEnd(page, () => page.click('#power'));
}

// Does what powers the meter on, then waits for that run's end and returns its summary.
async function powerOnAndEnd(page, action) {
  const ons = await page.evaluate(() => window.velmark.powerOns);
  await action();
  await page.waitForFunction((n) => window.velmark.powerOns > n && window.velmark.ends === window.velmark.powerOns,
    ons, { timeout: 120000 });
  return page.evaluate(() => window.velmark.summary);
}

async function downloadVia(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  const file = path.join(work, `${Date.now()}-${download.suggestedFilename()}`);
  await download.saveAs(file);
  return file;
}

async function shot(page, name) {
  const rgba = await page.evaluate((n) => {
    const s = window.velmark.shots[n];
    return s ? Array.from(s.rgba) : null;
  }, name);
  assert.ok(rgba, `the page took no screenshot ${name}`);
  return Buffer.from(rgba);
}

function firstDifference(a, b) {
  for (let i = 0; i < a.length; ++i) {
    if (a[i] !== b[i]) return `pixel (${(i >> 2) % 320}, ${Math.floor((i >> 2) / 320)})`;
  }
  return 'none';
}

// A 16-bit mono WAV at 22050 Hz: a 50 km/h echo seen under 45 degrees from 3 s to 9 s, over
// a little noise from a fixed generator.
function echoWav(file) {
  const rate = 22050;
  const n = rate * 12;
  const hz = (50 / 3.6) * Math.cos(Math.PI / 4) * 4.82e10 / 3.0e8;
  const data = Buffer.alloc(n * 2);
  let seed = 12345;
  for (let k = 0; k < n; ++k) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    const noise = (seed / 0x7fffffff - 0.5) * 60;
    const t = k / rate;
    const echo = t >= 3 && t < 9 ? 8000 * Math.sin(2 * Math.PI * hz * t) : 0;
    data.writeInt16LE(Math.round(echo + noise), k * 2);
  }
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([h, data]));
}

// Drops a file on the page's drop zone, as a user dragging it from the desktop.
async function dropFile(page, file, type) {
  const bytes = Array.from(fs.readFileSync(file));
  await page.evaluate(({ bytes, name, type }) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(bytes)], name, { type }));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true }));
  }, { bytes, name: path.basename(file), type });
}

async function uploadCard(page, file) {
  await page.setInputFiles('#upload-card', file);
}

async function waitForStatus(page, pattern) {
  await page.waitForFunction((p) => new RegExp(p).test(window.velmark.status()), pattern.source, { timeout: 60000 });
  return page.evaluate(() => window.velmark.status());
}

// The card image the page holds, as a SHA-256 digest.
async function cardDigest(page) {
  return page.evaluate(async () => {
    const digest = await crypto.subtle.digest('SHA-256', window.velmark.cardImage());
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  });
}

async function fileDigest(file) {
  const { createHash } = await import('node:crypto');
  return createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

function cardFiles(image) {
  return run(['card', 'ls', image]);
}

// ---- The tests.

test('the tour walks through the PC simulator\'s screens pixel for pixel, its keys shown on the page\'s joystick', async () => {
  const keys = fs.readFileSync(path.join(root, 'docs/tour.keys'), 'utf8');
  const pc = path.join(work, 'tour');
  fs.mkdirSync(path.join(pc, 'docs'), { recursive: true });
  run(['sim', '--headless', '--card', 'tour.img', '--clock', CLOCK, '--scale', '1',
    '--target', 'speed=50 from=5 to=10', '--target', 'speed=80 from=11 to=17 level=-10',
    '--keys', `@${path.join(root, 'docs/tour.keys')}`], pc);

  const { ctx, page } = await openPage();
  const ended = await runScript(page, {
    vehicles: [[50, 45, 5, 10, -12], [80, 45, 11, 17, -10]],
    keys,
  });
  assert.ok(!ended.startsWith('!'), ended);
  // The script's keys reached the page's joystick: every press of the centre, once.
  const centre = [...keys.replace(/#.*$/gm, '').matchAll(/\bpress\b/g)].length;
  assert.equal(await page.evaluate(() => window.velmark.presses[16]), centre);
  const names = [...keys.matchAll(/^shot (\S+)/gm)].map((m) => m[1]);
  assert.equal(names.length, 9);
  for (const name of names) {
    const want = decodePng(path.join(pc, name));
    assert.equal(want.width, 320);
    const got = await shot(page, name);
    assert.ok(got.equals(want.rgba), `${name}: the page differs from the PC simulator at ${firstDifference(got, want.rgba)}`);
  }
  // The walk's Welch measurement is on the card as a speed log of the 50 km/h vehicle.
  const image = await downloadVia(page, () => page.click('#download-card'));
  const log = run(['log', '--stats', '--json', image]);
  const stats = JSON.parse(log);
  const max = JSON.stringify(stats).match(/"max[^"]*":\s*([\d.]+)/);
  assert.ok(max && Math.abs(Number(max[1]) - 50) < 2, `speed log of the walk: ${log}`);
  await ctx.close();
});

test('the page\'s joystick holds a key as long as the mouse or the key is held, and the meter follows it', async () => {
  const { ctx, page } = await openPage();
  await page.click('#power');
  const screen = () => page.evaluate(() => Array.from(window.velmark.screen()).join(','));
  const meter = (f) => page.waitForFunction(f, null, { timeout: 30000 });
  await meter(() => window.velmark.run?.mod?._vm_running() && window.velmark.run.mod._vm_joystick_reads() > 0); // the tilt screen asks
  const tilt = await screen();
  // Down, held on the button with the mouse: held for the meter until the button is let go.
  const down = page.locator('#joystick button[aria-label=down]');
  const box = await down.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await meter(() => window.velmark.run.mod._vm_joystick() === 8);
  const t = await page.evaluate(() => window.velmark.run.mod._vm_now_ms());
  await meter((t0) => window.velmark.run.mod._vm_now_ms() > t0 + 400, t);
  assert.equal(await page.evaluate(() => window.velmark.run.mod._vm_joystick()), 8);
  await page.mouse.up();
  await meter(() => window.velmark.run.mod._vm_joystick() === 0);
  assert.notEqual(await screen(), tilt, 'the tilt did not change while down was held');
  // Enter on the keyboard is the press: the meter leaves the tilt screen.
  const tilted = await screen();
  await page.keyboard.down('Enter');
  await meter(() => window.velmark.run.mod._vm_joystick() === 16);
  await page.waitForTimeout(300);
  await page.keyboard.up('Enter');
  await meter(() => window.velmark.run.mod._vm_joystick() === 0);
  await page.waitForTimeout(300);
  assert.notEqual(await screen(), tilted);
  await ctx.close();
});

test('the microphone is the radar: its samples reach the meter, paced to the wall clock', async () => {
  const { ctx, page } = await openPage();
  await page.check('input[name=signal][value=mic]');
  await page.waitForFunction(() => window.velmark.run && window.velmark.run.signal === 'mic' &&
    window.velmark.run.mod._vm_now_ms() > 3000, null, { timeout: 30000 });
  const [received, ms] = await page.evaluate(() =>
    [window.velmark.run.mod._vm_samples_received(), window.velmark.run.mod._vm_now_ms()]);
  // "fast" is ticked, yet a live signal runs in real time: about a second's samples a second.
  const perSecond = received / (ms / 1000);
  assert.ok(perSecond > 22050 * 0.6 && perSecond < 22050 * 1.6, `${perSecond} samples a second of the meter's time`);
  await ctx.close();
});

const WAV_KEYS = 'press, wait 0.5, press, wait 0.5, press, wait 0.3, down press, wait 8, press, wait 1.5';

test('an audio file dropped on the page gives the speed log that velmark sim --signal wav: gives', async () => {
  const wav = path.join(work, 'echo.wav');
  echoWav(wav);
  const pc = path.join(work, 'wav');
  fs.mkdirSync(pc);
  run(['sim', '--headless', '--card', 'pc.img', '--clock', CLOCK, '--signal', `wav:${wav}`, '--keys', WAV_KEYS], pc);
  const pcLogs = cardFiles(path.join(pc, 'pc.img')).match(/\S+\.VLM/g);
  assert.equal(pcLogs.length, 1);
  run(['card', 'get', 'pc.img', pcLogs[0], 'pc.vlm'], pc);

  const { ctx, page } = await openPage();
  await page.fill('#keys', WAV_KEYS);
  const ended = await powerOnAndEnd(page, () => dropFile(page, wav, 'audio/wav'));
  assert.ok(!ended.startsWith('!'), ended);
  const image = await downloadVia(page, () => page.click('#download-card'));
  fs.copyFileSync(image, path.join(pc, 'web.img'));
  run(['card', 'get', 'web.img', pcLogs[0], 'web.vlm'], pc);
  assert.ok(fs.readFileSync(path.join(pc, 'web.vlm')).equals(fs.readFileSync(path.join(pc, 'pc.vlm'))),
    'the speed log of the page differs from the PC simulator\'s');

  // The card lives in the browser: after a reload the log is there and downloads whole.
  await page.goto(`${base}?fast`);
  await page.evaluate(() => window.velmark.ready);
  const link = page.locator(`#files a[data-name="${pcLogs[0]}"]`);
  await link.waitFor();
  const file = await downloadVia(page, () => link.click());
  assert.ok(fs.readFileSync(file).equals(fs.readFileSync(path.join(pc, 'pc.vlm'))));
  assert.match(run(['log', file]), /values|readings|km\/h/);
  await ctx.close();
});

test('bad input is refused with one clear line, and nothing is lost', async () => {
  const { ctx, page } = await openPage();
  await page.click('#power');
  await page.waitForFunction(() => window.velmark.run && window.velmark.run.mod && window.velmark.run.mod._vm_now_ms() > 1000);
  const before = await cardDigest(page);

  // Audio the browser cannot decode: the meter runs on, with its signal and its card.
  const junk = path.join(work, 'junk.wav');
  fs.writeFileSync(junk, 'RIFF this is not audio at all');
  const t0 = await page.evaluate(() => window.velmark.run.mod._vm_now_ms());
  await dropFile(page, junk, 'audio/wav');
  const line = await waitForStatus(page, /^! junk\.wav/);
  assert.match(line, /cannot read this as audio/);
  assert.ok(!line.includes('\n'));
  await page.waitForFunction((t) => window.velmark.run.mod._vm_now_ms() > t + 1000, t0);
  assert.equal(await page.evaluate(() => window.velmark.run.signal), 'synth');

  // A card image without a FAT volume: refused, the card in the page as it was.
  const zeros = path.join(work, 'zeros.img');
  fs.writeFileSync(zeros, Buffer.alloc(1 << 20));
  await uploadCard(page, zeros);
  assert.match(await waitForStatus(page, /^! zeros\.img/), /not a card image/);
  assert.equal(await cardDigest(page), before);

  // A full card: the meter's failed save is named in one line; what was on it stays whole.
  const full = path.join(work, 'full.img');
  const made = run(['card', 'mkfs', full, '4M'], work);
  const filler = path.join(work, 'filler.bin');
  const layout = /(\d+) clusters of (\d+) bytes/.exec(made);
  assert.ok(layout, `velmark card mkfs tells the clusters: ${made}`);
  const free = Number(layout[1]) * Number(layout[2]);  // every cluster, in one file
  fs.writeFileSync(filler, Buffer.alloc(free, 7));
  run(['card', 'put', full, filler, 'FILLER.BIN'], work);
  await uploadCard(page, full);
  await waitForStatus(page, /^full\.img: the card in the slot/);
  // The card the upload replaced is kept, and downloads whole.
  const previous = await downloadVia(page, () => page.click('#download-previous'));
  assert.equal(await fileDigest(previous), before);
  await page.fill('#keys', WAV_KEYS);
  const ended = await powerOnAndEnd(page, () => page.click('#power'));
  assert.match(ended.split('\n')[0], /^! the card: the card is full/);
  const filled = path.join(work, 'filled.bin');
  const image = await downloadVia(page, () => page.click('#download-card'));
  run(['card', 'get', image, 'FILLER.BIN', filled], work);
  assert.ok(fs.readFileSync(filled).equals(fs.readFileSync(filler)));
  await ctx.close();
});
