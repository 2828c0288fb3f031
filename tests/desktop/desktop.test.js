// End-to-end cases in the real window, driven over WebDriver (started by
// tests/desktop/run): the page's bridge, the command layer, the three event
// streams, an AI client's confirmation, and quitting with live terminals.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { McpClient, Session, driverUrl as driver, shellsOf, velmoraProcesses, waitFor, workDir } from './webdriver.js';

const app = new Session();
const inPage = (body, ...args) => app.inPage(body, ...args);
const invoke = (name, args) => app.invoke(name, args);
const invokeError = (name, args) => app.invokeError(name, args);
const collect = (event) => app.collect(event);
const seen = (event) => app.seen(event);
const screenshot = (name) => app.screenshot(name);

const terminals = [];

before(() => app.start());

after(() => app.end());

test('the page is served from our scheme under its policy, in a 1280 x 800 window', async () => {
  const page = await inPage('return { url: location.href, title: document.title, root: !!document.getElementById("root") };');
  assert.equal(page.url, 'velmora://app/index.html');
  assert.equal(page.title, 'Velmora');
  assert.ok(page.root);
  // The page's policy: its own files load, outside hosts and unhashed inline scripts do not.
  assert.equal(await inPage('return (await fetch("/velmora.svg")).headers.get("content-type");'), 'image/svg+xml');
  const outside = await inPage(`try { await fetch("${driver}/status"); return "reached"; } catch { return "blocked"; }`);
  assert.equal(outside, 'blocked');
  const inline = await inPage(`window.__inline = 0; const s = document.createElement("script");
    s.textContent = "window.__inline = 1"; document.head.appendChild(s);
    await new Promise((r) => setTimeout(r, 200)); return window.__inline;`);
  assert.equal(inline, 0);
  const scale = await inPage('return await window.__VELMORA__.window.scaleFactor();');
  assert.ok(scale >= 1);
  const size = await inPage('return await window.__VELMORA__.window.innerSize();');
  assert.deepEqual(size, { width: 1280 * scale, height: 800 * scale });
  await screenshot('start');
});

test('terminal_create and terminal_write: "echo hi" output arrives on terminal-event', async () => {
  await collect('terminal-event');
  const info = await invoke('terminal_create', { request: { title: 'e2e', cwd: workDir } });
  terminals.push(info.id);
  assert.equal(info.running, true);
  assert.equal(info.title, 'e2e');
  const written = await invoke('terminal_write', { id: info.id, data: 'echo hi\r' });
  assert.deepEqual(written, { written: true, confirmation: null });
  await waitFor('"hi" on its own line', async () => {
    const events = await seen('terminal-event');
    const text = events
      .filter((e) => e.event === 'terminal-event' && e.payload.type === 'output' && e.payload.id === info.id)
      .map((e) => e.payload.data)
      .join('');
    return /(^|[\r\n])hi\r?\n/.test(text);
  });
  const saved = JSON.parse(readFileSync(path.join(workDir, 'data', 'velmora', 'settings.json'), 'utf8'));
  assert.ok(saved.workspaces.some((w) => w.id === info.id), 'the new terminal is saved as a workspace');
  await screenshot('terminal');
});

test('a burst of output reaches the page whole: each byte once, in order, split characters and a NUL included', async () => {
  await inPage(`window.__burst = [];
    await window.__VELMORA__.listen('terminal-event', (e) => { if (e.payload.type === 'output') window.__burst.push(e.payload); });
    return true;`);
  const info = await invoke('terminal_create', { request: { title: 'burst', cwd: workDir } });
  terminals.push(info.id);
  // A euro sign split across two reads, colour codes, a NUL, then many chunks.
  await invoke('terminal_write', {
    id: info.id,
    data: "printf 'a\\342'; sleep 0.3; printf '\\202\\254b \\033[31mred\\033[0m \\303\\274\\000z\\n'; seq 1 30000; echo EN''D\r",
  });
  const shown = () => inPage(`return window.__burst.filter((p) => p.id === args[0]);`, info.id);
  await waitFor('the end marker', async () => (await shown()).map((p) => p.data).join('').includes('\r\nEND\r\n'));
  const snapshot = await invoke('terminal_snapshot', { id: info.id });
  // What the page heard since the terminal started is what the terminal kept.
  let events;
  await waitFor('every chunk', async () => {
    events = await shown();
    return events.at(-1).seq >= snapshot.seq;
  });
  const seqs = events.map((p) => p.seq);
  assert.ok(seqs.every((seq, i) => i === 0 || seq > seqs[i - 1]), `seqs rise: ${seqs.join(' ')}`);
  const text = events.filter((p) => p.seq <= snapshot.seq).map((p) => p.data).join('');
  assert.equal(text, snapshot.output);
  assert.ok(text.includes('a\u20acb \u001b[31mred\u001b[0m \u00fc\u0000z\r\n1\r\n2\r\n'), JSON.stringify(text.slice(0, 300)));
  assert.ok(text.includes('\r\n29999\r\n30000\r\nEND\r\n'));
});

test('an AI call over MCP raises a confirm control-event and ai_confirm lets it run', async () => {
  await collect('control-event');
  const client = new McpClient();
  await client.connect();
  try {
    const init = await client.request(1, 'initialize', {
      protocolVersion: '2024-11-05',
      capabilities: {},
      clientInfo: { name: 'e2e-client', version: '1.0.0' },
    });
    assert.ok(init.result, JSON.stringify(init));
    client.socket.write(`${JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' })}\n`);
    const reply = client.request(2, 'tools/call', {
      name: 'velmora_workspace_rename',
      arguments: { workspace_id: terminals[0], name: 'renamed by AI' },
    });
    const confirm = await waitFor('the confirm event', async () =>
      (await seen('control-event')).map((e) => e.payload).find((p) => p.type === 'confirm'));
    assert.equal(confirm.client, 'e2e-client');
    assert.equal(confirm.workspace, terminals[0]);
    assert.equal(await invoke('ai_confirm', { id: confirm.id, allow: true }), null);
    const answer = await reply;
    assert.equal(answer.result.isError, false, JSON.stringify(answer));
    const activity = await invoke('ai_activity');
    assert.ok(activity.some((a) => a.client === 'e2e-client'), JSON.stringify(activity));
  } finally {
    client.close();
  }
});

test('settings_update persists to settings.json and replies with the settings', async () => {
  const reply = await invoke('settings_update', { patch: { theme: 'light', fontSize: 30, aiPermission: 'Full' } });
  assert.equal(reply.theme, 'light');
  assert.equal(reply.fontSize, 22);
  assert.equal(reply.aiPermission, 'confirm');
  const saved = JSON.parse(readFileSync(path.join(workDir, 'data', 'velmora', 'settings.json'), 'utf8'));
  assert.equal(saved.theme, 'light');
  assert.equal(saved.fontSize, 22);
  assert.deepEqual(await invoke('settings_get'), reply);
});

test('calls outside the 33 commands are refused; argument errors reject; navigation stays home', async () => {
  for (const name of ['not_a_command', 'Terminal_list', 'terminal_list ', 'plugin:event|emit', '']) {
    const error = await invokeError(name, {});
    assert.equal(error.code, 'COMMAND_FAILED', name);
  }
  const resize = await invokeError('terminal_resize', { id: terminals[0], cols: 70000, rows: 24 });
  assert.equal(resize.code, 'INVALID_ARGUMENT');
  const listen = await inPage('try { await window.__VELMORA__.listen("other-event", () => {}); return "listened"; } catch (e) { return e.code; }');
  assert.equal(listen, 'COMMAND_FAILED');
  await inPage('location.href = "https://example.com/"; await new Promise((r) => setTimeout(r, 500)); return true;');
  assert.equal(await inPage('return location.href;'), 'velmora://app/index.html');
  const mcp = await invokeError('mcp_start', { id: 'none' });
  assert.deepEqual(mcp, { code: 'COMMAND_FAILED', message: 'MCP server is not saved.' });
});

test('quitting with live terminals leaves no shell behind', async () => {
  const second = await invoke('terminal_create', { request: { cwd: workDir } });
  terminals.push(second.id);
  // A child of the shell keeps running until the shell is hung up.
  await invoke('terminal_write', { id: second.id, data: 'sleep 300\r' });
  assert.ok(shellsOf(terminals).length >= 2, 'both shells are running');
  const pids = velmoraProcesses();
  assert.equal(pids.length, 1, 'one velmora process');
  await inPage('setTimeout(() => window.__VELMORA__.window.close(), 50); return true;').catch(() => {});
  await waitFor('velmora to exit', async () => velmoraProcesses().length === 0, 30000);
  await waitFor('the shells to go', async () => shellsOf(terminals).length === 0, 15000);
  await app.end();
});
