// velmora_execute "true" through the official SDK client (Node), over stdio to
// `velmora mcp` (private hub) and over TCP to velmora-server, interleaved in one
// run so both see the same load. Goal: stdio p50 within 1.2x of TCP.
// Run through ./run (it installs the SDK of tests/interop and holds the port lock).
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const interop = path.resolve(here, '../../tests/interop');
const sdk = (file) => import(pathToFileURL(path.join(interop, 'node_modules/@modelcontextprotocol/sdk/dist/esm', file)));

const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');
const { MCP_HOST, MCP_PORT, TcpLineTransport, makeHome, startServer, toolResult, velmora } = await import(
  pathToFileURL(path.join(interop, 'lib.js'))
);

const calls = Number(process.argv[2] ?? 300);
const warmup = 30;

function percentile(samples, p) {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.round((p / 100) * (sorted.length - 1)))];
}

async function workspace(client, work) {
  const reply = await client.callTool({
    name: 'velmora_workspace_create',
    arguments: { name: 'bench', directory: work, shell: '/bin/bash' },
  });
  return toolResult(reply).workspace.id;
}

async function execute(client, id) {
  const start = process.hrtime.bigint();
  const reply = await client.callTool({
    name: 'velmora_execute',
    arguments: { workspace_id: id, command: 'true', timeout: 60000 },
  });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  const result = toolResult(reply);
  if (result.exit_code !== 0) throw new Error(`execute failed: ${JSON.stringify(result)}`);
  return ms;
}

const home = makeHome();
let server;
let stdioClient;
let tcpClient;
try {
  // The hub first: with the server already listening, `velmora mcp` would bridge to it.
  const stdioTransport = new StdioClientTransport({ command: velmora, args: ['mcp'], env: home.env, stderr: 'ignore' });
  stdioClient = new Client({ name: 'bench-stdio', version: '1.0.0' });
  await stdioClient.connect(stdioTransport);
  server = await startServer(home.env);
  tcpClient = new Client({ name: 'bench-tcp', version: '1.0.0' });
  await tcpClient.connect(new TcpLineTransport(MCP_HOST, MCP_PORT));

  const stdioId = await workspace(stdioClient, home.work);
  const tcpId = await workspace(tcpClient, home.work);
  for (let i = 0; i < warmup; ++i) {
    await execute(stdioClient, stdioId);
    await execute(tcpClient, tcpId);
  }
  const stdio = [];
  const tcp = [];
  for (let i = 0; i < calls; ++i) {
    stdio.push(await execute(stdioClient, stdioId));
    tcp.push(await execute(tcpClient, tcpId));
  }
  const line = (name, samples) =>
    console.log(
      `${name.padEnd(34)} n=${samples.length}  p50 ${percentile(samples, 50).toFixed(3)} ms  p90 ${percentile(samples, 90).toFixed(3)} ms  p99 ${percentile(samples, 99).toFixed(3)} ms`,
    );
  console.log(`velmora_execute "true", official SDK client (node ${process.version}), interleaved`);
  line('stdio: velmora mcp (private hub)', stdio);
  line('tcp: velmora-server 127.0.0.1:47823', tcp);
  const ratio = percentile(stdio, 50) / percentile(tcp, 50);
  console.log(`p50 ratio stdio/tcp: ${ratio.toFixed(2)}x; goal <= 1.2x: ${ratio <= 1.2 ? 'met' : 'NOT met'}`);
} finally {
  await stdioClient?.close();
  await tcpClient?.close();
  await server?.stop();
  home.remove();
}
