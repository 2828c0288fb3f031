// Terminal tiles in the real window, driven over WebDriver (run through
// bench/desktop/run). Each figure beside its floor measured in the same run:
// - keystroke-to-echo latency (from the key event's time in the page to the
//   echoed character in xterm's rows; goal p90 <= 16 ms, one frame) with one
//   tile and with nine idle tiles, beside a bare xterm in the same page that
//   echoes keys itself (no terminal or bridge in between);
// - a 10 MiB cat through a tile against the same file cat'ed through a bare
//   pseudo-terminal (goal <= 1.5x) and written straight into a bare xterm;
// - keystroke echo in one of nine tiles while another runs `yes`, and the
//   window's memory (the program and every process under it) before and after
//   20 s of it, beside a bare WebKitGTK window's;
// - the program's own memory over ten 20 s `yes` floods in one tile and after
//   that tile closed (goal: back within 20% of where it started), beside the
//   bare WebKitGTK window's (part "floods", not in the default set).
// - where a cat's time goes in the page (part "page", not in the default set):
//   the same 10 MiB written into a bare xterm, into one through the page's
//   output pump alone, and into the tile by output events emitted in the page
//   itself (no native side, no transport).
// VELMORA_BENCH_PARTS (default "echo,cat,yes") picks parts.
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Keys, Session, velmoraProcesses, waitFor } from '../../tests/desktop/webdriver.js';

const keystrokes = Number(process.env.VELMORA_BENCH_KEYS ?? 120);
const rounds = Number(process.env.VELMORA_BENCH_ROUNDS ?? 3);
const benchBinary = process.env.VELMORA_BENCH_DESKTOP;
const workDir = process.env.VELMORA_E2E_DIR;
const parts = new Set((process.env.VELMORA_BENCH_PARTS ?? 'echo,cat,yes').split(','));

const app = new Session();

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const median = (values) => percentile(values, 50);

// In the page: the time of the last key event, and a watcher of the tile's rows.
const probe = `
  const rows = document.querySelector('section.workspace .xterm-rows');
  const bench = { keyAt: 0, want: null, resolve: null, result: null };
  document.addEventListener('keydown', (e) => { bench.keyAt = e.timeStamp; }, true);
  const check = () => {
    if (!bench.want) return;
    const lines = Array.from(rows.children).map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd());
    if (!bench.want(lines)) return;
    const at = performance.now();
    bench.want = null;
    bench.result = new Promise((r) => r(at - bench.keyAt));
    bench.resolve?.(at - bench.keyAt);
    bench.split.push([bench.echoEventAt ? bench.echoEventAt - bench.keyAt : -1, bench.echoEventAt ? at - bench.echoEventAt : -1]);
  };
  new MutationObserver(check).observe(rows, { childList: true, subtree: true, characterData: true });
  bench.split = [];
  bench.expect = (test) => { bench.echoEventAt = 0; bench.result = new Promise((r) => { bench.resolve = r; }); bench.want = test; };
  // Where the time goes: when the last output event of the run reached the page, and how many came.
  bench.events = 0; bench.lastEventAt = 0;
  // And for an echo: when its (small) output event reached the page after the key.
  bench.echoEventAt = 0;
  await window.__VELMORA__.listen('terminal-event', (e) => {
    if (e.payload?.type !== 'output') return;
    bench.events += 1; bench.lastEventAt = performance.now();
    if (bench.want && !bench.echoEventAt && e.payload.data.length <= 16) bench.echoEventAt = bench.lastEventAt;
  });
  window.__bench = bench;
  return true;`;

async function typeKeys(text, into = 'section.workspace .xterm-helper-textarea') {
  const textarea = await app.find(into);
  await fetch(`${process.env.VELMORA_WEBDRIVER}/session/${app.id}/element/${Object.values(textarea)[0]}/value`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ text }),
  });
}

async function keystrokeLatency() {
  const samples = [];
  let typed = '';
  for (let i = 0; i < keystrokes; i += 1) {
    if (typed.length === 40) {
      await app.chord([Keys.control], 'c');
      await waitFor('a fresh prompt', () =>
        app.inPage(`const rows = Array.from(document.querySelectorAll('section.workspace .xterm-rows > div'));
          return rows.some((r) => /[$#]\\s*$/.test(r.textContent.replace(/\\u00a0/g, ' ').trimEnd()) && r.querySelector('.xterm-cursor'));`));
      typed = '';
    }
    const ch = String.fromCharCode(97 + (i % 26));
    typed += ch;
    await app.inPage(`const want = args[0];
      window.__bench.expect((lines) => lines.some((l) => /[$#] /.test(l) && l.endsWith(want)));
      return true;`, `# ${typed}`.slice(-Math.min(typed.length + 2, 12)));
    await typeKeys(ch);
    const sample = await app.inPage(`return await Promise.race([window.__bench.result,
      new Promise((r) => setTimeout(() => r(null), 10000))]);`);
    if (sample === null) {
      const rows = await app.inPage(`return Array.from(document.querySelectorAll('section.workspace .xterm-rows > div'))
        .map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd()).filter((l) => l !== '').slice(-4);`);
      throw new Error(`no echo of ${JSON.stringify(ch)} in 10 s; the tile's last rows: ${JSON.stringify(rows)}`);
    }
    samples.push(sample);
  }
  await app.chord([Keys.control], 'c');
  return samples;
}

const summary = (samples) =>
  `p50 ${median(samples).toFixed(1)} ms, p90 ${percentile(samples, 90).toFixed(1)} ms, max ${Math.max(...samples).toFixed(1)} ms`;

// The floor of keystroke echo: a bare xterm laid over the first tile that echoes each key
// itself, timed the same way (needs loadXtermFloor first).
async function keystrokeLatencyFloor() {
  await app.inPage(`
    const tileHost = document.querySelector('section.workspace .terminal-host');
    const rect = tileHost.getBoundingClientRect();
    const host = document.createElement('div');
    host.id = 'bench-floor';
    Object.assign(host.style, { position: 'fixed', left: rect.left + 'px', top: rect.top + 'px',
      width: rect.width + 'px', height: rect.height + 'px', zIndex: 1000, background: '#000' });
    document.body.appendChild(host);
    const style = getComputedStyle(tileHost.querySelector('.xterm-rows'));
    const term = new Terminal({ fontFamily: style.fontFamily, fontSize: parseFloat(style.fontSize), scrollback: 5000,
      allowProposedApi: true, cursorBlink: true });
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open(host);
    fit.fit();
    term.write('$ ');
    term.onData((d) => term.write(d));
    const rows = host.querySelector('.xterm-rows');
    const watch = { want: null, resolve: null, result: null };
    new MutationObserver(() => {
      if (!watch.want) return;
      const lines = Array.from(rows.children).map((r) => r.textContent.replace(/\u00a0/g, ' ').trimEnd());
      if (!lines.some((l) => l.endsWith(watch.want))) return;
      watch.want = null;
      watch.resolve(performance.now() - window.__bench.keyAt);
    }).observe(rows, { childList: true, subtree: true, characterData: true });
    window.__floorEcho = { term, host, watch };
    return true;`);
  const samples = [];
  let typed = '';
  for (let i = 0; i < keystrokes; i += 1) {
    if (typed.length === 40) {
      await app.inPage("window.__floorEcho.term.write('\\r\\n$ '); return true;");
      typed = '';
    }
    const ch = String.fromCharCode(97 + (i % 26));
    typed += ch;
    await app.inPage(`const w = window.__floorEcho.watch;
      w.result = new Promise((r) => { w.resolve = r; }); w.want = args[0]; return true;`, `$ ${typed}`.slice(-12));
    await typeKeys(ch, '#bench-floor .xterm-helper-textarea');
    samples.push(await app.inPage('return await window.__floorEcho.watch.result;'));
  }
  await app.inPage('window.__floorEcho.term.dispose(); window.__floorEcho.host.remove(); return true;');
  return samples;
}

async function catThroughTile(file, round) {
  const marker = 1000 + round;
  await app.inPage(`const want = 'DONE' + args[0];
    window.__bench.expect((lines) => lines.includes(want)); return true;`, marker);
  await app.inPage('window.__bench.events = 0; return true;');
  await typeKeys(`cat ${file}; echo DONE$((${marker}+0))${Keys.enter}`);
  let run = null;
  while (run === null) {
    const wait = await app.inPage(`const b = window.__bench;
      const total = await Promise.race([b.result, new Promise((r) => setTimeout(() => r(null), 20000))]);
      if (total !== null) return { total, events: b.events, lastEvent: b.lastEventAt - b.keyAt };
      const v = document.querySelector('section.workspace .xterm-viewport');
      return { waiting: true, events: b.events, viewport: [v.scrollTop, v.scrollHeight, v.clientHeight] };`);
    if (!wait.waiting) {
      run = wait;
      continue;
    }
    const [first] = await app.invoke('terminal_list');
    const tail = (await app.invoke('terminal_snapshot', { id: first.id })).output.slice(-60);
    console.log(`  still waiting for DONE${marker}: ${wait.events} output events so far, viewport ${JSON.stringify(wait.viewport)}, ` +
      `native tail ${JSON.stringify(tail)}`);
  }
  return run;
}

// The xterm.js the page bundles, loaded a second time as its standalone build
// (same package, same version) so the bench can build a terminal of its own.
async function loadXtermFloor(file) {
  const require = createRequire(path.join(process.cwd(), 'web', 'package.json'));
  // Without the source-map comments, which would swallow the wrapper's closing lines.
  const source = (name) => readFileSync(require.resolve(name), 'utf8').replace(/^\/\/# sourceMappingURL=.*$/gm, '');
  const [lib, fit] = [source('@xterm/xterm'), source('@xterm/addon-fit')];
  await app.inPage(`${lib}\n; return true;`);
  await app.inPage(`${fit}\n; return true;`);
  // What the pseudo-terminal hands the tile: line feeds become CR LF.
  const data = readFileSync(file, 'utf8').replace(/\n/g, '\r\n');
  await app.inPage('window.__floorData = args[0]; return true;', data);
}

// Writes the 10 MiB into a fresh xterm laid over the tile, in 64 KiB writes,
// until the marker line shows in its rows: the same finish line as the tile.
function catThroughXterm(round, throughPump = false) {
  return app.inPage(`
    const marker = 'DONE' + args[0];
    const tileHost = document.querySelector('section.workspace .terminal-host');
    const tileRows = tileHost.querySelector('.xterm-rows');
    const rect = tileHost.getBoundingClientRect();
    const host = document.createElement('div');
    Object.assign(host.style, { position: 'fixed', left: rect.left + 'px', top: rect.top + 'px',
      width: rect.width + 'px', height: rect.height + 'px', zIndex: 1000, background: '#000' });
    document.body.appendChild(host);
    const style = getComputedStyle(tileRows);
    const term = new Terminal({ fontFamily: style.fontFamily, fontSize: parseFloat(style.fontSize), scrollback: 5000,
      convertEol: false, allowProposedApi: true, cursorBlink: true });
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open(host);
    fit.fit();
    const rows = host.querySelector('.xterm-rows');
    const shown = new Promise((resolve) => {
      const check = () => {
        const lines = Array.from(rows.children).map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd());
        if (lines.includes(marker)) resolve(performance.now());
      };
      new MutationObserver(check).observe(rows, { childList: true, subtree: true, characterData: true });
    });
    await new Promise((r) => requestAnimationFrame(() => r()));
    const data = window.__floorData;
    const start = performance.now();
    if (args[1]) {
      const pump = new window.__benchPump.OutputPump();
      pump.attach('floor', term);
      for (let at = 0; at < data.length; at += 65536) {
        pump.write('floor', data.slice(at, at + 65536));
        pump.afterQueued('floor', () => {});
      }
      pump.write('floor', marker + '\\r\\n');
    } else {
      for (let at = 0; at < data.length; at += 65536) term.write(data.slice(at, at + 65536));
      term.write(marker + '\\r\\n');
    }
    const end = await shown;
    term.dispose();
    host.remove();
    return end - start;`, 1000 + round, throughPump);
}

// The page's output pump, built from its source on its own.
async function loadPump() {
  const require = createRequire(path.join(process.cwd(), 'web', 'package.json'));
  const { buildSync } = require('esbuild');
  const built = buildSync({ entryPoints: ['web/src/outputPump.ts'], bundle: true, write: false, format: 'iife',
    globalName: '__benchPumpModule', logLevel: 'warning' });
  // Without the directive a wrapper function with parameters may not hold.
  const source = built.outputFiles[0].text.replace(/^"use strict";\s*/, '');
  await app.inPage(`${source}\n; window.__benchPump = __benchPumpModule; return true;`);
}

// The same 10 MiB as output events of the first tile's terminal, emitted in the page in
// 64 KiB events (sequence numbers past any the terminal sent), until the marker shows in its rows.
async function catThroughTileEvents(round) {
  const [first] = await app.invoke('terminal_list');
  const { seq } = await app.invoke('terminal_snapshot', { id: first.id });
  return app.inPage(`
    const [id, from, marker] = args;
    const rows = document.querySelector('section.workspace .xterm-rows');
    const shown = new Promise((resolve) => {
      new MutationObserver(() => {
        const lines = Array.from(rows.children).map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd());
        if (lines.includes(marker)) resolve(performance.now());
      }).observe(rows, { childList: true, subtree: true, characterData: true });
    });
    const data = window.__floorData;
    const start = performance.now();
    let seq = from;
    const emit = (text) => window.__VELMORA_EMIT__('terminal-event', { type: 'output', id, seq: ++seq, data: text });
    for (let at = 0; at < data.length; at += 65536) emit(data.slice(at, at + 65536));
    emit(marker + '\\r\\n');
    return (await shown) - start;`, first.id, seq + 1000000 * (round + 1), `EMITTED${round}`);
}

function catThroughBarePty(file) {
  const [ms] = execFileSync(benchBinary, ['--bare-cat', file], { encoding: 'utf8' }).trim().split(' ');
  return Number(ms);
}

// Proportional set size of a process and all its descendants, in MB, by program name
// (WebKit's processes, the shells).
function treeMemory(root) {
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const byName = {};
  let total = 0;
  for (const pid of parent.keys()) {
    let up = pid;
    while (up > 1 && up !== root) up = parent.get(up) ?? 0;
    if (up !== root) continue;
    try {
      const pss = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (!pss) continue;
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      byName[name] = (byName[name] ?? 0) + Number(pss[1]) / 1024;
      total += Number(pss[1]) / 1024;
    } catch {}
  }
  return { total, byName };
}

const windowMemory = () => treeMemory(velmoraProcesses()[0]);
const parts_of = (memory) =>
  Object.entries(memory.byName)
    .sort((a, b) => b[1] - a[1])
    .map(([name, mb]) => `${name} ${mb.toFixed(0)}`)
    .join(', ');

// A bare WebKitGTK window (bench_desktop --bare) on the same display, once settled.
async function bareWindowMemory() {
  const child = spawn(benchBinary, ['--bare'], { stdio: 'ignore' });
  await sleep(5000);
  const memory = treeMemory(child.pid);
  memory.ownRss = ownRss(child.pid);
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  return memory;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function openTiles(count) {
  for (let have = await app.inPage('return document.querySelectorAll("section.workspace").length;'); have < count; have += 1) {
    await app.click('button[aria-label="New workspace"]');
    await waitFor(`tile ${have + 1}`, () =>
      app.inPage(`return document.querySelectorAll("section.workspace").length === ${have + 1};`));
    const tile = `section.workspace:nth-of-type(${have + 1})`;
    await waitFor(`a prompt in tile ${have + 1}`, () =>
      app.inPage(`return Array.from(document.querySelectorAll('${tile} .xterm-rows > div'))
        .some((r) => /[$#]\\s*$/.test(r.textContent.replace(/\\u00a0/g, ' ').trimEnd()));`));
  }
  await app.click('section.workspace .terminal-host');
}

// Keystroke echo in the first tile while the second runs `yes`, and the memory it costs.
async function whileYesRuns() {
  const before = windowMemory();
  const second = 'section.workspace:nth-of-type(2)';
  await app.click(`${second} .terminal-host`);
  await app.typeInto(`${second} .xterm-helper-textarea`, `yes${Keys.enter}`);
  const started = Date.now();
  // The memory every 5 s meanwhile: whether it levels off.
  const series = [];
  const sampler = setInterval(() => series.push(windowMemory().total), 5000);
  await app.click('section.workspace .terminal-host');
  const latency = await keystrokeLatency();
  await sleep(Math.max(0, 20000 - (Date.now() - started)));
  clearInterval(sampler);
  const after = windowMemory();
  after.series = series;
  await app.click(`${second} .terminal-host`);
  await app.chord([Keys.control], 'c');
  await app.click('section.workspace .terminal-host');
  return { latency, before, after };
}

// Resident memory of the program itself (not WebKit's processes), in MB.
function ownRss(pid) {
  const rss = /^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return rss ? Number(rss[1]) / 1024 : NaN;
}

// Ten 20 s floods of `yes` in a tile of their own, then that tile closed.
async function floods() {
  const count = Number(process.env.VELMORA_BENCH_FLOODS ?? 10);
  const pid = velmoraProcesses()[0];
  await openTiles(2);
  const second = 'section.workspace:nth-of-type(2)';
  await sleep(3000);
  const start = { own: ownRss(pid), window: windowMemory().total };
  const own = [];
  for (let flood = 1; flood <= count; flood += 1) {
    await app.click(`${second} .terminal-host`);
    await app.typeInto(`${second} .xterm-helper-textarea`,
      `timeout 20 yes; printf '\\nflood-%s\\n' $((${flood}*1000))${Keys.enter}`);
    const rows = () => app.inPage(`return Array.from(document.querySelectorAll('${second} .xterm-rows > div'))
      .map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd());`);
    await waitFor(`the end of flood ${flood}`, async () => (await rows()).includes(`flood-${flood * 1000}`), 120000)
      .catch(async (error) => {
        const list = await app.invoke('terminal_list');
        const tails = [];
        for (const t of list) tails.push((await app.invoke('terminal_snapshot', { id: t.id })).output.slice(-80));
        const view = await app.inPage(`const v = document.querySelectorAll('section.workspace .xterm-viewport')[1];
          return [v.scrollTop, v.scrollHeight, v.clientHeight];`);
        throw new Error(`${error.message}; the tile shows:\n${(await rows()).filter(Boolean).slice(-3).join('\n')}\n` +
          `native tails ${JSON.stringify(tails)} viewport ${JSON.stringify(view)}`);
      });
    own.push(ownRss(pid));
  }
  const last = { own: ownRss(pid), window: windowMemory().total };
  await app.click(`${second} button.workspace-close`);
  await waitFor('one tile', () => app.inPage('return document.querySelectorAll("section.workspace").length === 1;'));
  await sleep(5000);
  const closed = { own: ownRss(pid), window: windowMemory().total };
  const bare = await bareWindowMemory();
  console.log(`program RSS over ${count} floods of 20 s of yes: start ${start.own.toFixed(0)} MB, after each ` +
    `${own.map((mb) => mb.toFixed(0)).join(', ')} MB; tile closed ${closed.own.toFixed(0)} MB, ` +
    `closed / start ${(closed.own / start.own).toFixed(2)} (goal <= 1.20); bare WebKitGTK window's own RSS ${bare.ownRss.toFixed(0)} MB, ` +
    `closed / bare ${(closed.own / bare.ownRss).toFixed(2)}`);
  console.log(`window PSS (program and its processes): start ${start.window.toFixed(0)} MB, after the floods ` +
    `${last.window.toFixed(0)} MB, tile closed ${closed.window.toFixed(0)} MB; bare WebKitGTK window ${bare.total.toFixed(0)} MB, ` +
    `closed / bare ${(closed.window / bare.total).toFixed(2)}`);
}

async function main() {
  // 10 MiB of printable lines, 79 characters and a line feed each.
  const file = path.join(workDir, 'cat-10MiB.txt');
  const lines = [];
  const random = randomBytes(10 * 1024 * 1024).toString('base64');
  for (let at = 0; lines.length * 80 < 10 * 1024 * 1024; at += 79) lines.push(random.slice(at, at + 79));
  writeFileSync(file, `${lines.join('\n')}\n`);

  await app.start();
  await waitFor('the sign-in gate', () => app.find('.login:not(.boot)'));
  await app.click('.login button.secondary-link');
  await app.click('button[aria-label="New workspace"]');
  await waitFor('a prompt', () =>
    app.inPage(`return Array.from(document.querySelectorAll('section.workspace .xterm-rows > div'))
      .some((r) => /[$#]\\s*$/.test(r.textContent.replace(/\\u00a0/g, ' ').trimEnd()));`));
  await app.click('section.workspace .terminal-host');
  await app.inPage(probe);

  if (parts.has('floods')) {
    await floods();
    if (parts.size === 1) {
      await app.quit();
      return;
    }
  }

  await loadXtermFloor(file);
  let floorEcho = null;
  if (parts.has('echo')) {
    const latency = await keystrokeLatency();
    floorEcho = await keystrokeLatencyFloor();
    const [p90, floor90] = [percentile(latency, 90), percentile(floorEcho, 90)];
    console.log(`keystroke to echo, one tile (${latency.length} keys): ${summary(latency)}; bare xterm echo ${summary(floorEcho)}; ` +
      `p90 / floor p90 ${(p90 / floor90).toFixed(2)}, p90 / one frame (16 ms) ${(p90 / 16).toFixed(2)} (goal <= 1.00)`);
  }

  if (parts.has('page')) {
    await loadPump();
    for (let round = 0; round < rounds; round += 1) {
      const alone = await catThroughXterm(round);
      const pumped = await catThroughXterm(round, true);
      const emitted = await catThroughTileEvents(round);
      console.log(`page round ${round + 1}: xterm alone ${alone.toFixed(0)} ms | through the pump ${pumped.toFixed(0)} ms ` +
        `(${(pumped / alone).toFixed(2)}) | the tile from events emitted in the page ${emitted.toFixed(0)} ms ` +
        `(${(emitted / alone).toFixed(2)})`);
    }
  }

  if (parts.has('cat')) {
    const tile = [];
    const bare = [];
    const floor = [];
    for (let round = 0; round < rounds; round += 1) {
      bare.push(catThroughBarePty(file));
      floor.push(await catThroughXterm(round));
      const run = await catThroughTile(file, round);
      tile.push(run.total);
      console.log(`round ${round + 1}: bare pty ${bare.at(-1).toFixed(0)} ms | xterm alone ${floor.at(-1).toFixed(0)} ms | ` +
        `tile ${run.total.toFixed(0)} ms, tile / xterm ${(run.total / floor.at(-1)).toFixed(2)} ` +
        `(last of ${run.events} output events reached the page at ${run.lastEvent.toFixed(0)} ms)`);
    }
    const [t, b, x] = [median(tile), median(bare), median(floor)];
    console.log(`10 MiB cat (median of ${rounds}): tile ${t.toFixed(0)} ms, bare pseudo-terminal ${b.toFixed(0)} ms, ` +
      `xterm.js alone ${x.toFixed(0)} ms; tile / bare ${(t / b).toFixed(2)} (goal <= 1.50), tile / xterm floor ${(t / x).toFixed(2)}, ` +
      `xterm floor / bare ${(x / b).toFixed(2)}`);
  }

  await openTiles(9);
  floorEcho ??= await keystrokeLatencyFloor();
  const floor90 = percentile(floorEcho, 90);
  if (parts.has('echo')) {
    const latency = await keystrokeLatency();
    console.log(`keystroke to echo, one of nine idle tiles (${latency.length} keys): ${summary(latency)}; ` +
      `p90 / floor p90 ${(percentile(latency, 90) / floor90).toFixed(2)}, p90 / one frame (16 ms) ${(percentile(latency, 90) / 16).toFixed(2)} (goal <= 1.00)`);
  }

  if (parts.has('yes')) {
    await app.inPage('window.__bench.split = []; return true;');
    const busy = await whileYesRuns();
    const split = await app.inPage('return window.__bench.split;');
    const arrived = split.map((x) => x[0]).filter((x) => x >= 0);
    const drawn = split.map((x) => x[1]).filter((x) => x >= 0);
    if (arrived.length > 0) {
      console.log(`  of which key to its echo's output event in the page: p50 ${median(arrived).toFixed(1)} ms, p90 ${percentile(arrived, 90).toFixed(1)} ms; ` +
        `that event to the echo in the rows: p50 ${median(drawn).toFixed(1)} ms, p90 ${percentile(drawn, 90).toFixed(1)} ms`);
    }
    const p90 = percentile(busy.latency, 90);
    console.log(`keystroke to echo in one of nine tiles while another runs yes (${busy.latency.length} keys): ${summary(busy.latency)}; ` +
      `p90 / floor p90 ${(p90 / floor90).toFixed(2)}, p90 / one frame (16 ms) ${(p90 / 16).toFixed(2)} (goal <= 1.00)`);
    const bare = await bareWindowMemory();
    console.log(`window memory (program and its processes, PSS): ${busy.before.total.toFixed(0)} MB with nine tiles, ` +
      `${busy.after.total.toFixed(0)} MB after 20 s of yes in one (+${(busy.after.total - busy.before.total).toFixed(0)} MB); ` +
      `bare WebKitGTK window ${bare.total.toFixed(0)} MB; after / bare ${(busy.after.total / bare.total).toFixed(2)}`);
    console.log(`  every 5 s meanwhile: ${busy.after.series.map((mb) => mb.toFixed(0)).join(', ')} MB`);
    console.log(`  before: ${parts_of(busy.before)}\n  after:  ${parts_of(busy.after)}\n  bare:   ${parts_of(bare)}`);
  }
  await app.quit();
}

main().catch(async (error) => {
  console.error(`tiles: ${error.stack ?? error}`);
  await app.end();
  process.exitCode = 1;
});
