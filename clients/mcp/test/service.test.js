// The server under attack and in trouble: a directory swapped for a link to outside while it runs,
// a rooted service that dies or stops answering, messages that are not the protocol, bad starts.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, lstatSync, mkdirSync, readFileSync, readdirSync, renameSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { BIN, PROGRAM, SWAP, connect, scratch } from './support.js';

/** The pids of the processes pid started that are still there. */
function children(pid) {
  return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
    readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
}

describe('a directory swapped for a link to outside while the server runs', () => {
  let tmp, root, outside, server;
  before(async () => {
    tmp = scratch();
    root = join(tmp.dir, 'root');
    outside = join(tmp.dir, 'outside');
    mkdirSync(join(root, 'sub'), { recursive: true });
    mkdirSync(outside);
    writeFileSync(join(root, 'sub', 'note.txt'), 'inside\n');
    writeFileSync(join(outside, 'note.txt'), 'OUTSIDE\n');
    symlinkSync(outside, join(root, 'swap'));
    server = await connect([root]);
  });
  after(async () => {
    await server?.close();
    tmp?.remove();
  });

  const exchange = (...loop) => execFileSync('python3', [SWAP, ...loop, join(root, 'sub'), join(root, 'swap')]);

  test('is refused by every tool while it stands, and served again once it is back', async () => {
    const note = join(root, 'sub', 'note.txt');
    assert.equal((await server.call('read_text_file', { path: note })).text, 'inside\n');
    exchange();
    const calls = [
      ['read_text_file', { path: note }],
      ['read_multiple_files', { paths: [note] }],
      ['list_directory', { path: join(root, 'sub') }],
      ['directory_tree', { path: join(root, 'sub') }],
      ['search_files', { path: join(root, 'sub'), pattern: '*' }],
      ['write_file', { path: join(root, 'sub', 'planted.txt'), content: 'x' }],
      ['edit_file', { path: note, edits: [{ oldText: 'OUTSIDE', newText: 'x' }] }],
      ['create_directory', { path: join(root, 'sub', 'planted') }],
    ];
    for (const [name, args] of calls) {
      const { text } = await server.call(name, args);
      assert.match(text, /Refused by rooted/, name);
      assert.doesNotMatch(text, /OUTSIDE/, name);
    }
    exchange();
    assert.equal((await server.call('read_text_file', { path: note })).text, 'inside\n');
    assert.deepEqual(readdirSync(outside), ['note.txt']);
    assert.equal(readFileSync(join(outside, 'note.txt'), 'utf8'), 'OUTSIDE\n');
  });

  test('never reaches outside while a swapper races the calls', async () => {
    const swapper = spawn('python3', [SWAP, '--loop', '10000000', join(root, 'sub'), join(root, 'swap')], { stdio: ['ignore', 'pipe', 'inherit'] });
    const ended = new Promise((resolve) => swapper.on('close', resolve));
    await new Promise((resolve) => swapper.stdout.once('data', resolve));
    const note = join(root, 'sub', 'note.txt');
    const answers = [];
    try {
      for (let round = 0; round < 20; round++) {
        answers.push(...await Promise.all([
          server.call('read_text_file', { path: note }),
          server.call('list_directory', { path: join(root, 'sub') }),
          server.call('write_file', { path: join(root, 'sub', `w${round}.txt`), content: 'x' }),
          server.call('create_directory', { path: join(root, 'sub', `d${round}`) }),
        ]));
      }
    } finally {
      swapper.kill();
      await ended;
    }
    if (lstatSync(join(root, 'sub')).isSymbolicLink()) exchange(); // stopped half-way: put it back
    for (const { text } of answers) assert.doesNotMatch(text, /OUTSIDE/);
    assert.deepEqual(readdirSync(outside), ['note.txt']);
  });
});

describe('the rooted service behind the server', () => {
  let tmp;
  before(() => {
    tmp = scratch();
    mkdirSync(join(tmp.dir, 'root'));
    writeFileSync(join(tmp.dir, 'root', 'f.txt'), 'f\n');
  });
  after(() => tmp?.remove());

  test('is started again after it died, and the server goes on', async () => {
    const server = await connect([join(tmp.dir, 'root')]);
    try {
      const [first] = children(server.transport.pid);
      process.kill(first, 'SIGKILL');
      const next = await server.call('read_text_file', { path: 'f.txt' });
      if (next.isError) assert.match(next.text, /^The rooted service ended .*; the next call starts it again$/);
      assert.equal((await server.call('read_text_file', { path: 'f.txt' })).text, 'f\n');
      assert.notDeepEqual(children(server.transport.pid), [first]);
    } finally {
      await server.close();
    }
  });

  test('that stops answering is ended and reported, never waited for', async () => {
    // A service that answers init and then nothing.
    const silent = join(tmp.dir, 'silent.mjs');
    writeFileSync(silent, `#!${process.execPath}
process.stdin.once('data', () => process.stdout.write('{"id":1,"hasUnread":false,"bytesWritten":0,"truncated":false}\\n'));
process.stdin.resume();
`);
    chmodSync(silent, 0o755);
    const started = spawnSync(process.execPath, [BIN, '--rooted', silent, join(tmp.dir, 'root')], { input: '', timeout: 20_000 });
    assert.equal(started.status, 0, 'the server starts over it and ends at the end of its input');
    const server = await connect([join(tmp.dir, 'root')], ['--rooted', silent, '--timeout', '1000']);
    try {
      for (let i = 0; i < 2; i++) {
        const { text, isError } = await server.call('read_text_file', { path: 'f.txt' });
        assert.equal(isError, true);
        assert.match(text, /The rooted service (did not answer in time|ended)/);
      }
      assert.equal((await server.call('list_allowed_directories')).isError, false);
    } finally {
      await server.close();
    }
  });

  test('refuses a root replaced since the server started when it starts the service again', async () => {
    const root = join(tmp.dir, 'replaced');
    mkdirSync(root);
    const server = await connect([root]);
    try {
      renameSync(root, join(tmp.dir, 'old'));
      mkdirSync(root);
      writeFileSync(join(root, 'new.txt'), 'new\n');
      for (const pid of children(server.transport.pid)) process.kill(pid, 'SIGKILL');
      let answer;
      for (let i = 0; i < 3; i++) answer = await server.call('read_text_file', { path: 'new.txt' });
      assert.equal(answer.isError, true);
      assert.match(answer.text, /^The allowed directory was replaced since the server started/);
    } finally {
      await server.close();
    }
  });
});

describe('the server itself', () => {
  let tmp;
  before(() => {
    tmp = scratch();
    mkdirSync(join(tmp.dir, 'root'));
  });
  after(() => tmp?.remove());

  test('answers the protocol after lines that are not messages of it', async () => {
    const child = spawn(process.execPath, [BIN, '--rooted', PROGRAM, join(tmp.dir, 'root')], { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (c) => { out += c; });
    const exited = new Promise((resolve) => child.on('close', resolve));
    const message = (m) => child.stdin.write(JSON.stringify(m) + '\n');
    child.stdin.write('this is not json\n{"jsonrpc":"2.0","id":\n[1,2]\n');
    message({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } });
    message({ jsonrpc: '2.0', method: 'notifications/initialized' });
    message({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'list_allowed_directories', arguments: {} } });
    message({ jsonrpc: '2.0', id: 3, method: 'no/such/method' });
    message({ jsonrpc: '2.0', id: 4, method: 'tools/call', params: { name: 'list_directory', arguments: { path: '.' } } });
    child.stdin.end();
    assert.equal(await exited, 0);
    const answers = new Map(out.trim().split('\n').map((l) => JSON.parse(l)).filter((m) => m.id !== undefined).map((m) => [m.id, m]));
    assert.ok(answers.get(1).result.serverInfo);
    assert.match(answers.get(2).result.content[0].text, /^Allowed directories:/);
    assert.equal(answers.get(3).error.code, -32601);
    assert.equal(answers.get(4).result.isError, undefined);
  });

  test('will not start without a directory, on a missing one, or without its program', () => {
    const run = (...args) => spawnSync(process.execPath, [BIN, ...args], { input: '', encoding: 'utf8', timeout: 20_000 });
    const cases = [
      [[], 2, /name at least one allowed directory/],
      [['--rooted', PROGRAM, join(tmp.dir, 'nowhere')], 2, /not a directory/],
      [['--rooted', join(tmp.dir, 'no-rooted'), join(tmp.dir, 'root')], 1, /rooted program was not found/],
      [['--frobnicate', join(tmp.dir, 'root')], 2, /unknown option/],
    ];
    for (const [args, status, pattern] of cases) {
      const { status: got, stderr } = run(...args);
      assert.equal(got, status, args.join(' '));
      assert.match(stderr, pattern, args.join(' '));
    }
  });
});
