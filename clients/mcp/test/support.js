// Shared by the tests: a server started by the SDK's own client over stdio, and scratch trees.
import { mkdtempSync, rmSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const BIN = fileURLToPath(new URL('../bin/rooted-mcp.js', import.meta.url));
export const SWAP = fileURLToPath(new URL('./swap.py', import.meta.url));
export const PROGRAM = process.env.ROOTED_TEST_PROGRAM ?? 'rooted';

/** A scratch directory, removed by the returned function. */
export function scratch() {
  const dir = realpathSync(mkdtempSync(join(tmpdir(), 'rooted-mcp-')));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** The server over dirs, connected to an SDK client; call() answers {text, isError}. */
export async function connect(dirs, args = []) {
  const transport = new StdioClientTransport({
    command: process.execPath, args: [BIN, '--rooted', PROGRAM, ...args, ...dirs], stderr: 'pipe',
  });
  const client = new Client({ name: 'rooted-mcp-tests', version: '1' });
  await client.connect(transport);
  const call = async (name, args = {}) => {
    const result = await client.callTool({ name, arguments: args });
    return { text: result.content.map((c) => c.text).join(''), isError: result.isError === true, result };
  };
  return { client, transport, call, close: () => client.close() };
}
