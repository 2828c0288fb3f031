// Helpers shared by the desktop end-to-end suites and the tile benchmarks: a
// WebDriver session on the real window (WebKitWebDriver, started by the run
// scripts), scripts run in the page, element lookups and input, and a plain
// MCP client over loopback TCP.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';

export const driverUrl = process.env.VELMORA_WEBDRIVER;
export const binary = process.env.VELMORA_BINARY;
export const workDir = process.env.VELMORA_E2E_DIR;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function webdriver(method, route, body) {
  const response = await fetch(`${driverUrl}${route}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(90000),
  });
  const reply = await response.json();
  if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(reply.value)}`);
  return reply.value;
}

export async function waitFor(what, probe, limitMs = 30000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(150);
  }
}

// W3C key codes for the actions and send-keys endpoints.
export const Keys = { tab: '\uE004', enter: '\uE007', shift: '\uE008', control: '\uE009', escape: '\uE00C' };

// One run of the program under WebDriver; start() launches it, quit() closes its window.
export class Session {
  constructor() {
    this.id = null;
  }

  async start() {
    const created = await webdriver('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
      },
    });
    this.id = created.sessionId;
    await waitFor('the page bridge', () => this.inPage('return typeof window.__VELMORA__ === "object";'));
  }

  // Runs `body` in the page as an async function of `args`; resolves with its value.
  async inPage(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`;
    const result = await webdriver('POST', `/session/${this.id}/execute/async`, { script, args });
    if (!result.ok) throw Object.assign(new Error(JSON.stringify(result.error)), { page: result.error });
    return result.value;
  }

  invoke(name, args) {
    return this.inPage('return await window.__VELMORA__.invoke(args[0], args[1]);', name, args ?? {});
  }

  async invokeError(name, args) {
    try {
      await this.invoke(name, args);
    } catch (error) {
      return error.page;
    }
    throw new Error(`${name} did not fail`);
  }

  // Collects every event of a name into window.__seen[name].
  collect(event) {
    return this.inPage(`window.__seen = window.__seen || {}; const name = args[0]; window.__seen[name] = [];
            await window.__VELMORA__.listen(name, (e) => window.__seen[name].push(e)); return true;`, event);
  }

  seen(event) {
    return this.inPage('return (window.__seen && window.__seen[args[0]]) || [];', event);
  }

  // The first element matching a CSS selector, or null.
  async find(selector) {
    const found = await webdriver('POST', `/session/${this.id}/elements`, { using: 'css selector', value: selector });
    return found.length > 0 ? found[0] : null;
  }

  // Waits for a selector to match, then clicks it as a user would (pointer moved onto it).
  async click(selector) {
    const element = await waitFor(selector, () => this.find(selector));
    await webdriver('POST', `/session/${this.id}/element/${Object.values(element)[0]}/click`, {});
  }

  async typeInto(selector, text) {
    const element = await waitFor(selector, () => this.find(selector));
    await webdriver('POST', `/session/${this.id}/element/${Object.values(element)[0]}/value`, { text });
  }

  // Presses keys with modifiers held: chord([Keys.control, Keys.shift], 't').
  async chord(modifiers, key) {
    const actions = [
      ...modifiers.map((value) => ({ type: 'keyDown', value })),
      { type: 'keyDown', value: key },
      { type: 'keyUp', value: key },
      ...modifiers.reverse().map((value) => ({ type: 'keyUp', value })),
    ];
    await webdriver('POST', `/session/${this.id}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await webdriver('DELETE', `/session/${this.id}/actions`).catch(() => {});
  }

  // Types into whatever has the keyboard, as a person would, without focusing anything first.
  async keys(text) {
    const actions = [];
    for (const key of text) actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    await webdriver('POST', `/session/${this.id}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await webdriver('DELETE', `/session/${this.id}/actions`).catch(() => {});
  }

  // Where the keyboard is: a short description of the focused element.
  focused() {
    return this.inPage(`const e = document.activeElement; if (!e || e === document.body) return 'body';
      const tile = e.closest('section.workspace');
      const index = tile ? Array.from(document.querySelectorAll('section.workspace')).indexOf(tile) : -1;
      return { tag: e.tagName.toLowerCase(), cls: e.className || '', text: e.textContent || '', label: e.getAttribute('aria-label') || '',
        tile: index, panel: e.closest('.panel') ? e.closest('.panel').getAttribute('aria-label') : null };`);
  }

  text(selector) {
    return this.inPage('const e = document.querySelector(args[0]); return e ? e.textContent : null;', selector);
  }

  // Only with VELMORA_E2E_SHOTS (see tests/desktop/run): a view that is not composited never answers.
  async screenshot(name) {
    if (!process.env.VELMORA_E2E_SHOTS || !process.env.VELMORA_E2E_SHOTS_DIR) return;
    // The composited frame lags the page: wait two frames so the picture shows what was checked.
    await this.inPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
    const png = await webdriver('GET', `/session/${this.id}/screenshot`);
    writeFileSync(path.join(process.env.VELMORA_E2E_SHOTS_DIR, `${name}.png`), Buffer.from(png, 'base64'));
  }

  // Closes the window from the page (as the title bar's close button does) and waits for the program to end.
  async quit() {
    await this.inPage('setTimeout(() => window.__VELMORA__.window.close(), 50); return true;').catch(() => {});
    await waitFor('velmora to exit', async () => velmoraProcesses().length === 0, 30000);
    await webdriver('DELETE', `/session/${this.id}`).catch(() => {});
    this.id = null;
  }

  // The visible rows of each tile's terminal, top to bottom, as xterm rendered them.
  tileRows() {
    return this.inPage(`return Array.from(document.querySelectorAll('section.workspace')).map((tile) =>
      Array.from(tile.querySelectorAll('.xterm-rows > div')).map((row) => row.textContent.replace(/\\u00a0/g, ' ').trimEnd()));`);
  }

  // The visible rows of one tile.
  rowsOf(tile) {
    return this.inPage(`const section = document.querySelectorAll('section.workspace')[args[0]];
      if (!section) return [];
      return Array.from(section.querySelectorAll('.xterm-rows > div')).map((row) => row.textContent.replace(/\\u00a0/g, ' ').trimEnd());`, tile);
  }

  tileCount() {
    return this.inPage('return document.querySelectorAll("section.workspace").length;');
  }

  // Waits for a row equal to `wanted` (or matching it) in the tile; the error shows what the tile showed.
  async waitForRow(tile, wanted, what, limitMs) {
    let rows = [];
    try {
      return await waitFor(what ?? `a row ${wanted} in tile ${tile}`, async () => {
        rows = await this.rowsOf(tile);
        return rows.some((row) => (wanted instanceof RegExp ? wanted.test(row) : row === wanted));
      }, limitMs);
    } catch (error) {
      throw new Error(`${error.message}; the tile shows:\n${rows.filter(Boolean).join('\n')}`);
    }
  }

  // Types into one tile's terminal through xterm's own input element.
  async typeInTile(tile, text) {
    await this.click(`section.workspace:nth-of-type(${tile + 1}) .terminal-host`);
    await this.typeInto(`section.workspace:nth-of-type(${tile + 1}) .xterm-helper-textarea`, text);
  }

  // Offline from the gate to the grid, waiting for the tiles the store loads.
  async workOffline(tiles) {
    await waitFor('the sign-in gate', () => this.find('.login:not(.boot)'));
    await this.click('.login button.secondary-link');
    await waitFor('the grid', () => this.find('.workspace-grid'));
    if (tiles !== undefined) await waitFor(`${tiles} tiles`, async () => (await this.tileCount()) === tiles);
  }

  async end() {
    if (this.id) await webdriver('DELETE', `/session/${this.id}`).catch(() => {});
    this.id = null;
  }
}

// Processes whose environment carries VELMORA_WS=<id>: the shells of our terminals.
export function shellsOf(ids) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let environ;
    try {
      environ = readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0');
    } catch {
      continue;
    }
    if (ids.some((id) => environ.includes(`VELMORA_WS=${id}`))) found.push(Number(entry));
  }
  return found;
}

export function velmoraProcesses() {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = readFileSync(`/proc/${entry}/cmdline`, 'latin1').split('\0');
      if (argv[0] === binary && argv.includes('--automation')) found.push(Number(entry));
    } catch {}
  }
  return found;
}

export function savedSettings() {
  return JSON.parse(readFileSync(path.join(workDir, 'data', 'velmora', 'settings.json'), 'utf8'));
}

// One MCP client over TCP, newline-delimited JSON-RPC.
// The body of an MCP tool reply.
export const toolResult = (answer) => ({ isError: answer.result.isError, body: JSON.parse(answer.result.content[0].text) });

export class McpClient {
  constructor() {
    this.buffer = '';
    this.waiters = new Map();
    this.nextId = 1;
  }
  connect() {
    return new Promise((resolve, reject) => {
      this.socket = net.createConnection({ host: '127.0.0.1', port: 47823 }, resolve);
      this.socket.once('error', reject);
      this.socket.on('data', (chunk) => {
        this.buffer += chunk.toString('utf8');
        let newline;
        while ((newline = this.buffer.indexOf('\n')) >= 0) {
          const line = this.buffer.slice(0, newline);
          this.buffer = this.buffer.slice(newline + 1);
          if (!line.trim()) continue;
          const message = JSON.parse(line);
          this.waiters.get(message.id)?.(message);
        }
      });
    });
  }
  request(id, method, params) {
    return new Promise((resolve) => {
      this.waiters.set(id, resolve);
      this.socket.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
    });
  }
  // Connects and completes the initialize handshake under the given client name.
  async open(name) {
    await this.connect();
    const init = await this.request(this.nextId++, 'initialize', {
      protocolVersion: '2024-11-05',
      capabilities: {},
      clientInfo: { name, version: '1.0.0' },
    });
    if (!init.result) throw new Error(`initialize failed: ${JSON.stringify(init)}`);
    this.socket.write(`${JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' })}\n`);
  }
  // tools/call; resolves with the reply message.
  call(name, args) {
    return this.request(this.nextId++, 'tools/call', { name, arguments: args });
  }
  close() {
    this.socket?.destroy();
  }
}
