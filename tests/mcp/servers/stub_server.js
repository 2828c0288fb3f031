// A small stdio MCP server for the client and registry tests. Its flags make it
// misbehave the ways real servers do; see `usage` below.
'use strict';
const fs = require('fs');
const readline = require('readline');
const { spawn } = require('child_process');

const usage = `
--record FILE            append every line received to FILE
--pid-file FILE          write the process id to FILE at start
--log-lines              print non-JSON lines (and a stray response) before every answer
--delay MS               answer every request after MS milliseconds
--no-tools-list          never answer tools/list
--reject-init            answer initialize with an error
--stderr TEXT            write TEXT as the first line of standard error at start
--exit-at-start          exit right after the --stderr line, before reading anything
--exit-after-list        exit after answering tools/list (after writing --after-list-stderr)
--after-list-stderr TEXT the line written to standard error before that exit
--flood-stderr BYTES     write BYTES to standard error before every answer
--grandchild MODE        start "sleep 300" holding standard output: MODE "group" stays in
                         this process group, "escaped" leaves it (own session)
--grandchild-pid-file F  write the grandchild's process id to F
--ping                   before answering initialize, send requests and a notification of its own
--bad-utf8-after-list    after answering tools/list, print a line that is not UTF-8
`;

const args = process.argv.slice(2);
const options = {};
for (let i = 0; i < args.length; i++) {
  const name = args[i].replace(/^--/, '');
  const takesValue = ['record', 'pid-file', 'delay', 'stderr', 'after-list-stderr', 'flood-stderr', 'grandchild',
    'grandchild-pid-file'].includes(name);
  if (!usage.includes(`--${name}`)) throw new Error(`unknown flag ${args[i]}`);
  options[name] = takesValue ? args[++i] : true;
}

const out = (text) => process.stdout.write(text);
const send = (message) => out(JSON.stringify(message) + '\n');

if (options['pid-file']) fs.writeFileSync(options['pid-file'], String(process.pid));
if (options.stderr !== undefined) process.stderr.write(options.stderr + '\n');
if (options['exit-at-start']) process.exit(1);

if (options.grandchild) {
  const child = spawn('sleep', ['300'], {
    stdio: ['ignore', 'inherit', 'ignore'],
    detached: options.grandchild === 'escaped',
  });
  if (options['grandchild-pid-file']) fs.writeFileSync(options['grandchild-pid-file'], String(child.pid));
  child.unref();
}

const longDescription = '\u00e9'.repeat(1000);
const tools = [
  { name: 'echo', description: 'Echo the arguments', inputSchema: { type: 'object' } },
  { description: 'a tool without a name' },
  { name: 'long', description: longDescription },
  { name: 7, description: 'a name that is not text' },
  { name: 'plain', description: 5 },
  { name: 'echo', description: 'duplicate' },
  'not an object',
];

function toolResult(id, name, toolArgs) {
  switch (name) {
    case 'echo':
      return { jsonrpc: '2.0', id, result: { content: [{ type: 'text', text: JSON.stringify(toolArgs) }], isError: false } };
    case 'env': {
      const names = ['VELMORA_MCP', 'VELMORA_SERVER_TOKEN', 'TAVRIN_CLIENT_SECRET', 'SAVED_VAR', 'INHERITED_VAR'];
      const env = {};
      for (const n of names) env[n] = process.env[n] === undefined ? null : process.env[n];
      return { jsonrpc: '2.0', id, result: { env } };
    }
    case 'fail':
      return { jsonrpc: '2.0', id, error: { code: -32000, message: 'tool exploded' } };
    case 'fail_plain':
      return { jsonrpc: '2.0', id, error: 'bad' };
    case 'empty':
      return { jsonrpc: '2.0', id };
    default:
      return { jsonrpc: '2.0', id, error: { code: -32602, message: `unknown tool ${name}` } };
  }
}

function beforeAnswer() {
  if (options['log-lines']) {
    out('server starting, please wait\n');
    out('{not json\n');
    out('   \n');
    out('\n');
    out('[1, 2\n');
    out(JSON.stringify({ jsonrpc: '2.0', id: 999, result: { stray: true } }) + '\n');
    out(JSON.stringify({ jsonrpc: '2.0', id: 'text id', result: {} }) + '\n');
  }
  if (options['flood-stderr']) process.stderr.write('flood '.repeat(Math.ceil(Number(options['flood-stderr']) / 6)));
}

function answer(message) {
  const { id, method } = message;
  if (method === undefined || id === undefined) return;  // responses and notifications
  if (method === 'initialize') {
    if (options.ping) {
      // A request of the server's own that reuses the client's first id.
      send({ jsonrpc: '2.0', id: 1, method: 'ping' });
      send({ jsonrpc: '2.0', id: 2, method: 'roots/list' });
      send({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: 'hello' } });
    }
    beforeAnswer();
    if (options['reject-init']) return send({ jsonrpc: '2.0', id, error: { code: -32600, message: 'no thanks' } });
    return send({ jsonrpc: '2.0', id, result: { protocolVersion: '2024-11-05', capabilities: { tools: {} },
      serverInfo: { name: 'stub', version: '1.0.0' } } });
  }
  if (method === 'tools/list') {
    if (options['no-tools-list']) return;
    beforeAnswer();
    send({ jsonrpc: '2.0', id, result: { tools } });
    if (options['bad-utf8-after-list']) process.stdout.write(Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]));
    if (options['exit-after-list']) {
      if (options['after-list-stderr'] !== undefined) process.stderr.write(options['after-list-stderr'] + '\n');
      process.exit(3);
    }
    return;
  }
  if (method === 'tools/call') {
    const name = message.params && message.params.name;
    if (name === 'hang') return;
    if (name === 'crash') {
      process.stderr.write('crashing now\n');
      process.exit(2);
    }
    beforeAnswer();
    return send(toolResult(id, name, message.params.arguments));
  }
  send({ jsonrpc: '2.0', id, error: { code: -32601, message: 'Method not found' } });
}

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (options.record) fs.appendFileSync(options.record, line + '\n');
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  const delay = Number(options.delay || 0);
  if (delay > 0) setTimeout(() => answer(message), delay);
  else answer(message);
});
input.on('close', () => process.exit(0));
