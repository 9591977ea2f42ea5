// The baseline of the MCP benchmark: about the smallest stdio server the official SDK allows,
// serving ten tools with the same names and argument shapes as kettled mcp.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const server = new McpServer({ name: 'baseline', version: '1.0.0' });
const id = { request_id: z.string() };
const lease = { lease_id: z.string() };
const tools = {
  request_simulator: { agent: z.string(), minutes: z.number(), device: z.string().optional() },
  wait_for_simulator: { ...id, max_wait_seconds: z.number().optional() },
  check_request: { ...id, still_needed: z.boolean().optional() },
  cancel_request: id,
  extend_lease: { ...lease, minutes: z.number() },
  release_simulator: { ...lease, keep_apps: z.boolean().optional() },
  lease_status: lease,
  queue_status: {},
  build_status: {},
  init_pool: { spec: z.string().optional() },
};
for (const [name, inputSchema] of Object.entries(tools)) {
  server.registerTool(name, { description: name, inputSchema }, async () => ({
    content: [{ type: 'text', text: '{}' }],
  }));
}
await server.connect(new StdioServerTransport());
