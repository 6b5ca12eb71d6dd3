// The page around the meter: each power-on is a fresh instance of the module (the board's
// static state is fresh once per instance, as a reset reloads it on the chip); the card
// image goes from one to the next and lives in IndexedDB between visits.
(function () {
  'use strict';
  if (typeof document === 'undefined') return;
  const $ = (id) => document.getElementById(id);
  const CARD = '/card.img';
  const NEW_CARD_MB = 32; // small enough to keep in the browser's storage whole
  const RATE = 22050; // the codec's sample rate
  const MAX_AUDIO_S = 30 * 60; // an audio file's length at most (memory: 8 bytes a sample)
  const DEFAULT_VEHICLES = [[30, 45, 5, 9, -12], [60, 45, 11, 15, -10], [95, 45, 17, 21, -14]];

  const page = {
    run: null, // the running instance and its state
    card: null, // the card image (Uint8Array) between runs
    cardIn: true,
    shots: {}, // name -> {rgba, url}
    ended: null, // a promise of the running instance's end
    powerOns: 0, // runs powered on since the page loaded
    ends: 0, // and those that have ended
    summary: '',
    audio: null, // decoded samples of a chosen file (Float32Array at 22050 Hz)
    mic: null,
    wasm: null,
  };
  window.velmark = page;

  function status(text) {
    const el = $('status');
    el.textContent = text;
    el.className = text.startsWith('!') ? 'error' : '';
  }
  page.status = () => $('status').textContent;

  // ---- The card's storage in the browser.
  function db() {
    return new Promise((resolve, reject) => {
      const open = indexedDB.open('velmark', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('card');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
  }
  async function loadCard() {
    const d = await db();
    return new Promise((resolve) => {
      const get = d.transaction('card').objectStore('card').get('image');
      get.onsuccess = () => resolve(get.result ? new Uint8Array(get.result) : null);
      get.onerror = () => resolve(null);
    });
  }
  // Keeps a card image under `key` ('image': the card in the page; 'previous': the one an
  // upload replaced). A browser that refuses the storage is told in one line.
  async function storeCard(bytes, key = 'image') {
    try {
      const d = await db();
      await new Promise((resolve, reject) => {
        const tx = d.transaction('card', 'readwrite');
        tx.objectStore('card').put(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length), key);
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error);
        tx.onabort = () => reject(tx.error);
      });
    } catch (e) {
      status(`! the browser's storage did not take the card image (${e && e.message}); download it to keep it`);
    }
  }

  function download(name, bytes, type) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([bytes], { type: type || 'application/octet-stream' }));
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
  }

  // ---- Module instances.
  // A module instance. Its standard output and error are streams of the page's (not
  // terminals: the session then writes plain lines, no progress bar), read line by line.
  async function instance(extra) {
    if (!page.wasm) page.wasm = await WebAssembly.compileStreaming(fetch('velmark.wasm'));
    const opts = extra || {};
    const lines = (fn) => {
      let bytes = [];
      return (c) => {
        if (c === null || c === 10) {
          if (fn) fn(new TextDecoder().decode(new Uint8Array(bytes)));
          bytes = [];
        } else {
          bytes.push(c & 255);
        }
      };
    };
    const out = lines(opts.print);
    const err = lines(opts.printErr);
    return createVelmark(Object.assign({
      preRun: [(m) => m.FS.init(() => null, out, err)],
      noInitialRun: true,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(page.wasm, imports).then((inst) => receive(inst));
        return {};
      },
      print: () => {},
      printErr: (t) => console.warn(t),
    }, opts, { print: () => {}, printErr: () => {} }));
  }

  // The reference table for a tilt, made in an instance of its own (the firmware's estimator
  // keeps its state for one power-on).
  async function refTable(tilt) {
    const gen = await instance();
    const ptr = gen._vm_refgen(tilt);
    if (!ptr) return null;
    return gen.HEAPF32.slice(ptr >> 2, (ptr >> 2) + gen._vm_refgen_floats());
  }

  function withString(mod, text, fn) {
    const n = mod.lengthBytesUTF8(text) + 1;
    const p = mod._malloc(n);
    mod.stringToUTF8(text, p, n);
    try { return fn(p); } finally { mod._free(p); }
  }

  async function newCard(mod) {
    const tilt = Number($('ref-tilt').value);
    status('a new card: formatting, and making pyy.bin for ' + tilt + ' degrees...');
    const table = await refTable(tilt);
    let p = 0;
    let n = 0;
    if (table) {
      n = table.length;
      p = mod._malloc(n * 4);
      mod.HEAPF32.set(table, p >> 2);
    }
    const rc = withString(mod, CARD, (path) => mod._vm_new_card(path, NEW_CARD_MB, p, n));
    if (p) mod._free(p);
    if (rc !== 0) throw new Error(mod.UTF8ToString(mod._vm_text()));
    page.card = mod.FS.readFile(CARD);
    await storeCard(page.card);
  }

  function vehicles() {
    return [...document.querySelectorAll('#vehicles tr.vehicle')].map((tr) => {
      const v = [...tr.querySelectorAll('input')].map((i) => i.value.trim());
      return `speed=${v[0]} tilt=${v[1]} from=${v[2]} to=${v[3]} level=${v[4]}`;
    });
  }
  function addVehicle(v) {
    const tr = document.createElement('tr');
    tr.className = 'vehicle';
    tr.innerHTML = v.map((x) => `<td><input value="${x}"></td>`).join('') + '<td><button>&times;</button></td>';
    tr.querySelector('button').onclick = () => tr.remove();
    $('vehicles').appendChild(tr);
  }

  // "YYYY-MM-DD HH:MM:SS", or the browser's clock.
  function clock() {
    const text = $('clock').value.trim();
    let d = new Date();
    if (text) {
      const m = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)$/.exec(text);
      if (!m) throw new Error('the clock "' + text + '" is not YYYY-MM-DD HH:MM:SS');
      d = new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
    }
    return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()];
  }

  // Ends the running instance (the meter finishes a card operation first) and keeps its card.
  async function powerOff() {
    const run = page.run;
    if (!run) return;
    if (!run.ended) run.mod._vm_power_off();
    await page.ended;
  }

  // The run's summary: what the session printed at its end, its error (if any) first.
  function endedRun(run, exitStatus) {
    run.ended = true;
    page.ends += 1;
    const errors = run.errors.map((l) => '! ' + l.replace(/^velmark sim: /, '').replace(CARD + ': ', 'the card: '));
    const text = [...errors.slice(-1), ...run.summary].join('\n') || (exitStatus === 0 ? 'powered off' : '! the run failed');
    if (run.mod.FS.analyzePath(CARD).exists) page.card = run.mod.FS.readFile(CARD);
    page.summary = text;
    $('summary').textContent = text;
    const first = text.split('\n')[0];
    status(first);
    listFiles();
    return (page.card ? storeCard(page.card) : Promise.resolve()).then(() => text);
  }

  // Runs the meter a slice at a time: paced, as far as the wall clock has come (catching up
  // no further back than a quarter of a second); fast, for 30 ms of the browser's time, then
  // the browser's turn through a message to the page (a zero timer would wait 4 ms).
  function drive(run) {
    const mod = run.mod;
    const channel = new MessageChannel();
    run.paceWall = performance.now();
    run.paceVirtual = mod._vm_now_ms();
    const slice = () => {
      if (run.ended) return;
      const start = performance.now();
      let more = 1;
      if (run.paced) {
        let behind = run.paceVirtual + (start - run.paceWall) - mod._vm_now_ms();
        if (behind > 250) {
          run.paceWall = start;
          run.paceVirtual = mod._vm_now_ms();
          behind = 0;
        }
        while (more && behind > 0 && performance.now() - start < 30) {
          const ms = Math.min(10, behind);
          mod._vm_step(ms);
          more = mod._vm_running();
          behind -= ms;
        }
        if (more) setTimeout(slice, 4);
      } else {
        while (more && performance.now() - start < 30) {
          mod._vm_step(10);
          more = mod._vm_running();
        }
        if (more) channel.port2.postMessage(0);
      }
    };
    channel.port1.onmessage = slice;
    run.repace = (paced) => {
      run.paced = paced;
      run.paceWall = performance.now();
      run.paceVirtual = mod._vm_now_ms();
      slice();
    };
    slice();
  }

  // Powers a fresh meter on with the page's settings. `signal`: 'synth', 'audio' or 'mic'.
  async function powerOn(signal) {
    await powerOff();
    if (page.mic && signal !== 'mic') {
      for (const track of page.mic.stream.getTracks()) track.stop();
      page.mic.ctx.close();
      page.mic = null;
    }
    let resolveEnd;
    page.ended = new Promise((r) => { resolveEnd = r; });
    const run = {
      mod: null, ended: false, writes: 0, savedWrites: 0, signal, startWall: performance.now(),
      paced: signal === 'mic' || !$('fast').checked, errors: [], summary: [], finishing: false,
    };
    run.mod = await instance({
      onShot: (name, rgba) => takeShot(run, name, rgba),
      // The key script's keys, as the board takes them: shown on the page's joystick.
      onScriptKey: (mask) => { page.presses[mask] = (page.presses[mask] || 0) + 1; },
      onFinishing: () => { run.finishing = true; },
      onEnded: (exitStatus) => { endedRun(run, exitStatus).then((text) => resolveEnd(text)); },
      print: (line) => { if (run.finishing) run.summary.push(line); },
      printErr: (line) => { run.errors.push(line); status('! ' + line.replace(/^velmark sim: /, '')); },
    });
    const mod = run.mod;
    page.run = run;
    page.shots = {};
    page.presses = {};
    page.held.clear();
    $('shots').textContent = '';
    try {
      if (page.card) {
        mod.FS.writeFile(CARD, page.card);
      } else {
        await newCard(mod);
      }
      mod._vm_set_clock(...clock());
      mod._vm_set_noise(Number($('noise').value), Number($('seed').value));
      for (const v of vehicles()) {
        if (withString(mod, v, (p) => mod._vm_add_target(p)) !== 0)
          throw new Error('vehicle "' + v + '": ' + mod.UTF8ToString(mod._vm_text()));
      }
      const keys = $('keys').value;
      if (withString(mod, keys, (p) => mod._vm_set_keys(p)) !== 0)
        throw new Error('key script: ' + mod.UTF8ToString(mod._vm_text()));
      if (signal === 'audio') {
        mod._vm_set_signal(2);
        const p = mod._vm_stage(page.audio.length);
        mod.HEAPF32.set(page.audio, p >> 2);
      } else if (signal === 'mic') {
        mod._vm_set_signal(3);
      } else {
        mod._vm_set_signal(0);
      }
      withString(mod, CARD, (p) => mod._vm_set_card(p, page.cardIn ? 1 : 0));
      mod._vm_set_level(Number($('level').value));
    } catch (e) {
      page.run = null;
      status('! ' + e.message);
      resolveEnd('! ' + e.message);
      return;
    }
    status('powered on');
    page.powerOns += 1;
    mod.callMain([]);
    listFiles();
    drive(run);
  }
  page.powerOn = powerOn;
  page.powerOff = powerOff;

  function screenRGBA(mod) {
    const p = mod._vm_screen();
    return new Uint8ClampedArray(mod.HEAPU8.buffer, p, 320 * 240 * 4);
  }

  function takeShot(run, name, ptr) {
    const rgba = new Uint8ClampedArray(run.mod.HEAPU8.slice(ptr, ptr + 320 * 240 * 4));
    const c = document.createElement('canvas');
    c.width = 320;
    c.height = 240;
    c.getContext('2d').putImageData(new ImageData(rgba, 320, 240), 0, 0);
    const url = c.toDataURL('image/png');
    page.shots[name] = { rgba, url };
    const a = document.createElement('a');
    a.href = url;
    a.download = name.split('/').pop();
    a.textContent = a.download;
    $('shots').appendChild(a);
  }

  // ---- What the card holds, with a download for each file.
  function listFiles() {
    const mod = page.run && page.run.mod;
    const el = $('files');
    el.textContent = '';
    if (!mod || !mod.FS.analyzePath(CARD).exists) return;
    const text = withString(mod, CARD, (p) => mod.UTF8ToString(mod._vm_card_files(p)));
    for (const line of text.split('\n').filter((l) => l)) {
      if (line.startsWith('!')) { el.textContent = line; return; }
      const [name, size] = line.split(' ');
      const a = document.createElement('a');
      a.href = '#';
      a.textContent = `${name} (${size} bytes)`;
      a.dataset.name = name;
      a.onclick = (ev) => { ev.preventDefault(); page.downloadFile(name); };
      el.appendChild(a);
    }
  }
  page.screen = () => (page.run ? new Uint8ClampedArray(screenRGBA(page.run.mod)) : null);
  page.cardFile = (name) => {
    const mod = page.run.mod;
    const n = withString(mod, CARD, (img) => withString(mod, name, (nm) => mod._vm_read_file(img, nm)));
    if (n < 0) return null;
    return mod.HEAPU8.slice(mod._vm_file(), mod._vm_file() + n);
  };
  page.downloadFile = (name) => {
    const bytes = page.cardFile(name);
    if (bytes) download(name, bytes);
    else status('! ' + name + ' cannot be read off the card');
  };
  page.cardImage = () => {
    const run = page.run;
    if (run && !run.ended && run.mod.FS.analyzePath(CARD).exists) return run.mod.FS.readFile(CARD);
    return page.card;
  };

  // ---- Inputs.
  function joystickMask() {
    let m = 0;
    for (const b of page.held) m |= b;
    return m;
  }
  page.held = new Set();
  page.presses = {}; // mask -> how often the joystick's button went down
  function hold(mask, on) {
    if (on) {
      page.held.add(mask);
      page.presses[mask] = (page.presses[mask] || 0) + 1;
    } else {
      page.held.delete(mask);
    }
    if (page.run && !page.run.ended) page.run.mod._vm_set_joystick(joystickMask());
  }
  for (const b of document.querySelectorAll('#joystick button')) {
    const mask = Number(b.dataset.mask);
    b.addEventListener('pointerdown', (e) => { b.setPointerCapture(e.pointerId); hold(mask, true); });
    b.addEventListener('pointerup', () => hold(mask, false));
    b.addEventListener('pointercancel', () => hold(mask, false));
  }
  const keyMasks = { ArrowUp: 4, ArrowDown: 8, ArrowLeft: 2, ArrowRight: 1, Enter: 16 };
  document.addEventListener('keydown', (e) => {
    if (!(e.key in keyMasks) || e.target.tagName === 'INPUT' || e.target.tagName === 'TEXTAREA') return;
    e.preventDefault();
    if (!e.repeat) hold(keyMasks[e.key], true);
  });
  document.addEventListener('keyup', (e) => {
    if (e.key in keyMasks) hold(keyMasks[e.key], false);
  });
  $('level').addEventListener('input', () => {
    if (page.run && !page.run.ended) page.run.mod._vm_set_level(Number($('level').value));
  });
  $('fast').addEventListener('change', () => {
    if (page.run && !page.run.ended && page.run.signal !== 'mic') page.run.repace(!$('fast').checked);
  });
  $('card').addEventListener('click', () => {
    page.cardIn = !page.cardIn;
    if (page.run && !page.run.ended) page.run.mod._vm_move_card(page.cardIn ? 1 : 0);
    $('card').textContent = page.cardIn ? 'Take the card out' : 'Put the card in';
  });
  $('power').addEventListener('click', () => powerOn(page.run ? page.run.signal : 'synth'));
  $('add-vehicle').addEventListener('click', () => addVehicle([50, 45, 5, 10, -12]));
  for (const r of document.querySelectorAll('input[name=signal]')) {
    r.addEventListener('change', () => (r.value === 'mic' ? startMic() : powerOn('synth')));
  }
  $('download-previous').addEventListener('click', async () => {
    const d = await db();
    const get = d.transaction('card').objectStore('card').get('previous');
    get.onsuccess = () => { if (get.result) download('card-before-upload.img', new Uint8Array(get.result)); };
  });
  $('download-card').addEventListener('click', () => {
    const img = page.cardImage();
    if (img) download('card.img', img);
  });

  // An audio file, decoded by the browser and resampled to the codec's rate; a file it
  // cannot decode is refused and the meter goes on as it was.
  async function chooseAudio(file) {
    let decoded;
    try {
      const ctx = new OfflineAudioContext(1, 1, RATE);
      decoded = await ctx.decodeAudioData(await file.arrayBuffer());
    } catch (e) {
      status(`! ${file.name}: the browser cannot read this as audio; the meter goes on as it was`);
      return false;
    }
    if (decoded.length > MAX_AUDIO_S * RATE) {
      status(`! ${file.name}: longer than ${MAX_AUDIO_S / 60} minutes, more than the page takes; the meter goes on as it was`);
      return false;
    }
    page.audio = decoded.getChannelData(0);
    await powerOn('audio');
    status(`${file.name}: ${(page.audio.length / RATE).toFixed(1)} s of audio at ${RATE} Hz, channel 1`);
    return true;
  }
  page.chooseAudio = chooseAudio;
  $('audio').addEventListener('change', () => { if ($('audio').files[0]) chooseAudio($('audio').files[0]); });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.className = 'over'; });
  drop.addEventListener('dragleave', () => { drop.className = ''; });
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.className = '';
    if (e.dataTransfer.files[0]) chooseAudio(e.dataTransfer.files[0]);
  });

  // The microphone: the browser's capture at the codec's rate, block by block into the
  // running meter, which is then paced to real time.
  async function startMic() {
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false } });
    } catch (e) {
      status('! the microphone: ' + e.message);
      return;
    }
    await powerOn('mic');
    const ctx = new AudioContext({ sampleRate: RATE });
    const node = ctx.createScriptProcessor(2048, 1, 1);
    node.onaudioprocess = (ev) => {
      const run = page.run;
      if (!run || run.ended || run.signal !== 'mic') return;
      const data = ev.inputBuffer.getChannelData(0);
      const p = run.mod._vm_stage(data.length);
      run.mod.HEAPF32.set(data, p >> 2);
      run.mod._vm_push_staged();
    };
    ctx.createMediaStreamSource(stream).connect(node);
    node.connect(ctx.destination);
    page.mic = { stream, ctx };
  }

  // An uploaded card image: taken only when it holds a FAT volume; otherwise the card in
  // the page stays as it was.
  async function uploadCard(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const check = await instance();
    check.FS.writeFile(CARD, bytes);
    const listing = withString(check, CARD, (p) => check.UTF8ToString(check._vm_card_files(p)));
    if (listing.startsWith('!')) {
      status(`! ${file.name} is not a card image the meter can use (${listing.slice(2)}); the card in the page is unchanged`);
      return false;
    }
    await powerOff();
    // The card it replaces stays in the browser's storage, and downloadable, until the next
    // upload.
    if (page.card) {
      page.previousCard = page.card;
      await storeCard(page.card, 'previous');
      $('download-previous').hidden = false;
    }
    page.card = bytes;
    await storeCard(bytes);
    await powerOn(page.run ? page.run.signal === 'mic' ? 'synth' : page.run.signal : 'synth');
    status(`${file.name}: the card in the slot`);
    return true;
  }
  page.uploadCard = uploadCard;
  $('upload-card').addEventListener('change', () => { if ($('upload-card').files[0]) uploadCard($('upload-card').files[0]); });

  // ---- Drawing, once a frame: the screen, the joystick as held, the charts, and the card
  // kept in storage when the meter has written to it and is idle.
  const lcd = $('lcd').getContext('2d');
  let lastSave = 0;
  let lastProblemCheck = 0;
  function frame() {
    const run = page.run;
    if (run && run.mod) {
      const mod = run.mod;
      lcd.putImageData(new ImageData(new Uint8ClampedArray(screenRGBA(mod)), 320, 240), 0, 0);
      const held = mod._vm_joystick();
      for (const b of document.querySelectorAll('#joystick button')) {
        b.classList.toggle('held', (held & Number(b.dataset.mask)) !== 0);
      }
      drawSpeeds(mod);
      drawSpectrum(mod);
      const now = performance.now();
      if (!run.ended) {
        const t = mod._vm_now_ms() / 1000;
        const wall = (now - run.startWall) / 1000;
        $('time').textContent = `${t.toFixed(1)} s of the meter's time, ${(t / Math.max(wall, 0.001)).toFixed(1)}x real time`;
        if (now - lastProblemCheck > 1000) {
          lastProblemCheck = now;
          const problem = mod.UTF8ToString(mod._vm_card_problem());
          if (problem && problem !== run.problem) status('! the card: ' + problem);
          run.problem = problem;
        }
        const writes = mod._vm_card_writes();
        if (writes !== run.savedWrites && !mod._vm_card_busy() && now - lastSave > 2000) {
          lastSave = now;
          run.savedWrites = writes;
          page.card = mod.FS.readFile(CARD);
          storeCard(page.card);
          listFiles();
        }
      }
    }
    requestAnimationFrame(frame);
  }

  function drawSpeeds(mod) {
    const c = $('speeds');
    const g = c.getContext('2d');
    g.clearRect(0, 0, c.width, c.height);
    const n = mod._vm_speed_count();
    if (n === 0) return;
    const shown = Math.min(n, c.width);
    const base = (mod._vm_speeds() >> 2) + n - shown;
    const v = mod.HEAPF32.subarray(base, base + shown);
    const top = Math.max(50, ...v) * 1.1;
    g.strokeStyle = '#e89a2c';
    g.beginPath();
    v.forEach((kmh, i) => g[i ? 'lineTo' : 'moveTo'](i, c.height - (kmh / top) * c.height));
    g.stroke();
    g.fillStyle = '#aaa';
    g.fillText(`${v[v.length - 1].toFixed(1)} km/h (scale to ${top.toFixed(0)})`, 4, 12);
  }

  function drawSpectrum(mod) {
    if (!mod._vm_estimating()) return;
    const c = $('spectrum');
    const g = c.getContext('2d');
    g.clearRect(0, 0, c.width, c.height);
    const bins = mod._vm_spectrum_bins();
    const p = mod.HEAPF32.subarray(mod._vm_spectrum() >> 2, (mod._vm_spectrum() >> 2) + bins);
    g.strokeStyle = '#6cf';
    g.beginPath();
    for (let x = 0; x < c.width; ++x) {
      const k = Math.floor((x * bins) / c.width);
      const db = 10 * Math.log10(Math.max(p[k], 1e-20));
      const y = Math.min(c.height, Math.max(0, -db * (c.height / 160)));
      g[x ? 'lineTo' : 'moveTo'](x, y);
    }
    g.stroke();
  }

  async function start() {
    for (const v of DEFAULT_VEHICLES) addVehicle(v);
    const params = new URLSearchParams(location.search);
    if (params.has('clock')) $('clock').value = params.get('clock');
    if (params.has('fast')) $('fast').checked = true;
    page.card = await loadCard();
    requestAnimationFrame(frame);
    if (!params.has('off')) await powerOn('synth');
  }
  page.ready = start();
})();
