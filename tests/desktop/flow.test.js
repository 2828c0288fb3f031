// Programs that print faster than the window draws, in one of nine tiles of the
// real window (driven over WebDriver, see tests/desktop/run): nothing it printed
// is lost, the tile ends on the true last lines, the other tiles keep
// answering while it runs, and a page that stops drawing holds the program.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Keys, Session, sleep, velmoraProcesses, waitFor } from './webdriver.js';

const app = new Session();
const progressDir = mkdtempSync(path.join(os.tmpdir(), 'velmora-flow-'));

before(async () => {
  await app.start();
  await waitFor('the sign-in gate', () => app.find('.login:not(.boot)'));
  await app.click('.login button.secondary-link');
  await waitFor('the grid', () => app.find('.workspace-grid'));
  for (let tiles = 1; tiles <= 9; tiles += 1) {
    await app.click('button[aria-label="New workspace"]');
    await waitFor(`${tiles} tiles`, async () => (await app.tileCount()) === tiles);
  }
  for (let tile = 0; tile < 9; tile += 1) await app.waitForRow(tile, /[$#] ?$/, `a prompt in tile ${tile}`);
});

after(async () => {
  rmSync(progressDir, { recursive: true, force: true });
  await app.end();
  await waitFor('velmora to exit', async () => velmoraProcesses().length === 0, 30000).catch(() => {});
});

test('seq 1 3000000 and 20 s of yes in one of nine tiles: the tile ends on the true last lines, another tile answers meanwhile', async () => {
  await app.typeInTile(0, `seq 1 3000000; echo seq-done-$((6*7))${Keys.enter}`);
  await app.waitForRow(0, 'seq-done-42', 'the end of seq', 240000);
  const seqRows = (await app.rowsOf(0)).filter(Boolean);
  const seqEnd = seqRows.indexOf('seq-done-42');
  // The rows above the mark are seq's last numbers, one after the other.
  const numbers = seqRows.slice(0, seqEnd).filter((row) => /^\d+$/.test(row)).map(Number);
  assert.ok(numbers.length >= 3, seqRows.join('\n'));
  assert.equal(numbers.at(-1), 3000000, seqRows.join('\n'));
  numbers.forEach((value, at) => assert.equal(value, 3000000 - (numbers.length - 1 - at), seqRows.join('\n')));

  // yes may be stopped in the middle of a line: the mark starts a line of its own.
  await app.typeInTile(0, `timeout 20 yes velmora-flow; printf '\\nyes-done-%s\\n' $((6*7))${Keys.enter}`);
  await app.waitForRow(0, 'velmora-flow', 'yes running');
  // While yes runs, another tile echoes what is typed into it.
  await app.typeInTile(4, `echo other-$((5*5))${Keys.enter}`);
  await app.waitForRow(4, 'other-25', 'the other tile answering');
  await app.waitForRow(0, 'yes-done-42', 'what follows yes', 240000);
  const rows = (await app.rowsOf(0)).filter(Boolean);
  const end = rows.indexOf('yes-done-42');
  assert.ok(end > 0, rows.join('\n'));
  assert.ok('velmora-flow'.startsWith(rows[end - 1]), rows.join('\n'));
  assert.ok(rows.slice(0, end - 1).includes('velmora-flow'), rows.join('\n'));
  // The shell is back at its prompt in that tile.
  await app.typeInTile(0, `echo after-$((7*7))${Keys.enter}`);
  await app.waitForRow(0, 'after-49', 'the prompt after yes');
});

test('while the page draws nothing, a program printing into its tile is held, and goes on once the page draws again', async () => {
  // Each line is written to the terminal, then its number to a file: the file
  // stops while the terminal's writes block. The file lives outside the home
  // (the test's work directory), where overwriting a file is held for an answer.
  const progressFile = path.join(progressDir, 'flow-progress');
  const progress = () => (existsSync(progressFile) ? Number(readFileSync(progressFile, 'utf8').trim() || 0) : 0);
  await app.typeInTile(2, `i=0; while [ $i -lt 100000000 ]; do printf '%0999d\\n' $i; echo $i > ${progressFile}; i=$((i+1)); done${Keys.enter}`);
  await waitFor('the writer running', async () => progress() > 2000);
  // The page's thread is busy for 2.5 s, less than the silence after which
  // the native side stops waiting for it; meanwhile the writer's count is read
  // three times: once the window is full it no longer moves.
  const busy = app.inPage('const end = performance.now() + 2500; while (performance.now() < end) {} return true;');
  const samples = [];
  for (const wait of [800, 800, 700]) {
    await sleep(wait);
    samples.push(progress());
  }
  await busy;
  const held = samples[0] === samples[1] || samples[1] === samples[2];
  assert.ok(held, `the writer went on while the page drew nothing: ${samples.join(', ')}`);
  const stoppedAt = samples[2];
  await waitFor('the writer going on', async () => progress() > stoppedAt + 2000);
  await app.click('section.workspace:nth-of-type(3) .terminal-host');
  await app.chord([Keys.control], 'c');
  await app.typeInTile(2, `echo writer-stopped-$((8*8))${Keys.enter}`);
  await app.waitForRow(2, 'writer-stopped-64', 'the prompt after the writer');
});
