// The official MCP SDK client drives `velmora mcp` over standard input and
// output. Nothing listens on the MCP port, so the program serves its private hub.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { defineScenario, makeHome, velmora } from './lib.js';

describe('velmora mcp over stdio (private hub)', () => {
  const home = makeHome();
  const clientName = 'interop-stdio';
  let client;
  let transport;
  let stderr = '';
  let protocolVersion;

  before(async () => {
    transport = new StdioClientTransport({ command: velmora, args: ['mcp'], env: home.env, stderr: 'pipe' });
    transport.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    transport.setProtocolVersion = (version) => {
      protocolVersion = version;
    };
    client = new Client({ name: clientName, version: '1.0.0' });
    await client.connect(transport);
  });

  after(async () => {
    await client?.close();
    home.remove();
  });

  defineScenario(it, {
    client: () => client,
    protocolVersion: () => protocolVersion,
    work: home.work,
    clientName,
  });

  it('standard error says a separate hub serves this client', () => {
    assert.match(stderr, /velmora mcp: nothing is listening on 127\.0\.0\.1:47823\. Starting a separate headless hub\./);
  });
});
