// kettled mcp, spoken to by the official MCP client library over stdio, against the host
// stand-ins in a scratch home, started as `kettled integrate --mcp` registered it. Every schema
// the server lists is checked against JSON Schema 2020-12, and every structured result of the
// session against its tool's output schema. KETTLED names the kettled binary (CTest passes it).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import Ajv2020 from 'ajv/dist/2020.js';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const kettled = process.env.KETTLED;
assert.ok(kettled, 'KETTLED must name the kettled binary');

const root = mkdtempSync(join(tmpdir(), 'kettle-interop-'));
const home = join(root, 'home');
mkdirSync(join(home, '.claude'), { recursive: true });
mkdirSync(join(home, '.cursor'));
after(() => rmSync(root, { recursive: true, force: true }));

const env = {
  PATH: process.env.PATH ?? '/usr/bin:/bin',
  HOME: home,
  KETTLE_HOME: join(root, 'support'),
  KETTLE_STANDIN_ROOT: join(root, 'standin'),
  HARBOR_HOME: join(root, 'harbor'),
};

// The server as the agents will start it.
execFileSync(kettled, ['integrate', '--mcp'], { env, stdio: 'ignore' });
const registered = JSON.parse(readFileSync(join(home, '.claude.json'), 'utf8')).mcpServers.kettle;
const cursorEntry = JSON.parse(readFileSync(join(home, '.cursor', 'mcp.json'), 'utf8'))
  .mcpServers.kettle;
assert.deepEqual(cursorEntry, { command: registered.command, args: registered.args });

const transport = new StdioClientTransport({
  command: registered.command,
  args: registered.args,
  env,
  stderr: 'inherit',
});
const client = new Client({ name: 'kettle-interop', version: '1.0.0' });
after(() => client.close());

// Every structured result the session sees, to check against its tool's output schema.
const results = [];
const call = async (name, args = {}) => {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 180_000 });
  results.push({ name, args, result });
  return result;
};

const ajv = new Ajv2020({ strict: true, allErrors: true });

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
    for (const tool of tools) {
      for (const schema of [tool.inputSchema, tool.outputSchema]) {
        assert.ok(ajv.validateSchema(schema), `${tool.name}: ${ajv.errorsText(ajv.errors)}`);
      }
    }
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

  let queuedID;
  await t.test('queues a second agent, then lets it go', async () => {
    const queued = await call('request_simulator', { agent: 'second', minutes: 5 });
    assert.equal(queued.structuredContent.status, 'queued', JSON.stringify(queued));
    queuedID = queued.structuredContent.request_id;
    const waited = await call('wait_for_simulator', { request_id: queuedID, max_wait_seconds: 1 });
    assert.equal(waited.structuredContent.status, 'queued', JSON.stringify(waited));
    await call('check_request', { request_id: queuedID });
    const cancelled = await call('cancel_request', { request_id: queuedID });
    assert.equal(cancelled.isError, false, JSON.stringify(cancelled));
  });

  await t.test('answers about the lease and the builds', async () => {
    assert.equal((await call('lease_status', { lease_id: leaseID })).isError, false);
    const extended = await call('extend_lease', { lease_id: leaseID, minutes: 1 });
    assert.equal(extended.structuredContent.status, 'granted', JSON.stringify(extended));
    const builds = await call('build_status');
    assert.equal(builds.isError, false, JSON.stringify(builds));
    assert.deepEqual(builds.structuredContent.builds, []);
  });

  await t.test('refuses a mistyped flag before it touches the simulator', async () => {
    const result = await call('release_simulator', { lease_id: leaseID, keep_apps: 'yes' });
    assert.equal(result.isError, true);
    assert.deepEqual(result.structuredContent,
      { status: 'error', error: 'keep_apps must be a boolean' });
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

  await t.test('every result matches its output schema', async () => {
    const { tools } = await client.listTools();
    const schemas = new Map(tools.map((tool) => [tool.name, ajv.compile(tool.outputSchema)]));
    assert.ok(results.length >= 12);
    for (const { name, args, result } of results) {
      const valid = schemas.get(name);
      assert.ok(valid(result.structuredContent),
        `${name} ${JSON.stringify(args)}: ${ajv.errorsText(valid.errors)}\n` +
        JSON.stringify(result.structuredContent));
    }
  });
});
