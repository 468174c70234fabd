// Every way a session can go wrong becomes a typed error, never a hang.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, renameSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { PROGRAM, outsideDigest, rooted, withFixture } from './support.js';

const ANSWER = (id, extra = '') => `{"id":${id},${extra}"hasUnread":false,"bytesWritten":0,"truncated":false}\n`;

/** A stand-in that reads init, writes text, and then does what then says. */
const answering = (text, then = 'setTimeout(() => {}, 30000);') => `
process.stdin.once('data', () => { process.stdout.write(${JSON.stringify(text)}, () => { ${then} }); });
`;

// Stand-ins for the program, each answering init (or not) in its own wrong way.
const FAKES = [
  ['not JSON', rooted.ProtocolError, answering('not json\n')],
  ['another id', rooted.ProtocolError, answering(ANSWER(7))],
  ['an id JSON.parse would round', rooted.ProtocolError, answering(ANSWER('9007199254740993'))],
  ['unknown code', rooted.ProtocolError, answering(ANSWER(1, '"error":"OOPS",'))],
  ['not a response', rooted.ProtocolError, answering('{"id":1,"bytes":"***"}\n')],
  ['cut line', rooted.ProtocolError, answering('{"id":1', 'process.exit(0);')],
  ['unasked line', rooted.ProtocolError, answering(ANSWER(1) + ANSWER(1))],
  ['exits 3', rooted.ServiceEnded, 'process.exit(3);'],
  ['silent', rooted.ServiceTimeout, 'process.stdin.resume(); setTimeout(() => {}, 30000);'],
];

test('a program that does not exist', withFixture(async (f) => {
  const notExecutable = f.file('not-executable', '#!/bin/sh\n');
  for (const program of [join(f.base, 'no-such-rooted'), 'no-such-rooted-on-path', notExecutable]) {
    await assert.rejects(rooted.Service.start([f.top], { program }), rooted.ProgramNotFound);
  }
}));

test('a program that misbehaves', withFixture(async (f) => {
  for (const [name, error, body] of FAKES) {
    const started = rooted.Service.start([f.top], { program: f.fake(body), timeout: 2000 });
    // A fault that init did not meet meets the next request.
    const outcome = await started.then((s) => s.inspect().finally(() => s.close())).then(() => null, (e) => e);
    assert.ok(outcome instanceof error, `${name}: ${outcome}`);
    if (name === 'exits 3') {
      assert.equal(outcome.exitCode, 3);
      assert.equal(outcome.lastRequestId, 1n);
      assert.equal(outcome.byClient, false);
    }
  }
}));

test('an init that fails names the root', withFixture(async (f) => {
  const { dev } = rooted.rootOf(f.top);
  for (const [roots, index] of [[[{ path: f.top, dev, ino: '1' }], 0], [[f.top, { path: join(f.base, 'missing'), dev, ino: '1' }], 1]]) {
    const e = await rooted.Service.start(roots, { program: PROGRAM, onResponse: f.check }).then(() => null, (x) => x);
    assert.ok(e instanceof rooted.RootChanged, String(e));
    assert.equal(e.root, index);
    assert.ok(e.message.includes(`root ${index} ${JSON.stringify(roots[index].path ?? roots[index])}`), e.message);
  }
  // A Windows program given a host path is told how roots are named for it.
  const [node, script] = f.fake(answering(ANSWER(1, '"error":"ROOTED_FILESYSTEM_ROOT_CHANGED",')));
  renameSync(script, `${script}.exe`);
  const e = await rooted.Service.start([f.top], { program: [node, `${script}.exe`] }).then(() => null, (x) => x);
  assert.ok(e instanceof rooted.RootChanged && /Windows paths/.test(e.message), String(e));
}));

test('what the client can tell is wrong is refused before sending, with its reason and code', withFixture(async (f) => {
  const s = await f.service();
  const answered = f.responses;
  for (const [call, Class, code, over] of [
    [() => s.read('a.txt', 300_000), rooted.ReadTooLarge, 'READ_TOO_LARGE', 100_000],
    [() => s.write('a.txt', 'a'.repeat(3_000_000)), rooted.WriteTooLarge, 'WRITE_TOO_LARGE', 1_000_000],
    [() => s.write('a.txt', Buffer.from('é'.repeat(1_000_001))), rooted.WriteTooLarge, 'WRITE_TOO_LARGE', 2],
    [() => s.list('ab/'.repeat(1666) + 'ab'), rooted.PathTooLong, 'PATH_TOO_LONG', 904],
    [() => s.project('é'.repeat(2049)), rooted.PathTooLong, 'PATH_TOO_LONG', 2],
    [() => rooted.Service.start(Array(129).fill(f.top), { program: PROGRAM }), rooted.TooManyRoots, 'TOO_MANY_ROOTS', 1],
    [() => rooted.launch('true', Array(101).fill('x'), { root: f.top, rooted: PROGRAM }), rooted.TooManyArguments, 'TOO_MANY_ARGUMENTS', 1]]) {
    const e = await call().then(() => null, (x) => x);
    assert.ok(e instanceof Class && e instanceof rooted.LimitExceeded, `${code}: ${e}`);
    assert.deepEqual([e.code, e.over], [code, over]);
    assert.ok(e.message.includes(`${over} over the limit of ${e.limit}`), e.message);
  }
  for (const path of ['/etc', '\\\\server\\share', 'C:x', 'a\0b', 5]) {
    const e = await s.read(path).then(() => null, (x) => x);
    assert.ok(e instanceof rooted.InvalidPath, `${path}: ${e}`);
    assert.equal(e.code, 'INVALID_PATH');
  }
  await assert.rejects(s.read('a.txt', 0), rooted.InvalidArgument);
  assert.equal(f.responses, answered, 'a request was sent');
  await assert.rejects(s.list('a/'.repeat(2047) + 'ab'), rooted.NotFound, 'a path of 4096 bytes is sent');
  const codes = Object.values(rooted).filter((v) => typeof v === 'function' && v.prototype instanceof Error && v !== rooted.ResultError)
    .map((Class) => (Class.prototype instanceof rooted.ResultError ? new Class('X', 1n, 'list', '.', {}).code : Class.code));
  assert.ok(codes.every((c) => typeof c === 'string' && c !== ''), codes.join());
  const own = codes.filter((c) => c !== 'X');
  assert.equal(new Set(own).size, own.length, own.join());
}));

test('a line the service cannot decode ends it with its cause; requests behind it fail alike', withFixture(async (f) => {
  f.file('work/a.txt', 'a');
  const s = await f.service();
  const before = Array.from({ length: 50 }, () => s.read('a.txt'));
  const bad = s.request('list', { root: 0, path: 5 }); // a number where the path's string belongs
  const after = Array.from({ length: 50 }, () => s.read('a.txt'));
  for (const r of await Promise.all(before)) assert.equal(r.data.toString(), 'a');
  for (const p of [bad, ...after]) {
    const e = await p.then(() => null, (x) => x);
    assert.ok(e instanceof rooted.ServiceEnded && !(e instanceof rooted.ProtocolError), String(e));
    assert.equal(e.firstUnansweredId, 52n);
    assert.equal(e.lastRequestId, 52n, 'the former name still answers');
    assert.equal(e.exitCode, 0);
    assert.equal(e.byClient, false);
    assert.match(e.message, /after request id 52 without answering/);
  }
  const later = await s.list().then(() => null, (x) => x);
  assert.ok(later instanceof rooted.ServiceEnded && !later.byClient);
}));

test('close is told apart from an end, and a service killed from outside', withFixture(async (f) => {
  const s = await f.service();
  await s.close();
  const closed = await s.list().then(() => null, (e) => e);
  assert.ok(closed instanceof rooted.ServiceEnded);
  assert.equal(closed.byClient, true);
  const k = await f.service();
  await k.inspect();
  k.process.kill('SIGKILL');
  const killed = await k.inspect().then(() => null, (e) => e);
  assert.ok(killed instanceof rooted.ServiceEnded);
  assert.equal(killed.byClient, false);
  assert.equal(killed.signal, 'SIGKILL');
  assert.match(killed.message, /by SIGKILL/);
  assert.doesNotMatch(killed.message, /could not decode/);
}));

test('ending a service is always possible', withFixture(async (f) => {
  // close() kills a program that outlives its timeout: this one answers init and ignores the end of its input.
  const stubborn = await rooted.Service.start([f.top], { program: f.fake(answering(ANSWER(1), 'setInterval(() => {}, 1000);')) });
  await stubborn.close({ timeout: 200 });
  assert.equal(stubborn.process.signalCode, 'SIGKILL');
  // A forgotten close() does not keep Node alive once no call waits.
  const script = f.file('forgot.mjs', `import * as rooted from ${JSON.stringify(new URL('../index.js', import.meta.url).href)};
const s = await rooted.Service.start([${JSON.stringify(f.top)}], { program: ${JSON.stringify(PROGRAM)} });
await s.inspect();
console.log('done');`);
  const run = spawnSync(process.execPath, [script], { encoding: 'utf8', timeout: 60_000 });
  assert.deepEqual([run.status, run.stdout], [0, 'done\n'], run.stderr);
}));

test('an aborted call rejects with AbortError and its late answer is dropped', withFixture(async (f) => {
  f.file('work/a.txt', 'a');
  f.file('work/d/e/f.txt', 'f');
  const s = await f.service();
  const answered = f.responses;
  const early = await s.read('a.txt', 1, { signal: AbortSignal.abort() }).then(() => null, (e) => e);
  assert.equal(early?.name, 'AbortError');
  assert.equal(f.responses, answered);
  const controller = new AbortController();
  const calls = [s.read('a.txt', 1, { signal: controller.signal }), s.list('.', { signal: controller.signal }),
    s.walk('.', { signal: controller.signal }), s.mkdir('x/y', { parents: true, signal: controller.signal })];
  controller.abort();
  for (const call of calls) assert.equal((await call.then(() => null, (e) => e))?.name, 'AbortError');
  assert.equal((await s.read('a.txt')).data.toString(), 'a', 'the service goes on');
}));

test('a line too long is refused before it is sent, counted as the service counts it', withFixture(async (f) => {
  const s = await f.service();
  // Each control character is escaped in six bytes: 2,000,000 of them take 12 MB.
  await assert.rejects(s.write('control.txt', '\x01'.repeat(2_000_000)), rooted.LineTooLong);
  assert.equal(existsSync(join(f.top, 'control.txt')), false);
  // Written as themselves, 666,666 three-byte characters fit; escaped as \u20ac they would not.
  assert.equal(await s.write('euro.txt', '€'.repeat(666_666)), 1_999_998);
  // A line of exactly the limit is served; one byte more is refused here.
  const nextId = 4; // init, two writes before this one: the control one was never sent
  const probe = rooted.encodeRequest(nextId, 'write', { root: 0, path: 'edge.txt', contents: '' });
  const room = rooted.LINE_LIMIT - Buffer.byteLength(probe);
  const contents = '\x01'.repeat(Math.floor(room / 6)) + 'a'.repeat(room % 6);
  const size = Math.floor(room / 6) + (room % 6);
  assert.equal(await s.write('edge.txt', contents), size);
  assert.equal(statSync(join(f.top, 'edge.txt')).size, size);
  const tooLong = await s.write('edge.txt', contents + 'a').then(() => null, (e) => e);
  assert.ok(tooLong instanceof rooted.LineTooLong);
  assert.equal(tooLong.size, rooted.LINE_LIMIT + 1);
  // Bytes are counted, not characters: 1.4 million "€" take 4.2 MB, over the write limit.
  const over = rooted.LINE_LIMIT + 1 - Buffer.byteLength(probe);
  const tooLarge = await s.write('edge.txt', '€'.repeat(Math.floor(over / 3)) + 'a'.repeat(over % 3)).then(() => null, (e) => e);
  assert.ok(tooLarge instanceof rooted.WriteTooLarge, String(tooLarge));
  assert.equal(tooLarge.size, over);
  assert.equal(await s.inspect(), outsideDigest(f.top), 'the service goes on');
}));

test('ids beyond 2^53 are written and read exactly', () => {
  const id = 2n ** 63n - 1n;
  assert.match(rooted.encodeRequest(id, 'list', { root: 0, path: '.' }), /^\{"id":9223372036854775807,"operation":"list",/);
  assert.equal(rooted.parseResponse(ANSWER('9223372036854775807')).id, id);
  assert.equal(rooted.parseResponse(ANSWER('-9007199254740993')).id, -9007199254740993n);
});
