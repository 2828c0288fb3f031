// Shared pieces of the interop tests: a private home for the programs, the
// newline-delimited JSON transport over TCP, and the scenario every transport runs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import Ajv from 'ajv';
import { ReadBuffer, serializeMessage } from '@modelcontextprotocol/sdk/shared/stdio.js';

const here = path.dirname(fileURLToPath(import.meta.url));

export const binDir = path.resolve(here, process.env.VELMORA_BIN_DIR ?? '../../build/bin');
export const velmora = path.join(binDir, 'velmora');
export const velmoraServer = path.join(binDir, 'velmora-server');

export const MCP_HOST = '127.0.0.1';
export const MCP_PORT = 47823;
export const TOOL_COUNT = 83;

export const RESOURCE_URIS = ['velmora://status', 'velmora://workspaces', 'velmora://ai/sessions', 'velmora://system'];

// A fresh HOME and data directory with AI permission at full control, so commands
// run without a desktop to confirm them. `remove` deletes it.
export function makeHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'velmora-interop-'));
  const dataHome = path.join(home, 'data');
  mkdirSync(path.join(dataHome, 'velmora'), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(dataHome, 'velmora', 'settings.json'), JSON.stringify({ aiPermission: 'full-control' }));
  const work = path.join(home, 'work');
  mkdirSync(work);
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, SHELL: '/bin/bash', SPDLOG_LEVEL: 'warn' };
  return { home, work, env, remove: () => rmSync(home, { recursive: true, force: true }) };
}

// MCP over a TCP socket: one JSON-RPC message per line, as velmora-server speaks it.
export class TcpLineTransport {
  constructor(host, port) {
    this.host = host;
    this.port = port;
    this.readBuffer = new ReadBuffer();
    this.socket = null;
  }

  start() {
    return new Promise((resolve, reject) => {
      const socket = net.createConnection({ host: this.host, port: this.port });
      socket.once('connect', () => {
        socket.off('error', reject);
        socket.on('error', (error) => this.onerror?.(error));
        resolve();
      });
      socket.once('error', reject);
      socket.on('data', (chunk) => {
        this.readBuffer.append(chunk);
        for (;;) {
          let message;
          try {
            message = this.readBuffer.readMessage();
          } catch (error) {
            this.onerror?.(error);
            continue;
          }
          if (message === null) break;
          this.onmessage?.(message);
        }
      });
      socket.on('close', () => {
        this.readBuffer.clear();
        this.onclose?.();
      });
      this.socket = socket;
    });
  }

  send(message) {
    return new Promise((resolve, reject) => {
      if (!this.socket) return reject(new Error('not connected'));
      this.socket.write(serializeMessage(message), (error) => (error ? reject(error) : resolve()));
    });
  }

  async close() {
    if (!this.socket) return;
    const socket = this.socket;
    this.socket = null;
    await new Promise((resolve) => {
      socket.once('close', resolve);
      socket.end();
    });
  }
}

// The tool result a Velmora tool carries as the JSON text of its one content item.
export function toolResult(reply) {
  assert.equal(reply.content.length, 1);
  assert.equal(reply.content[0].type, 'text');
  return JSON.parse(reply.content[0].text);
}

// Starts velmora-server and waits until its MCP endpoint accepts connections.
export async function startServer(env) {
  const child = spawn(velmoraServer, ['--bind', '127.0.0.1:0'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const deadline = Date.now() + 20000;
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`velmora-server ended early: ${stderr}`);
    }
    if (await accepts(MCP_HOST, MCP_PORT)) break;
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`velmora-server did not listen on ${MCP_PORT}: ${stderr}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
  };
  // Never leave the server behind, whatever ends this process.
  process.once('exit', () => child.kill('SIGKILL'));
  return { child, stop, stderr: () => stderr };
}

function accepts(host, port) {
  return new Promise((resolve) => {
    const socket = net.createConnection({ host, port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// One pass through the protocol as an AI client makes it. `it` is node:test's.
export function defineScenario(it, context) {
  let workspaceId;

  it('initialize is answered with protocol 2024-11-05 and the server identity', () => {
    const client = context.client();
    assert.deepEqual(client.getServerVersion(), { name: 'Velmora', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { resources: {}, tools: { listChanged: false } });
    assert.equal(context.protocolVersion(), '2024-11-05');
  });

  it('listTools gives every tool with a valid input schema', async () => {
    const { tools } = await context.client().listTools();
    assert.equal(tools.length, TOOL_COUNT);
    const names = new Set(tools.map((tool) => tool.name));
    assert.equal(names.size, TOOL_COUNT, 'tool names are unique');
    const ajv = new Ajv({ strict: false });
    for (const tool of tools) {
      assert.match(tool.name, /^velmora_[a-z_]+$/);
      assert.equal(typeof tool.description, 'string');
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.doesNotThrow(() => ajv.compile(tool.inputSchema), tool.name);
    }
    for (const name of ['velmora_workspace_create', 'velmora_execute', 'velmora_terminal_read']) {
      assert.ok(names.has(name), name);
    }
  });

  it('velmora_workspace_create starts a terminal', async () => {
    const reply = await context.client().callTool({
      name: 'velmora_workspace_create',
      arguments: { name: 'interop', directory: context.work },
    });
    assert.equal(reply.isError, false);
    const result = toolResult(reply);
    assert.equal(result.success, true);
    assert.equal(result.workspace.running, true);
    assert.equal(typeof result.workspace.id, 'string');
    workspaceId = result.workspace.id;
  });

  it('velmora_execute runs echo hello and reports its exit code and output', async () => {
    const reply = await context.client().callTool({
      name: 'velmora_execute',
      arguments: { workspace_id: workspaceId, command: 'echo hello', timeout: 20000 },
    });
    const result = toolResult(reply);
    assert.equal(reply.isError, false, JSON.stringify(result));
    assert.equal(result.exit_code, 0);
    assert.equal(result.running, false);
    assert.equal(result.command, 'echo hello');
    // The output is the terminal's own text (prompts and control sequences included):
    // one line, other than the echoed command, ends with what the command printed.
    const printed = result.output.split('\n').filter((line) => !line.includes('echo'));
    assert.ok(printed.some((line) => line.trimEnd().endsWith('hello')), result.output);
  });

  it('velmora_execute reports a failing command exit status', async () => {
    const reply = await context.client().callTool({
      name: 'velmora_execute',
      arguments: { workspace_id: workspaceId, command: 'sh -c "exit 3"', timeout: 20000 },
    });
    const result = toolResult(reply);
    assert.equal(reply.isError, false, JSON.stringify(result));
    assert.equal(result.exit_code, 3);
  });

  it('velmora_terminal_read shows the command output', async () => {
    const reply = await context.client().callTool({
      name: 'velmora_terminal_read',
      arguments: { workspace_id: workspaceId, offset: 0 },
    });
    const result = toolResult(reply);
    assert.equal(reply.isError, false, JSON.stringify(result));
    assert.match(result.output, /hello/);
    assert.equal(typeof result.next, 'number');
  });

  it('listResources and readResource cover the four resources', async () => {
    const { resources } = await context.client().listResources();
    assert.deepEqual(
      resources.map((resource) => resource.uri),
      RESOURCE_URIS,
    );
    for (const resource of resources) assert.equal(resource.mimeType, 'application/json');
    const bodies = {};
    for (const uri of RESOURCE_URIS) {
      const { contents } = await context.client().readResource({ uri });
      assert.equal(contents.length, 1);
      assert.equal(contents[0].uri, uri);
      assert.equal(contents[0].mimeType, 'application/json');
      bodies[uri] = JSON.parse(contents[0].text);
    }
    assert.ok(bodies['velmora://workspaces'].workspaces.some((workspace) => workspace.id === workspaceId));
    assert.ok(Array.isArray(bodies['velmora://ai/sessions'].clients));
    assert.ok(bodies['velmora://ai/sessions'].clients.some((session) => session.client === context.clientName));
    assert.equal(typeof bodies['velmora://status'], 'object');
    assert.equal(bodies['velmora://system'].success, true);
  });

  it('an unknown resource is a JSON-RPC error', async () => {
    await assert.rejects(context.client().readResource({ uri: 'velmora://nothing' }), (error) => {
      assert.equal(error.code, -32002);
      assert.match(error.message, /Unknown resource/);
      return true;
    });
  });

  it('a failing tool arrives as isError true', async () => {
    const reply = await context.client().callTool({
      name: 'velmora_terminal_read',
      arguments: { workspace_id: 'no-such-workspace' },
    });
    assert.equal(reply.isError, true);
    const result = toolResult(reply);
    assert.equal(result.success, false);
    assert.equal(typeof result.code, 'string');
    assert.equal(typeof result.message, 'string');
  });

  it('ping is answered', async () => {
    assert.deepEqual(await context.client().ping(), {});
  });
}
