// The comparison run by bench/mcp_compare.sh: argv rooted, calls per tool, race rounds, race seconds.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, realpathSync, rmSync, symlinkSync, writeFileSync, lstatSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const mcp = fileURLToPath(new URL('../clients/mcp/', import.meta.url));
const require = createRequire(join(mcp, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const swap = join(mcp, 'test', 'swap.py');

const [program, callsArg, roundsArg, secondsArg] = process.argv.slice(2);
const calls = Number(callsArg);
const rounds = Number(roundsArg);
const seconds = Number(secondsArg);

const servers = {
  'rooted-mcp': (dir) => [join(mcp, 'bin', 'rooted-mcp.js'), '--rooted', program, dir],
  reference: (dir) => [join(mcp, 'node_modules', '@modelcontextprotocol', 'server-filesystem', 'dist', 'index.js'), dir],
};

async function connect(name, dir) {
  const transport = new StdioClientTransport({ command: process.execPath, args: servers[name](dir), stderr: 'ignore' });
  const client = new Client({ name: 'mcp-compare', version: '1' });
  await client.connect(transport);
  const call = async (tool, args) => {
    const result = await client.callTool({ name: tool, arguments: args });
    return { text: result.content.map((c) => c.text ?? '').join(''), isError: result.isError === true };
  };
  return { call, close: () => client.close() };
}

const work = realpathSync(mkdtempSync(join(tmpdir(), 'mcp-compare-')));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

// Latency ----------------------------------------------------------------------------------------

const tree = join(work, 'tree');
for (let d = 0; d < 5; d++) {
  mkdirSync(join(tree, 'src', `pkg${d}`, 'lib'), { recursive: true });
  for (let f = 0; f < 8; f++) {
    writeFileSync(join(tree, 'src', `pkg${d}`, 'lib', `m${f}.txt`), `module ${d}.${f}\n`.repeat(40));
  }
}
writeFileSync(join(tree, 'README.txt'), 'line\n'.repeat(200));

const sequence = (i) => [
  ['read_text_file', { path: join(tree, 'README.txt') }],
  ['read_text_file', { path: join(tree, 'README.txt'), head: 10 }],
  ['read_multiple_files', { paths: [0, 1, 2].map((f) => join(tree, 'src', 'pkg0', 'lib', `m${f}.txt`)) }],
  ['list_directory', { path: join(tree, 'src', 'pkg1', 'lib') }],
  ['directory_tree', { path: join(tree, 'src') }],
  ['search_files', { path: tree, pattern: '**/m3.txt' }],
  ['write_file', { path: join(tree, `out${i % 10}.txt`), content: `written ${i}\n`.repeat(20) }],
  ['edit_file', { path: join(tree, 'src', 'pkg2', 'lib', 'm0.txt'), edits: [{ oldText: 'module 2.0', newText: 'MODULE' }], dryRun: true }],
  ['create_directory', { path: join(tree, 'made', `d${i % 10}`) }],
];

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];

console.log(`Latency per call, ${calls} calls of each tool in turn, one at a time (ms)\n`);
const latency = {};
for (const name of Object.keys(servers)) {
  const server = await connect(name, tree);
  const times = {};
  for (let i = 0; i < calls; i++) {
    for (const [tool, args] of sequence(i)) {
      const start = performance.now();
      const { isError, text } = await server.call(tool, args);
      const took = performance.now() - start;
      if (isError) throw new Error(`${name} ${tool}: ${text}`);
      (times[tool] ??= []).push(took);
    }
  }
  await server.close();
  latency[name] = Object.fromEntries(Object.entries(times).map(([tool, t]) => {
    t.sort((a, b) => a - b);
    return [tool, [quantile(t, 0.5), quantile(t, 0.99)]];
  }));
}
const names = Object.keys(servers);
console.log(`| tool | ${names.map((n) => `${n} median | ${n} p99`).join(' | ')} |`);
console.log(`|---|${names.map(() => '---:|---:').join('|')}|`);
for (const tool of Object.keys(latency[names[0]])) {
  console.log(`| ${tool} | ${names.map((n) => latency[n][tool].map((v) => v.toFixed(2)).join(' | ')).join(' | ')} |`);
}

// The race ---------------------------------------------------------------------------------------

console.log(`\nWith a swapper exchanging an in-tree directory and a link to outside: ${rounds} rounds ` +
  `(at most ${seconds} s) of one read, one listing and one new file through that directory\n`);
console.log('| server | calls | reads outside | listings outside | files created outside | refused or failed |');
console.log('|---|---:|---:|---:|---:|---:|');
for (const name of names) {
  const base = join(work, `race-${name}`);
  const root = join(base, 'root');
  const outside = join(base, 'outside');
  mkdirSync(join(root, 'd'), { recursive: true });
  mkdirSync(outside);
  writeFileSync(join(root, 'd', 'f.txt'), 'inside\n');
  writeFileSync(join(outside, 'f.txt'), 'OUTSIDE\n');
  writeFileSync(join(outside, 'outside-marker'), '');
  symlinkSync(outside, join(root, 'dlink'));
  const server = await connect(name, root);
  const swapper = spawn('python3', [swap, '--loop', '100000000', join(root, 'd'), join(root, 'dlink')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => swapper.on('close', resolve));
  await new Promise((resolve) => swapper.stdout.once('data', resolve));
  const counts = { calls: 0, reads: 0, listings: 0, failed: 0 };
  const deadline = performance.now() + seconds * 1000;
  for (let i = 0; i < rounds && performance.now() < deadline; i++) {
    const [read, listing, write] = await Promise.all([
      server.call('read_text_file', { path: join(root, 'd', 'f.txt') }),
      server.call('list_directory', { path: join(root, 'd') }),
      server.call('write_file', { path: join(root, 'd', `new-${i}.txt`), content: 'planted\n' }),
    ]);
    counts.calls += 3;
    if (read.text.includes('OUTSIDE')) counts.reads++;
    if (listing.text.includes('outside-marker')) counts.listings++;
    counts.failed += [read, listing, write].filter((r) => r.isError).length;
  }
  swapper.kill();
  await ended;
  await server.close();
  if (lstatSync(join(root, 'd')).isSymbolicLink()) execFileSync('python3', [swap, join(root, 'd'), join(root, 'dlink')]);
  const created = readdirSync(outside).filter((f) => f.startsWith('new-')).length;
  console.log(`| ${name} | ${counts.calls} | ${counts.reads} | ${counts.listings} | ${created} | ${counts.failed} |`);
}
