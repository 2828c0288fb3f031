// The front end in the real window, used as a person would: the sign-in gate's
// offline path, tiles with live xterm terminals, saved workspaces across a
// restart, confirmation cards raised by an MCP client, the emergency stop, the
// theme and the close prompt of a busy terminal. Driven over WebDriver (see
// tests/desktop/run); the cases run in order on one data directory.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Keys, McpClient, Session, savedSettings, shellsOf, velmoraProcesses, waitFor, webdriver, workDir, toolResult } from './webdriver.js';

const app = new Session();
const ids = [];

const isRunning = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function restart() {
  await app.quit();
  await app.start();
}

const themeState = () =>
  app.inPage(`return { attribute: document.documentElement.dataset.theme, stored: localStorage.getItem('velmora-theme'),
    tile: document.querySelector('section.workspace') && getComputedStyle(document.querySelector('section.workspace')).backgroundColor,
    switchLabel: document.querySelector('.titlebar [aria-label^="Switch to"]')?.getAttribute('aria-label') };`);

before(() => app.start());

after(async () => {
  await app.end();
  await waitFor('velmora to exit', async () => velmoraProcesses().length === 0, 30000).catch(() => {});
});

test('a first start shows the sign-in gate; "Work Offline" leads to the empty grid', async () => {
  await waitFor('the sign-in gate', () => app.inPage('return document.body.textContent.includes("Work Offline");'));
  const gate = await app.inPage(`return { buttons: Array.from(document.querySelectorAll('.stage button')).map((b) => b.textContent),
    wordmark: document.querySelector('.stage h1, .stage .wordmark')?.textContent };`);
  assert.deepEqual(gate.buttons, ['Sign in with Tavrin Auth', 'Work Offline']);
  assert.equal(gate.wordmark, 'Velmora');
  await app.screenshot('sign-in-dark');
  await app.inPage('Array.from(document.querySelectorAll(".stage button")).find((b) => b.textContent === "Work Offline").click(); return true;');
  await waitFor('the grid', () => app.find('.workspace-grid.solo'));
  assert.equal(await app.tileCount(), 0);
  assert.ok(await app.find('.workspace-grid.solo button[aria-label="New workspace"]'));
  // The title bar of the desktop: status, theme switch, AI chip and the services button.
  const bar = await app.inPage(`return Array.from(document.querySelectorAll('.titlebar button[aria-label]')).map((b) => b.getAttribute('aria-label'));`);
  for (const label of ['Close', 'Minimize', 'Maximize', 'Switch to light mode', 'AI control', 'MCP servers']) {
    assert.ok(bar.includes(label), `title bar has ${label}: ${bar}`);
  }
});

test('a new tile runs the shell: "echo hello" typed into xterm comes back in its buffer', async () => {
  await app.click('button[aria-label="New workspace"]');
  await waitFor('one tile', async () => (await app.tileCount()) === 1);
  const [info] = await app.invoke('terminal_list');
  ids.push(info.id);
  assert.equal(info.title, 'Terminal');
  assert.ok(await app.find('section.workspace.active'), 'the new tile is the active one');
  await app.typeInTile(0, `echo hello${Keys.enter}`);
  await app.waitForRow(0, 'hello', '"hello" on its own row');
  const rows = (await app.tileRows())[0];
  assert.ok(rows.some((row) => row.endsWith('echo hello')), rows.join('\n'));
  assert.equal(savedSettings().activeWorkspace, info.id);
});

test('Ctrl+Shift+T from inside a terminal adds a tile and types nothing into the shell; three tiles sit in two columns', async () => {
  await app.typeInTile(0, 'x');
  await app.chord([Keys.control, Keys.shift], 't');
  await waitFor('two tiles', async () => (await app.tileCount()) === 2);
  await app.click('button[aria-label="New workspace"]');
  await waitFor('three tiles', async () => (await app.tileCount()) === 3);
  for (const info of await app.invoke('terminal_list')) if (!ids.includes(info.id)) ids.push(info.id);
  assert.equal(ids.length, 3);
  // Only the "x" reached the first shell; the shortcut's key did not.
  const first = (await app.tileRows())[0];
  assert.ok(first.some((row) => /[$#] x$/.test(row)), first.join('\n'));
  assert.ok(!first.some((row) => /[$#] xt/i.test(row)), first.join('\n'));
  await app.typeInTile(0, '\u0003');
  // 1280 logical pixels wide: two columns.
  const columns = await app.inPage(
    'return getComputedStyle(document.querySelector(".workspace-grid")).gridTemplateColumns.split(" ").length;');
  assert.equal(columns, 2);
  for (let tile = 0; tile < 3; tile += 1) await app.waitForRow(tile, /[$#] ?$/, `a prompt in tile ${tile}`);
  await app.typeInTile(1, `printf 'second tile\\n'${Keys.enter}`);
  await app.waitForRow(1, 'second tile');
  await app.screenshot('grid-three-tiles-dark');
});

test('after a restart the saved workspaces come back as tiles, in their places, in their directories', async () => {
  // Each tile moves to its own directory, which the shell reports and the workspace keeps.
  for (let tile = 0; tile < 3; tile += 1) {
    mkdirSync(path.join(workDir, `place-${tile}`));
    await app.typeInTile(tile, `cd ${path.join(workDir, `place-${tile}`)}${Keys.enter}`);
  }
  const headers = () => app.inPage(`return Array.from(document.querySelectorAll('section.workspace .workspace-cwd')).map((h) => h.textContent);`);
  const places = [0, 1, 2].map((tile) => path.join(workDir, `place-${tile}`));
  await waitFor('the new directories in the headers', async () => JSON.stringify(await headers()) === JSON.stringify(places));
  await waitFor('the directories saved', async () =>
    JSON.stringify(savedSettings().workspaces.map((w) => w.cwd)) === JSON.stringify(places));
  const saved = savedSettings().workspaces.map((w) => w.id);
  assert.deepEqual([...saved].sort(), [...ids].sort());

  await restart();
  assert.equal(shellsOf(ids).length, 0, 'the old shells ended with the program');
  await app.workOffline(3);
  assert.deepEqual(await headers(), places, 'each tile in its place, in its directory');
  const listed = (await app.invoke('terminal_list')).map((info) => info.id);
  assert.deepEqual([...listed].sort(), [...saved].sort(), 'the same workspaces');
  assert.equal(shellsOf(ids).length, 3);
  await app.typeInTile(2, `echo back again${Keys.enter}`);
  await app.waitForRow(2, 'back again');
  await app.typeInTile(0, `pwd${Keys.enter}`);
  await app.waitForRow(0, places[0]);
});

// How each tile's terminal sits in its host: the rows xterm drew against the height inside the
// host's padding, and whether anything scrolled the tile.
const tileFit = () =>
  app.inPage(`return Array.from(document.querySelectorAll('section.workspace')).map((tile) => {
    const host = tile.querySelector('.terminal-host');
    const style = getComputedStyle(host);
    const box = host.getBoundingClientRect();
    const top = box.top + parseFloat(style.paddingTop);
    const bottom = box.bottom - parseFloat(style.paddingBottom);
    const rows = Array.from(tile.querySelectorAll('.xterm-rows > div'));
    const screen = tile.querySelector('.xterm-screen').getBoundingClientRect();
    return { font: parseFloat(getComputedStyle(tile.querySelector('.xterm-rows')).fontSize), inner: bottom - top, rows: rows.length, cell: screen.height / rows.length, screen: screen.height,
      firstTop: rows[0].getBoundingClientRect().top - top, lastBottom: rows[rows.length - 1].getBoundingClientRect().bottom - bottom,
      scrolled: host.scrollTop + tile.scrollTop };
  });`);

// Every row is whole inside the padding, and no further row would fit.
const fitsExactly = (fit) =>
  fit.rows > 0 && fit.screen <= fit.inner + 0.5 && fit.inner - fit.screen < fit.cell && fit.lastBottom <= 0.5 &&
  Math.abs(fit.firstTop) <= 0.5 && fit.scrolled === 0;

// Types a size into the services panel's font field and presses Enter, as a person would.
async function typeFontSize(size) {
  await app.click('button[aria-label="MCP servers"]');
  // Into the field, select what it holds and type over it (a WebDriver clear would also take the keyboard away).
  await app.click('.services-panel input[type="number"]');
  await app.chord([Keys.control], 'a');
  await app.keys(`${size}${Keys.enter}`);
  await app.click('button[aria-label="Close services"]');
}

test('each tile shows every row of its terminal, at any font size and window size, with top running', async () => {
  await app.typeInTile(0, `top${Keys.enter}`);
  await app.waitForRow(0, /^top - /, 'top running in the first tile');
  const sizes = [
    { width: 1280, height: 800, font: null },
    { width: 1280, height: 800, font: 22 },
    { width: 1000, height: 700, font: 17 },
    { width: 1560, height: 960, font: 10 },
    { width: 1280, height: 800, font: 14 },
  ];
  for (const size of sizes) {
    await webdriver('POST', `/session/${app.id}/window/rect`, { width: size.width, height: size.height });
    if (size.font !== null) {
      await typeFontSize(size.font);
      await waitFor(`the typed size ${size.font} saved`, async () => savedSettings().fontSize === size.font, 5000)
        .catch((error) => assert.fail(`${error.message}, not a clamped keystroke: ${savedSettings().fontSize}`));
    }
    const font = size.font ?? 13;
    let fits;
    await waitFor(`every row whole at ${JSON.stringify(size)}`, async () => {
      fits = await tileFit();
      return fits.length === 3 && fits.every((fit) => fit.font === font && fitsExactly(fit));
    }, 10000).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(fits)}`));
  }
  await app.screenshot('tile-top-dark');
  await app.click('button[aria-label="Switch to light mode"]');
  await waitFor('the light theme', async () => (await themeState()).attribute === 'light');
  await app.screenshot('tile-top-light');
  await app.click('button[aria-label="Switch to dark mode"]');
  await waitFor('the dark theme', async () => (await themeState()).switchLabel === 'Switch to light mode');
  // The bottom row stays whole when the cursor reaches it and the terminal scrolls.
  await app.typeInTile(0, 'q');
  await app.waitForRow(0, /[$#] ?$/, 'the prompt after top');
  await app.typeInTile(0, `clear${Keys.enter}`);
  await app.typeInTile(1, `seq 1 2000${Keys.enter}`);
  await app.waitForRow(1, '2000');
  assert.ok(fitsExactly((await tileFit())[1]), JSON.stringify((await tileFit())[1]));
  await typeFontSize(13);
  await waitFor('the tiles refitted', async () => (await tileFit()).every((fit) => fit.font === 13 && fitsExactly(fit)));
});

test('an AI that makes a workspace while the user types does not take the keyboard', async () => {
  await app.invoke('settings_update', { patch: { aiPermission: 'full-control' } });
  const client = new McpClient();
  await client.open('e2e-maker');
  try {
    await app.click('section.workspace:nth-of-type(1) .terminal-host');
    await app.keys('echo half-typed');
    const made = toolResult(await client.call('velmora_workspace_create', { name: 'made by AI', directory: workDir }));
    assert.equal(made.isError, false, JSON.stringify(made));
    await waitFor('the AI tile', async () => (await app.tileCount()) === 4);
    await app.waitForRow(3, /[$#] ?$/, 'a prompt in the AI tile');
    // The prompt shows, so the snapshot is drawn; a view that takes the keyboard does so on the next frame.
    await app.inPage('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
    await app.keys(` and-more${Keys.enter}`);
    await app.waitForRow(0, 'half-typed and-more');
    assert.ok(!(await app.tileRows())[3].some((row) => row.includes('and-more')), (await app.tileRows())[3].join('\n'));
    assert.equal((await app.focused()).tile, 0);
    assert.ok(await app.find('section.workspace:nth-of-type(1).active'), 'the tile the user types in stays the active one');
    await app.click('section.workspace:nth-of-type(4) button.workspace-close');
    await waitFor('three tiles', async () => (await app.tileCount()) === 3);
  } finally {
    client.close();
    await app.invoke('settings_update', { patch: { aiPermission: 'confirm' } });
  }
});

test('a long directory keeps its last folder visible in the tile header', async () => {
  const deep = path.join(workDir, 'a-rather-long-folder-name-'.repeat(4), 'another-long-folder-name-'.repeat(4), 'last-folder-shown');
  mkdirSync(deep, { recursive: true });
  await app.typeInTile(1, `cd ${deep}${Keys.enter}`);
  await waitFor('the deep directory in the header', async () =>
    (await app.text('section.workspace:nth-of-type(2) .workspace-cwd')) === deep);
  const place = await app.inPage(`const cwd = document.querySelector('section.workspace:nth-of-type(2) .workspace-cwd');
    const text = cwd.querySelector('bdi') ? cwd.querySelector('bdi').firstChild : cwd.firstChild;
    const range = document.createRange();
    const end = text.textContent.length;
    range.setStart(text, end - 'last-folder-shown'.length); range.setEnd(text, end);
    const last = range.getBoundingClientRect(); const box = cwd.getBoundingClientRect();
    range.setStart(text, 0); range.setEnd(text, 1);
    const first = range.getBoundingClientRect();
    return { box: [box.left, box.right], last: [last.left, last.right], first: [first.left, first.right] };`);
  assert.ok(place.last[1] - place.last[0] > 0 && place.last[0] >= place.box[0] - 0.5 && place.last[1] <= place.box[1] + 0.5,
    `the last folder is inside the header: ${JSON.stringify(place)}`);
  assert.ok(place.first[0] < place.box[0], `the start is what is cut: ${JSON.stringify(place)}`);
  await app.typeInTile(1, `cd ${path.join(workDir, 'place-1')}${Keys.enter}`);
});

test('opening a panel moves the keyboard into it; Escape closes it and the keyboard returns to the tile', async () => {
  await app.click('section.workspace:nth-of-type(2) .terminal-host');
  assert.equal((await app.focused()).tile, 1);
  await app.click('button[aria-label="MCP servers"]');
  await waitFor('the services panel', () => app.find('aside[aria-label="Services"]'));
  assert.equal((await app.focused()).panel, 'Services');
  await app.keys(Keys.escape);
  await waitFor('the panel to close', async () => (await app.find('aside[aria-label="Services"]')) === null);
  assert.equal((await app.focused()).tile, 1);
  await app.keys(`echo back-in-tile${Keys.enter}`);
  await app.waitForRow(1, 'back-in-tile');
});

// The grid shows the workspaces in their saved order.
const tileOf = async (id) => savedSettings().workspaces.findIndex((w) => w.id === id);

// Raises a confirmation card with a tool call that prints `marker` in the first workspace.
async function raiseCard(client, marker) {
  const reply = client.call('velmora_execute', { workspace_id: ids[0], command: `echo ${marker}` });
  await waitFor('the confirmation card', () => app.find('[role="alertdialog"][aria-label="Allow AI action"]'));
  const card = await app.inPage(`const card = document.querySelector('[aria-label="Allow AI action"]');
    return Array.from(card.querySelectorAll('dt')).map((dt) => [dt.textContent, dt.nextElementSibling.textContent]);`);
  return { reply, card: Object.fromEntries(card) };
}


async function clickPanelButton(label) {
  await waitFor(`an enabled "${label}"`, () =>
    app.inPage(`const b = Array.from(document.querySelectorAll('.panel button')).find((x) => x.textContent === args[0]);
      return !!b && !b.disabled;`, label));
  await app.inPage(`Array.from(document.querySelectorAll('.panel button')).find((x) => x.textContent === args[0]).click(); return true;`, label);
}

test('an MCP call raises a confirmation card in the AI panel; Allow runs it, Deny refuses it', async () => {
  const client = new McpClient();
  await client.open('e2e-client');
  try {
    const allowed = await raiseCard(client, 'allowed-$((6*7))');
    assert.deepEqual(allowed.card, {
      'AI client': 'e2e-client',
      Action: 'velmora_execute',
      // The workspace as the grid shows it: its title and its directory.
      Workspace: `Terminal${path.join(workDir, 'place-0')}`,
      Command: 'echo allowed-$((6*7))',
    });
    assert.ok(await app.find('aside[role="dialog"][aria-label="AI control"]'), 'the panel opened by itself');
    await app.screenshot('ai-panel-card-dark');
    await clickPanelButton('Allow');
    const ran = toolResult(await allowed.reply);
    assert.equal(ran.isError, false, JSON.stringify(ran));
    assert.equal(ran.body.exit_code, 0);
    assert.match(ran.body.output, /allowed-42/);
    await app.waitForRow(await tileOf(ids[0]), 'allowed-42');
    assert.equal(await app.find('[aria-label="Allow AI action"]'), null, 'the card is gone');

    const denied = await raiseCard(client, 'denied-$((6*7))');
    await clickPanelButton('Deny');
    const refused = toolResult(await denied.reply);
    assert.equal(refused.isError, true);
    assert.equal(refused.body.code, 'CONFIRMATION_REQUIRED');
    assert.equal(refused.body.message, 'The user denied this action.');
    assert.equal(await app.find('[aria-label="Allow AI action"]'), null);
    assert.ok(!(await app.tileRows())[await tileOf(ids[0])].includes('denied-42'), 'the denied command never ran');
    // The activity list shows the call that ran, marked as a success.
    const rows = () => app.inPage(`return Array.from(document.querySelectorAll('.activity li')).map((li) =>
      [li.querySelector('.activity-mark').textContent, li.querySelector('.activity-client').textContent]);`);
    await waitFor('the activity row', async () => (await rows()).some(([mark, who]) => mark === '✓' && who === 'e2e-client'))
      .catch(async (error) => assert.fail(`${error.message}: ${JSON.stringify(await rows())}`));
  } finally {
    client.close();
  }
});

// Where a text of the card lies against the card's own box.
const cardLayout = (tail) =>
  app.inPage(`const card = document.querySelector('[aria-label="Allow AI action"]');
    const panel = card.closest('.panel');
    const code = card.querySelector('code');
    const node = code.firstChild;
    const range = document.createRange();
    const at = node.textContent.indexOf(args[0]);
    range.setStart(node, at); range.setEnd(node, at + args[0].length);
    const tail = range.getBoundingClientRect();
    const box = card.getBoundingClientRect();
    return { cardOver: card.scrollWidth - card.clientWidth, panelOver: panel.scrollWidth - panel.clientWidth,
      tailInside: tail.left >= box.left && tail.right <= box.right && tail.width > 0 };`, tail);

const allowEnabled = () =>
  app.inPage(`const b = Array.from(document.querySelectorAll('[aria-label="Allow AI action"] button')).find((x) => x.textContent === 'Allow');
    return !!b && !b.disabled;`);

test('a card shows all it asks, in both themes: a long command wraps, Tab reaches its buttons, a destructive one, an unanswered one', async () => {
  const client = new McpClient();
  await client.open('e2e-cards');
  try {
    for (const theme of ['dark', 'light']) {
      if (theme === 'light') {
        await app.click('button[aria-label="Switch to light mode"]');
        await waitFor('the light theme', async () => (await themeState()).attribute === 'light');
      }
      const tail = `shown-after-the-token-${theme}`;
      const long = client.call('velmora_execute', { workspace_id: ids[0], command: `echo ${'x'.repeat(400)} $((6*7)) ${tail}` });
      await Promise.race([
        waitFor('the long card', () => app.find('[role="alertdialog"][aria-label="Allow AI action"]')),
        long.then((answer) => assert.fail(`answered without a card: ${JSON.stringify(answer)}`)),
      ]);
      const layout = await cardLayout(tail);
      assert.deepEqual(layout, { cardOver: 0, panelOver: 0, tailInside: true });
      await app.screenshot(`card-long-command-${theme}`);
      // The keyboard reaches the card: into the panel, then Tab to Allow and on to Deny.
      await waitFor('Allow armed', allowEnabled);
      await app.click('.ai-panel h2');
      await app.keys(Keys.tab);
      assert.equal((await app.focused()).text, 'Allow');
      await app.keys(Keys.tab);
      assert.equal((await app.focused()).text, 'Deny');
      await app.keys(Keys.enter);
      const refused = toolResult(await long);
      assert.equal(refused.body.code, 'CONFIRMATION_REQUIRED');
      assert.equal(refused.body.message, 'The user denied this action.');

      const destructive = client.call('velmora_execute', { workspace_id: ids[0], command: `rm -rf ${path.join(workDir, 'scratch')}` });
      await waitFor('the destructive card', () => app.find('[role="alertdialog"][aria-label="Allow AI action"]'));
      await waitFor('Allow armed', allowEnabled);
      await app.screenshot(`card-destructive-${theme}`);
      await clickPanelButton('Deny');
      assert.equal(toolResult(await destructive).isError, true);
    }
    // Left unanswered, the card goes, and the panel says the request was refused.
    const late = client.call('velmora_execute', { workspace_id: ids[0], command: 'echo never-answered-$((6*7))' });
    await waitFor('the card', () => app.find('[role="alertdialog"][aria-label="Allow AI action"]'));
    const expired = toolResult(await late);
    assert.equal(expired.body.code, 'CONFIRMATION_REQUIRED');
    await waitFor('the expiry note', () => app.find('.ai-panel .confirm-note'), 10000);
    await app.screenshot('card-expired-light');
    await app.click('button[aria-label="Switch to dark mode"]');
    await waitFor('the dark theme', async () => (await themeState()).attribute === 'dark');
    await app.screenshot('card-expired-dark');
  } finally {
    client.close();
  }
});

test('the emergency stop refuses AI calls while the terminals keep running; resume lets them through', async () => {
  const client = new McpClient();
  await client.open('e2e-stop');
  try {
    if (!(await app.find('aside[aria-label="AI control"]'))) await app.click('button[aria-label="AI control"]');
    await clickPanelButton('Stop AI control');
    await waitFor('the stop toast', async () => (await app.text('.toast')) === 'AI control disabled. Terminals keep running.');
    assert.equal(await app.text('button[aria-label="AI control"]'), 'AI off');
    assert.equal(await app.text('.ai-panel .lead'), 'AI control disabled');
    await app.screenshot('ai-panel-stopped-dark');
    const refused = toolResult(await client.call('velmora_execute', { workspace_id: ids[1], command: 'echo no' }));
    assert.equal(refused.body.code, 'AI_DISABLED');
    // The user's own typing still reaches the shell.
    await app.click('button[aria-label="Close AI control"]');
    await app.typeInTile(1, `echo still-$((1+1))${Keys.enter}`);
    await app.waitForRow(1, 'still-2');

    await app.click('button[aria-label="AI control"]');
    await clickPanelButton('Resume AI');
    await waitFor('the resume toast', async () => (await app.text('.toast')) === 'AI control is available again.');
    assert.notEqual(await app.text('button[aria-label="AI control"]'), 'AI off');
    // The stop closed every AI session; a client that connects again is served.
    const again = new McpClient();
    await again.open('e2e-again');
    const status = toolResult(await again.call('velmora_app_status', {}));
    again.close();
    assert.equal(status.isError, false, JSON.stringify(status));
    await app.click('button[aria-label="Close AI control"]');
  } finally {
    client.close();
  }
});

test('the services panel opens from the title bar and shows connectivity, appearance and MCP', async () => {
  await app.click('button[aria-label="MCP servers"]');
  await waitFor('the services panel', () => app.find('aside[role="dialog"][aria-label="Services"]'));
  const headings = await app.inPage(
    'return Array.from(document.querySelectorAll(".panel h3, .panel h2")).map((h) => h.textContent);');
  for (const heading of ['Services', 'Agent', 'Appearance', 'MCP', 'Shortcuts']) {
    assert.ok(headings.includes(heading), `${heading} in ${headings}`);
  }
  await clickPanelButton('Check connection');
  await waitFor('the shortcuts list', () => app.inPage('return document.querySelectorAll(".shortcuts li").length > 0;'));
  await app.screenshot('services-panel-dark');
  await app.click('button[aria-label="Close services"]');
});

// A server typed into the form is saved only once its first handshake succeeds; meanwhile it
// is listed, and Remove stops its process and leaves nothing saved, with no error shown.
test('a new MCP server still in its first handshake can be removed: its process stops and nothing is saved', async () => {
  const pidFile = path.join(workDir, 'slow-mcp.pid');
  const stub = path.resolve('tests/mcp/servers/stub_server.js');
  await app.click('button[aria-label="MCP servers"]');
  await waitFor('the services panel', () => app.find('aside[role="dialog"][aria-label="Services"]'));
  await app.inPage(`for (const label of document.querySelectorAll('.panel label.field')) {
      const name = label.querySelector('span')?.textContent;
      if (name === 'Name' || name === 'Arguments') label.querySelector('input').dataset.e2e = name;
    }
    return true;`);
  await app.typeInto('.panel input[data-e2e="Name"]', 'slow-e2e');
  await app.typeInto('.panel input[placeholder="npx"]', 'node');
  await app.typeInto('.panel input[data-e2e="Arguments"]', `${stub} --delay 600000 --pid-file ${pidFile}`);
  await clickPanelButton('Connect');
  const row = `Array.from(document.querySelectorAll('.panel .server')).find((s) => s.querySelector('.server-name').textContent === 'slow-e2e')`;
  await waitFor('the new server listed as connecting', () =>
    app.inPage(`const row = ${row}; return row?.querySelector('.server-status').textContent === 'connecting';`));
  const pid = await waitFor('the server process', () => {
    try {
      return Number(readFileSync(pidFile, 'utf8')) || null;
    } catch {
      return null;
    }
  });
  assert.ok(isRunning(pid));
  await app.inPage(`Array.from((${row}).querySelectorAll('button')).find((b) => b.textContent === 'Remove').click(); return true;`);
  await waitFor('the server process to stop', async () => !isRunning(pid), 15000);
  await waitFor('the form free again', () =>
    app.inPage(`return Array.from(document.querySelectorAll('.panel button')).some((b) => b.textContent === 'Connect' && b.className === 'primary');`));
  assert.equal(await app.inPage(`return !!(${row});`), false);
  assert.ok(!(savedSettings().mcpServers ?? []).some((server) => server.name === 'slow-e2e'));
  assert.equal(await app.inPage(`return document.body.textContent.includes('stopped before it finished starting');`), false);
  await app.click('button[aria-label="Close services"]');
});

test('the theme switch turns the page and the terminals light, and the choice survives a restart', async () => {
  assert.deepEqual(await themeState(), {
    attribute: 'dark', stored: 'dark', tile: 'rgb(5, 6, 7)', switchLabel: 'Switch to light mode',
  });
  await app.click('button[aria-label="Switch to light mode"]');
  // The page turns at once; the switch follows the settings reply.
  await waitFor('the light theme', async () => (await themeState()).switchLabel === 'Switch to dark mode');
  assert.deepEqual(await themeState(), {
    attribute: 'light', stored: 'light', tile: 'rgb(243, 245, 248)', switchLabel: 'Switch to dark mode',
  });
  // The terminals keep their contents when they recolour.
  assert.ok((await app.tileRows())[1].includes('second tile') || (await app.tileRows())[1].includes('still-2'));
  await waitFor('the saved theme', async () => savedSettings().theme === 'light');
  await app.screenshot('grid-three-tiles-light');

  await restart();
  // The stored choice paints the gate light before the settings arrive.
  await waitFor('the gate', () => app.inPage('return document.body.textContent.includes("Work Offline");'));
  assert.equal((await themeState()).attribute, 'light');
  await app.screenshot('sign-in-light');
  await app.workOffline(3);
  assert.deepEqual(await themeState(), {
    attribute: 'light', stored: 'light', tile: 'rgb(243, 245, 248)', switchLabel: 'Switch to dark mode',
  });

  const client = new McpClient();
  await client.open('e2e-light');
  try {
    const card = await raiseCard(client, 'light-$((2*3))');
    await app.screenshot('ai-panel-card-light');
    await clickPanelButton('Deny');
    assert.equal(toolResult(await card.reply).isError, true);
  } finally {
    client.close();
  }
  await app.click('button[aria-label="Close AI control"]');
  await app.click('button[aria-label="MCP servers"]');
  await waitFor('the shortcuts list', () => app.inPage('return document.querySelectorAll(".shortcuts li").length > 0;'));
  await app.screenshot('services-panel-light');
  await app.click('button[aria-label="Close services"]');
});

test('closing a tile whose shell runs a command asks first; Cancel keeps it, Close ends it', async () => {
  const last = savedSettings().workspaces[2].id;
  await app.typeInTile(2, `sleep 300${Keys.enter}`);
  await waitFor('the sleep to start', async () => shellsOf([last]).length >= 2, 15000);
  const closeButton = 'section.workspace:nth-of-type(3) button.workspace-close';
  await app.click(closeButton);
  await waitFor('the close prompt', () => app.find('section.workspace:nth-of-type(3) [role="alertdialog"][aria-label="Close workspace"]'));
  assert.equal(
    await app.text('section.workspace:nth-of-type(3) [aria-label="Close workspace"] span'),
    'Terminal process is still running. Close workspace?',
  );
  assert.ok(await app.find('section.workspace:nth-of-type(3).confirming'));
  await app.screenshot('close-prompt-light');
  await app.inPage(`Array.from(document.querySelectorAll('[aria-label="Close workspace"] button')).find((b) => b.textContent === 'Cancel').click(); return true;`);
  await waitFor('the prompt to go', async () => (await app.find('[aria-label="Close workspace"]')) === null);
  assert.equal(await app.tileCount(), 3);
  assert.ok(shellsOf([last]).length >= 2, 'the shell and its sleep still run');

  // From the keyboard: the prompt has it, Tab reaches Close, Escape dismisses it.
  await app.click(closeButton);
  await waitFor('the close prompt', () => app.find('[role="alertdialog"][aria-label="Close workspace"]'));
  assert.equal((await app.focused()).text, 'Cancel');
  await app.keys(Keys.tab);
  assert.equal((await app.focused()).text, 'Close');
  await app.keys(Keys.escape);
  await waitFor('the prompt to go', async () => (await app.find('[aria-label="Close workspace"]')) === null);
  assert.equal(await app.tileCount(), 3);
  assert.ok(shellsOf([last]).length >= 2, 'the shell and its sleep still run');

  await app.click(closeButton);
  await waitFor('the close prompt', () => app.find('[role="alertdialog"][aria-label="Close workspace"]'));
  await app.inPage(`Array.from(document.querySelectorAll('[aria-label="Close workspace"] button')).find((b) => b.textContent === 'Close').click(); return true;`);
  await waitFor('two tiles', async () => (await app.tileCount()) === 2);
  await waitFor('the shell and its sleep to end', async () => shellsOf([last]).length === 0, 15000);
  assert.ok(!savedSettings().workspaces.some((w) => w.id === last), 'the closed workspace is forgotten');
});

test('quitting from the title bar ends every shell', async () => {
  // The window goes while the click is answered, so the driver may report an error.
  await app.click('button[aria-label="Close"]').catch(() => {});
  await waitFor('velmora to exit', async () => velmoraProcesses().length === 0, 30000);
  await waitFor('the shells to go', async () => shellsOf(ids).length === 0, 15000);
  await app.end();
});
