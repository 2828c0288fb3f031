// The window as a person uses it, second pass: paste from another program's clipboard, tiles
// that keep their prompt in view through every re-fit, settings fields that keep every key,
// the keyboard that always lands in a tile, names the grid can show, the AI chip and panels
// that tell the truth, and saved workspaces that survive an AI acting on the sign-in gate.
// Real keys and the other program's clipboard come from xdotool and xclip on the same X
// display. The cases run in order on one data directory.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { Keys, McpClient, Session, savedSettings, sleep, velmoraProcesses, waitFor, webdriver, toolResult } from './webdriver.js';

const app = new Session();
const clipboardOwners = [];

const PROMPT = /[$#] ?$/;

async function newTile() {
  const before = await app.tileCount();
  await app.click('button[aria-label="New workspace"]');
  await waitFor(`${before + 1} tiles`, async () => (await app.tileCount()) === before + 1);
  await app.waitForRow(before, PROMPT, `a prompt in tile ${before}`);
}

// The visible rows of a tile without the blank ones below the cursor.
const shownRows = async (tile) => {
  const rows = (await app.tileRows())[tile];
  let end = rows.length;
  while (end > 0 && rows[end - 1] === '') end -= 1;
  return rows.slice(0, end);
};

// The tile shows its newest output: the prompt is the last row drawn, and `before` just above it.
async function waitForBottom(tile, before, what) {
  let rows = [];
  await waitFor(what, async () => {
    rows = await shownRows(tile);
    return rows.length >= 2 && PROMPT.test(rows.at(-1)) && rows.at(-2) === before;
  }, 10000).catch((error) => assert.fail(`${error.message}; tile ${tile} shows:\n${rows.join('\n')}`));
}

// Real keys from the X server into the window that has the input focus.
function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

function focusWindowForRealKeys() {
  const [pid] = velmoraProcesses();
  const windows = xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean);
  assert.ok(windows.length > 0, 'the window is on the display');
  xdotool('windowfocus', '--sync', windows.at(-1));
}

// Another program owns the clipboard: xclip serves `text` until it is ended.
async function copyInAnotherProgram(text) {
  const owner = spawn('xclip', ['-selection', 'clipboard', '-quiet', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
  clipboardOwners.push(owner);
  owner.stdin.end(text);
  await waitFor('the clipboard to hold the text', () => {
    try {
      return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 5000 }) === text;
    } catch {
      return false;
    }
  });
}

const focusedTile = async () => (await app.focused()).tile;
const activeTile = () =>
  app.inPage('return Array.from(document.querySelectorAll("section.workspace")).findIndex((t) => t.classList.contains("active"));');

before(() => app.start());

after(async () => {
  for (const owner of clipboardOwners) owner.kill();
  await app.end();
  await waitFor('velmora to exit', async () => velmoraProcesses().length === 0, 30000).catch(() => {});
});

test('Ctrl+Shift+V and the right button paste what another program put on the clipboard', async () => {
  await app.workOffline(0);
  await newTile();
  await copyInAnotherProgram('echo pasted-from-$((40+2))');
  await app.click('section.workspace:nth-of-type(1) .terminal-host');
  await app.chord([Keys.control, Keys.shift], 'v');
  await app.waitForRow(0, /[$#] echo pasted-from-\$\(\(40\+2\)\)$/, 'the clipboard text at the prompt');
  await app.keys(Keys.enter);
  await app.waitForRow(0, 'pasted-from-42');
  await app.screenshot('paste-ctrl-shift-v');

  await copyInAnotherProgram('echo right-button-$((6*7))');
  const element = await app.find('section.workspace:nth-of-type(1) .terminal-host');
  await webdriver('POST', `/session/${app.id}/actions`, {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: element, x: 0, y: 0 },
        { type: 'pointerDown', button: 2 },
        { type: 'pointerUp', button: 2 },
      ],
    }],
  });
  await webdriver('DELETE', `/session/${app.id}/actions`).catch(() => {});
  await app.waitForRow(0, /[$#] echo right-button-\$\(\(6\*7\)\)$/, 'the clipboard text after a right click');
  assert.equal(await app.find('.context-menu, [role="menu"]'), null, 'no context menu');
  await app.keys(Keys.enter);
  await app.waitForRow(0, 'right-button-42');
  await app.screenshot('paste-right-button');
});

test('the settings text fields keep every key typed at a person\'s pace', async () => {
  await app.click('button[aria-label="MCP servers"]');
  await waitFor('the services panel', () => app.find('aside[aria-label="Services"]'));
  focusWindowForRealKeys();
  const fields = [
    { placeholder: 'Home directory', text: '/home/dev/src/project', delay: '40', key: 'defaultCwd' },
    { placeholder: 'Detected from $SHELL', text: '/usr/local/bin/bash-5', delay: '60', key: 'shell' },
  ];
  for (const field of fields) {
    await app.click(`.services-panel input[placeholder="${field.placeholder}"]`);
    xdotool('type', '--delay', field.delay, field.text);
    const shown = await app.inPage('return document.activeElement.value;');
    assert.equal(shown, field.text, 'the field shows every key');
    xdotool('key', 'Tab');
    await waitFor(`${field.key} saved`, async () => savedSettings()[field.key] === field.text, 5000)
      .catch(() => assert.fail(`saved ${JSON.stringify(savedSettings()[field.key])}, typed ${field.text}`));
  }
  // Typed and not yet settled when the panel closes: still saved.
  await app.click('.services-panel input[placeholder="Home directory"]');
  xdotool('key', 'ctrl+a');
  xdotool('type', '--delay', '40', '/srv/work');
  xdotool('key', 'Escape');
  await waitFor('the panel to close', async () => (await app.find('aside[aria-label="Services"]')) === null);
  await waitFor('the directory saved on close', async () => savedSettings().defaultCwd === '/srv/work', 5000);
  await app.invoke('settings_update', { patch: { shell: '', defaultCwd: '' } });
});

// Types a size into the services panel's font field and presses Enter.
async function typeFontSize(size) {
  await app.click('button[aria-label="MCP servers"]');
  await app.click('.services-panel input[type="number"]');
  await app.chord([Keys.control], 'a');
  await app.keys(`${size}${Keys.enter}`);
  await app.click('button[aria-label="Close services"]');
  await waitFor(`font size ${size} saved`, async () => savedSettings().fontSize === size, 5000);
}

test('a tile at the bottom stays at the bottom through every re-fit; one scrolled up stays where it was left', async () => {
  if (!(await app.find('.workspace-grid'))) await app.workOffline();
  while ((await app.tileCount()) < 7) await newTile();
  await app.typeInTile(0, `clear; seq 1 100${Keys.enter}`);
  await waitForBottom(0, '100', 'seq 1 100 and the prompt in tile 0');
  await app.typeInTile(1, `clear; seq 1 500${Keys.enter}`);
  await waitForBottom(1, '500', 'seq 1 500 in tile 1');
  // The user scrolls tile 1 up by two pages.
  await app.chord([Keys.shift], '\uE00E');
  await app.chord([Keys.shift], '\uE00E');
  await app.inPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  const scrolled = await shownRows(1);
  assert.ok(!scrolled.some((row) => PROMPT.test(row)), scrolled.join('\n'));
  const scrolledTop = Number(scrolled[0]);
  assert.ok(scrolledTop > 0 && scrolledTop < 480, scrolled.join('\n'));

  const stillScrolled = async (what) => {
    const rows = await shownRows(1);
    assert.ok(!rows.some((row) => PROMPT.test(row)), `${what}: tile 1 stays scrolled up:\n${rows.join('\n')}`);
    assert.ok(rows.includes(String(scrolledTop)), `${what}: tile 1 still shows ${scrolledTop}:\n${rows.join('\n')}`);
  };

  // Fewer tiles: the rest grow.
  while ((await app.tileCount()) > 2) {
    const last = await app.tileCount();
    await app.click(`section.workspace:nth-of-type(${last}) button.workspace-close`);
    await waitFor(`${last - 1} tiles`, async () => (await app.tileCount()) === last - 1);
    await waitForBottom(0, '100', `tile 0 at its prompt with ${last - 1} tiles`);
    await stillScrolled(`${last - 1} tiles`);
  }
  await app.screenshot('refit-after-closing-tiles');

  await webdriver('POST', `/session/${app.id}/window/rect`, { width: 1000, height: 900 });
  await waitForBottom(0, '100', 'tile 0 at its prompt after a window resize');
  await stillScrolled('window resize');
  await webdriver('POST', `/session/${app.id}/window/rect`, { width: 1280, height: 800 });
  await waitForBottom(0, '100', 'tile 0 at its prompt after the window came back');

  for (const size of [10, 18, 13]) {
    await typeFontSize(size);
    await waitForBottom(0, '100', `tile 0 at its prompt at font size ${size}`);
    await stillScrolled(`font size ${size}`);
  }
  await app.click('button[aria-label="Switch to light mode"]');
  await waitForBottom(0, '100', 'tile 0 at its prompt in the light theme');
  await stillScrolled('light theme');
  await app.screenshot('refit-light-theme');
  await app.click('button[aria-label="Switch to dark mode"]');
  await waitForBottom(0, '100', 'tile 0 at its prompt in the dark theme');
  await app.typeInTile(1, 'true');
  await app.typeInTile(1, Keys.enter);
  await waitFor('tile 1 back at the bottom after typing', async () => PROMPT.test((await shownRows(1)).at(-1)));
});

test('a workspace name with a control character is refused with a sentence saying why', async () => {
  const message = 'A workspace name is shown as typed, so it cannot hold control characters such as Escape, Tab or a line break.';
  for (const title of ['\u001b[31mred', 'two\nlines', 'tab\there', 'c1\u009b2J']) {
    const failure = await app.invokeError('terminal_create', { request: { title } });
    assert.deepEqual({ code: failure.code, message: failure.message }, { code: 'INVALID_ARGUMENT', message });
  }
  await app.invoke('settings_update', { patch: { aiPermission: 'full-control' } });
  const client = new McpClient();
  await client.open('e2e-names');
  try {
    const made = toolResult(await client.call('velmora_workspace_create', { name: 'esc \u001b]0;boxes\u0007' }));
    assert.equal(made.isError, true);
    assert.equal(made.body.message, message);
    const [first] = await app.invoke('terminal_list');
    const renamed = toolResult(await client.call('velmora_workspace_rename', { workspace_id: first.id, name: 'bell\u0007' }));
    assert.equal(renamed.body.message, message);
  } finally {
    client.close();
    await app.invoke('settings_update', { patch: { aiPermission: 'confirm' } });
  }
  assert.equal(await app.tileCount(), 2);
});

test('opening the AI panel closes the services panel, and the other way round', async () => {
  await app.click('button[aria-label="MCP servers"]');
  await waitFor('the services panel', () => app.find('aside[aria-label="Services"]'));
  await app.click('button[aria-label="AI control"]');
  await waitFor('the AI panel', () => app.find('aside[aria-label="AI control"]'));
  assert.equal(await app.find('aside[aria-label="Services"]'), null, 'the services panel closed');
  await app.click('button[aria-label="MCP servers"]');
  await waitFor('the services panel', () => app.find('aside[aria-label="Services"]'));
  assert.equal(await app.find('aside[aria-label="AI control"]'), null, 'the AI panel closed');
  await app.click('button[aria-label="Close services"]');
});

const chip = () =>
  app.inPage('const b = document.querySelector(\'.titlebar button[aria-label="AI control"]\'); return { text: b.textContent, cls: b.className };');

test('switching MCP off ends the connected clients: the chip stops showing them live, their calls are refused', async () => {
  const client = new McpClient();
  await client.open('agent');
  try {
    await app.click('button[aria-label="AI control"]');
    await waitFor('the chip live', async () => /\blive\b/.test((await chip()).cls));
    assert.equal((await chip()).text, 'AI agent');
    await app.inPage(`const select = Array.from(document.querySelectorAll('.ai-panel select')).find((s) => s.value === 'on');
      select.value = 'off'; select.dispatchEvent(new Event('change', { bubbles: true })); return true;`);
    await waitFor('the chip no longer live', async () => !/\blive\b/.test((await chip()).cls));
    assert.equal((await chip()).text, 'AI');
    assert.equal(await app.text('.ai-panel .lead'), 'No AI connected');
    assert.equal(savedSettings().aiMcp, false);
    const refused = toolResult(await client.call('velmora_workspace_list', {}));
    assert.equal(refused.body.code, 'MCP_DISABLED');
    assert.equal(refused.body.message, 'MCP control is turned off. Terminals keep running.');
    assert.equal((await app.invoke('ai_status')).clients.length, 0);
  } finally {
    client.close();
    await app.invoke('settings_update', { patch: { aiMcp: true } });
    await app.click('button[aria-label="Close AI control"]');
  }
});

test('velmora_workspace_focus makes its tile active and gives it the keyboard', async () => {
  await app.invoke('settings_update', { patch: { aiPermission: 'full-control' } });
  const client = new McpClient();
  await client.open('e2e-focus');
  try {
    await app.click('section.workspace:nth-of-type(1) .terminal-host');
    assert.equal(await focusedTile(), 0);
    // The grid shows the workspaces in the order they were made.
    const [, second] = (await app.invoke('terminal_list')).sort((a, b) => a.createdAt - b.createdAt);
    const target = second.id;
    const answer = toolResult(await client.call('velmora_workspace_focus', { workspace_id: target }));
    assert.equal(answer.body.focused, target);
    await waitFor('the focused tile active', async () => (await activeTile()) === 1);
    await waitFor('the keyboard in it', async () => (await focusedTile()) === 1);
    await app.keys(`echo typed-after-focus${Keys.enter}`);
    await app.waitForRow(1, 'typed-after-focus');
    assert.equal(savedSettings().activeWorkspace, target);
  } finally {
    client.close();
    await app.invoke('settings_update', { patch: { aiPermission: 'confirm' } });
  }
});

test('after Allow on a card and after closing a tile the keyboard is back in a tile', async () => {
  await app.click('section.workspace:nth-of-type(2) .terminal-host');
  const client = new McpClient();
  await client.open('e2e-allow');
  try {
    const [first] = (await app.invoke('terminal_list')).sort((a, b) => a.createdAt - b.createdAt);
    const reply = client.call('velmora_execute', { workspace_id: first.id, command: 'echo allowed-$((6*7))' });
    await waitFor('the card', () => app.find('[role="alertdialog"][aria-label="Allow AI action"]'));
    await waitFor('Allow armed', () =>
      app.inPage('const b = Array.from(document.querySelectorAll(".confirm-card button")).find((x) => x.textContent === "Allow"); return !!b && !b.disabled;'));
    await app.click('.confirm-card .button-row button:first-child');
    assert.equal(toolResult(await reply).isError, false);
    await waitFor('the keyboard back in the tile', async () => (await focusedTile()) === 1);
    await app.keys(`echo after-allow${Keys.enter}`);
    await app.waitForRow(1, 'after-allow');
  } finally {
    client.close();
    if (await app.find('aside[aria-label="AI control"]')) await app.click('button[aria-label="Close AI control"]');
  }
  await newTile();
  await app.click('section.workspace:nth-of-type(2) .terminal-host');
  await app.click('section.workspace:nth-of-type(2) button.workspace-close');
  await waitFor('two tiles', async () => (await app.tileCount()) === 2);
  await waitFor('the neighbour active', async () => (await activeTile()) === 1);
  await waitFor('the keyboard in the neighbour', async () => (await focusedTile()) === 1);
  await app.keys(`echo in-the-neighbour${Keys.enter}`);
  await app.waitForRow(1, 'in-the-neighbour');
});

test('saved workspaces come back after an AI made one at the sign-in gate; the keyboard is in the tile the user was in', async () => {
  await app.invoke('settings_update', { patch: { aiPermission: 'full-control' } });
  await app.click('section.workspace:nth-of-type(2) .terminal-host');
  const saved = savedSettings().workspaces.map((w) => w.id);
  assert.equal(saved.length, 2);
  await app.quit();
  await app.start();
  await waitFor('the sign-in gate', () => app.find('.login:not(.boot)'));
  const client = new McpClient();
  await client.open('e2e-gate');
  let made;
  try {
    made = toolResult(await client.call('velmora_workspace_create', { name: 'made at the gate' }));
    assert.equal(made.isError, false, JSON.stringify(made));
  } finally {
    client.close();
  }
  await app.workOffline(3);
  const titles = await app.inPage('return Array.from(document.querySelectorAll("section.workspace .workspace-title")).map((t) => t.textContent);');
  assert.deepEqual(titles, ['Terminal', 'Terminal', 'made at the gate']);
  const listed = (await app.invoke('terminal_list')).map((info) => info.id).sort();
  assert.deepEqual(listed, [...saved, made.body.workspace.id].sort());
  await waitFor('the active tile', async () => (await activeTile()) === 1);
  await waitFor('the keyboard in it', async () => (await focusedTile()) === 1);
  await sleep(200);
  await app.keys(`echo after-restart${Keys.enter}`);
  await app.waitForRow(1, 'after-restart');
  await app.invoke('settings_update', { patch: { aiPermission: 'confirm' } });
});

test('an expired request\'s notice goes when the panel closes, and is not shown on a later opening', async () => {
  const client = new McpClient();
  await client.open('e2e-late');
  try {
    const [first] = await app.invoke('terminal_list');
    const late = client.call('velmora_execute', { workspace_id: first.id, command: 'echo never-answered-$((6*7))' });
    await waitFor('the card', () => app.find('[role="alertdialog"][aria-label="Allow AI action"]'));
    await app.click('button[aria-label="Close AI control"]');
    assert.equal(toolResult(await late).body.code, 'CONFIRMATION_REQUIRED');
    await sleep(1000);
    await app.click('button[aria-label="AI control"]');
    await waitFor('the AI panel', () => app.find('aside[aria-label="AI control"]'));
    assert.equal(await app.find('.ai-panel .confirm-note'), null, 'no old notice');
    assert.equal(await app.find('[aria-label="Allow AI action"]'), null, 'no old card');
    // Expired in view: the notice shows until a newer card replaces it.
    const again = client.call('velmora_execute', { workspace_id: first.id, command: 'echo never-answered-$((6*8))' });
    await waitFor('the card', () => app.find('[role="alertdialog"][aria-label="Allow AI action"]'));
    assert.equal(toolResult(await again).body.code, 'CONFIRMATION_REQUIRED');
    await waitFor('the expiry note', () => app.find('.ai-panel .confirm-note'), 10000);
    const newer = client.call('velmora_execute', { workspace_id: first.id, command: 'echo newer-$((6*9))' });
    await waitFor('the newer card', () => app.find('[role="alertdialog"][aria-label="Allow AI action"]'));
    assert.equal(await app.find('.ai-panel .confirm-note'), null, 'the notice went with the newer card');
    await app.inPage('Array.from(document.querySelectorAll(".confirm-card button")).find((x) => x.textContent === "Deny").click(); return true;');
    await newer;
    await app.click('button[aria-label="Close AI control"]');
  } finally {
    client.close();
  }
});
