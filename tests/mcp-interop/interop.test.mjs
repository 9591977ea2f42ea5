// kettled mcp, spoken to by the official MCP client library over stdio, against the host
// stand-ins in a scratch home. KETTLED names the kettled binary (CTest passes it).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const kettled = process.env.KETTLED;
assert.ok(kettled, 'KETTLED must name the kettled binary');

const root = mkdtempSync(join(tmpdir(), 'kettle-interop-'));
mkdirSync(join(root, 'home'));
after(() => rmSync(root, { recursive: true, force: true }));

const transport = new StdioClientTransport({
  command: kettled,
  args: ['mcp'],
  env: {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: join(root, 'home'),
    KETTLE_HOME: join(root, 'support'),
    KETTLE_STANDIN_ROOT: join(root, 'standin'),
    HARBOR_HOME: join(root, 'harbor'),
  },
  stderr: 'inherit',
});
const client = new Client({ name: 'kettle-interop', version: '1.0.0' });
after(() => client.close());

const call = (name, args = {}) =>
  client.callTool({ name, arguments: args }, undefined, { timeout: 180_000 });

test('kettled mcp serves the queue to the official client', async (t) => {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, 'kettle');
  assert.match(client.getInstructions(), /^Kettle shares a pool of iOS simulators/);

  await t.test('lists the ten tools', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name), [
      'request_simulator', 'wait_for_simulator', 'check_request', 'cancel_request',
      'extend_lease', 'release_simulator', 'lease_status', 'queue_status', 'build_status',
      'init_pool',
    ]);
    assert.deepEqual(tools[0].inputSchema.required, ['agent', 'minutes']);
  });

  let leaseID;
  await t.test('creates the pool', async () => {
    const result = await call('init_pool', { spec: 'iphone:1' });
    assert.equal(result.isError, false, JSON.stringify(result));
    assert.equal(result.structuredContent.status, 'ok');
    assert.equal(result.structuredContent.pool.length, 1);
    assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  });

  await t.test('grants a simulator', async () => {
    const result = await call('request_simulator', { agent: 'interop', minutes: 5 });
    assert.equal(result.isError, false, JSON.stringify(result));
    const granted = result.structuredContent;
    assert.equal(granted.status, 'granted', JSON.stringify(granted));
    assert.match(granted.udid, /^[0-9A-F-]{36}$/i);
    assert.equal(granted.lease_id, granted.request_id);
    leaseID = granted.lease_id;
  });

  await t.test('shows the holder and the builds', async () => {
    const result = await call('queue_status');
    assert.equal(result.isError, false, JSON.stringify(result));
    const overview = result.structuredContent;
    assert.equal(overview.devices[0].holder, 'interop');
    assert.equal(overview.devices[0].holder_status, 'granted');
    assert.deepEqual(overview.queue, []);
    assert.ok('slots' in overview.builds && 'running' in overview.builds);
  });

  await t.test('takes the simulator back', async () => {
    const result = await call('release_simulator', { lease_id: leaseID });
    assert.equal(result.isError, false, JSON.stringify(result));
    assert.equal(result.structuredContent.status, 'released');
  });

  await t.test('reports a bad call as a tool error', async () => {
    const result = await call('request_simulator', { minutes: 5 });
    assert.equal(result.isError, true);
    assert.deepEqual(result.structuredContent,
      { status: 'error', error: 'a required argument is missing' });
  });
});
