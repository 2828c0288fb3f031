// The official MCP SDK client drives a running velmora-server over TCP with a
// newline-delimited JSON transport.
import { after, before, describe, it } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';

import { MCP_HOST, MCP_PORT, TcpLineTransport, defineScenario, makeHome, startServer } from './lib.js';

describe('velmora-server over TCP', () => {
  const home = makeHome();
  const clientName = 'interop-tcp';
  let server;
  let client;
  let protocolVersion;

  before(async () => {
    server = await startServer(home.env);
    const transport = new TcpLineTransport(MCP_HOST, MCP_PORT);
    transport.setProtocolVersion = (version) => {
      protocolVersion = version;
    };
    client = new Client({ name: clientName, version: '1.0.0' });
    await client.connect(transport);
  });

  after(async () => {
    await client?.close();
    await server?.stop();
    home.remove();
  });

  defineScenario(it, {
    client: () => client,
    protocolVersion: () => protocolVersion,
    work: home.work,
    clientName,
  });
});
