// 4 KiB reads through the official SDK client over stdio: `velmora mcp`
// (velmora_fs_read) against the reference filesystem server (read_text_file),
// call by call interleaved so both see the same load, in three iterations.
// Goal: reference / ours >= 10x at p50 and >= 5x at p99 in every iteration. A
// ping on our connection in the same rounds shows the client's own cost per call.
// Run through ./run.
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const sdk = (file) =>
  import(pathToFileURL(path.join(root, 'tests/interop/node_modules/@modelcontextprotocol/sdk/dist/esm', file)));
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

const reads = Number(process.argv[2] ?? 500);
const warmup = 50;
const iterations = 3;

function percentile(samples, p) {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.round((p / 100) * (sorted.length - 1)))];
}

const home = realpathSync(mkdtempSync(path.join(tmpdir(), 'velmora-read-bench-')));
const work = path.join(home, 'work');
mkdirSync(work);
mkdirSync(path.join(home, 'data'));
const file = path.join(work, 'sample.txt');
let text = '';
for (let i = 0; text.length < 4096; ++i) text += `line ${i} of the benchmark file, plain ASCII text\n`;
writeFileSync(file, text.slice(0, 4096));
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), SPDLOG_LEVEL: 'off' };

async function connect(name, command, args) {
  const client = new Client({ name: `bench-${name}`, version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command, args, env, cwd: work, stderr: 'ignore' }));
  return client;
}

async function pinged(client) {
  const start = process.hrtime.bigint();
  await client.ping();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

async function timed(client, tool) {
  const start = process.hrtime.bigint();
  const reply = await client.callTool({ name: tool, arguments: { path: file } });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  const body = reply.content?.[0]?.text ?? '';
  if (reply.isError || !body.includes('line 0 of the benchmark file')) throw new Error(`${tool} failed: ${body}`);
  return ms;
}

let ours;
let reference;
try {
  ours = await connect('velmora', path.join(root, 'build/bin/velmora'), ['mcp']);
  reference = await connect('reference', process.execPath, [
    path.join(root, 'bench/mcp_reference/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js'),
    work,
  ]);
  for (let i = 0; i < warmup; ++i) {
    await timed(ours, 'velmora_fs_read');
    await timed(reference, 'read_text_file');
  }
  console.log(`4 KiB read, official SDK client (node ${process.version}) over stdio, ${reads} reads each, interleaved`);
  let met = 0;
  for (let round = 1; round <= iterations; ++round) {
    const a = [];
    const b = [];
    const floor = [];
    const referenceFloor = [];
    for (let i = 0; i < reads; ++i) {
      a.push(await timed(ours, 'velmora_fs_read'));
      b.push(await timed(reference, 'read_text_file'));
      floor.push(await pinged(ours));
      referenceFloor.push(await pinged(reference));
    }
    const p50 = percentile(b, 50) / percentile(a, 50);
    const p99 = percentile(b, 99) / percentile(a, 99);
    const ok = p50 >= 10 && p99 >= 5;
    if (ok) ++met;
    console.log(
      `iteration ${round}: velmora p50 ${percentile(a, 50).toFixed(3)} ms p99 ${percentile(a, 99).toFixed(3)} ms | ` +
        `reference p50 ${percentile(b, 50).toFixed(3)} ms p99 ${percentile(b, 99).toFixed(3)} ms | ` +
        `reference/ours p50 ${p50.toFixed(1)}x p99 ${p99.toFixed(1)}x (goal >= 10x, >= 5x): ${ok ? 'met' : 'NOT met'}`,
    );
    // The client's own cost per call: what no server can go below.
    console.log(
      `  floor: ping p50 velmora ${percentile(floor, 50).toFixed(3)} ms, reference ${percentile(referenceFloor, 50).toFixed(3)} ms; ` +
        `read above ping p50: velmora ${(percentile(a, 50) - percentile(floor, 50)).toFixed(3)} ms, ` +
        `reference ${(percentile(b, 50) - percentile(referenceFloor, 50)).toFixed(3)} ms; ` +
        `reference read / velmora ping ${(percentile(b, 50) / percentile(floor, 50)).toFixed(1)}x (the most any server could show)`,
    );
  }
  console.log(`goal met in ${met} of ${iterations} iterations`);
} finally {
  await ours?.close();
  await reference?.close();
  rmSync(home, { recursive: true, force: true });
}
