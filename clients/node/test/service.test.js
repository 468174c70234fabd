// The service against the real program: every operation, its results and its codes.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { closeSync, openSync, readFileSync, renameSync, mkdirSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { outsideDigest, rooted, waitForNextBirthTick, withFixture } from './support.js';

const names = (listing) => listing.entries.map((e) => [e.name, e.type]).sort();
const digestOf = outsideDigest;

test('list reports names, types and more than a thousand entries', withFixture(async (f) => {
  f.file('work/notes.txt', 'hello\n');
  f.dir('work/img');
  symlinkSync('notes.txt', join(f.top, 'latest'));
  for (const [count] of [[1000], [1001]]) {
    const d = f.dir(`work/many/d${count}`);
    for (let i = 0; i < count; i++) closeSync(openSync(join(d, String(i)), 'w'));
  }
  const s = await f.service();
  assert.deepEqual(names(await s.list()), [['img', 'directory'], ['latest', 'other'], ['many', 'directory'], ['notes.txt', 'file']]);
  assert.deepEqual(await s.list('img'), { entries: [], truncated: false, unspellable: [] });
  const whole = await s.list('many/d1000');
  assert.equal(whole.entries.length, 1000);
  assert.equal(whole.truncated, false);
  const cut = await s.list('many/d1001');
  assert.equal(cut.entries.length, 1000);
  assert.equal(cut.truncated, true);
}));

test('read returns bytes and whether more follow; readText never returns a cut character', withFixture(async (f) => {
  f.file('work/nine.txt', '123456789');
  f.file('work/eight.txt', '12345678');
  f.file('work/empty.txt');
  f.file('work/euro.txt', '€€€€€');
  f.file('work/cut.txt', 'a'.repeat(11) + '€');
  f.file('work/latin1.txt', Buffer.from([0xe9, 0x74]));
  const s = await f.service();
  assert.deepEqual(await s.read('nine.txt', 1), { data: Buffer.from('12345678'), hasUnread: true });
  assert.deepEqual(await s.read('eight.txt', 1), { data: Buffer.from('12345678'), hasUnread: false });
  assert.deepEqual(await s.read('empty.txt'), { data: Buffer.alloc(0), hasUnread: false });
  // A budget of n characters reads 4n + 4 bytes: more than n characters may arrive, and the last
  // may be cut in the middle. Neither reaches the text; both count as unread.
  for (const [path, budget, text, hasUnread] of [
    ['euro.txt', 2, '€€', true], ['euro.txt', 5, '€€€€€', false], ['cut.txt', 2, 'aa', true],
    ['cut.txt', 100, 'a'.repeat(11) + '€', false], ['cut.txt', 3, 'aaa', true]]) {
    assert.deepEqual(await s.readText(path, budget), { text, hasUnread }, `${path} with ${budget}`);
  }
  await assert.rejects(s.readText('latin1.txt'), TypeError);
  assert.deepEqual(await s.readText('latin1.txt', 10, { encoding: 'latin1' }), { text: 'ét', hasUnread: false });
  await assert.rejects(s.read('img'), rooted.NotFound);
}));

test('write creates, overwrites, refuses to replace, and refuses what is not text before sending', withFixture(async (f) => {
  const s = await f.service();
  assert.equal(await s.write('new.txt', 'héllo\n'), 7);
  await assert.rejects(s.write('new.txt', 'again'), rooted.Exists);
  assert.equal(await s.write('new.txt', Buffer.from('abc'), { overwrite: true }), 3);
  assert.equal(readFileSync(join(f.top, 'new.txt'), 'utf8'), 'abc');
  assert.equal(await s.write('empty.txt', ''), 0);
  await assert.rejects(s.write('missing/x.txt', 'x'), rooted.NotFound);
  for (const contents of [Buffer.from([0xff, 0xfe]), 'lone \ud800 surrogate']) {
    await assert.rejects(s.write('bad.txt', contents), (e) => e instanceof TypeError && e.code === 'NOT_TEXT');
  }
  assert.equal(await s.write('emoji.txt', '\u{1F600}'), 4, 'a surrogate pair is one character');
  assert.throws(() => statSync(join(f.top, 'bad.txt')));
}));

test('inspect reports the digest of the documented definition', withFixture(async (f) => {
  const app = f.dir('work/app');
  f.file('work/f.txt');
  const s = await f.service();
  const st = statSync(app, { bigint: true });
  const generation = spawnSync('lsattr', ['-dv', app], { encoding: 'utf8' });
  const incarnation = generation.status === 0 ? generation.stdout.trim().split(/\s+/)[0]
    : `${st.birthtimeNs / 1_000_000_000n}.${String(st.birthtimeNs % 1_000_000_000n).padStart(9, '0')}`;
  const want = createHash('sha256').update(`${st.dev}:${st.ino}:${incarnation}`).digest('hex');
  assert.equal(await s.inspect('app'), want);
  assert.equal(rooted.digest(st.dev, st.ino, incarnation), want);
  assert.equal(rooted.digest(st.dev, st.ino), createHash('sha256').update(`${st.dev}:${st.ino}`).digest('hex'));
  await assert.rejects(s.inspect('f.txt'), rooted.Refused);
}));

test('a directory made again under its name has another digest', withFixture(async (f) => {
  // Linux mostly gives the deleted directory's inode number to the next one made.
  const app = f.dir('work/app');
  const s = await f.service();
  const project = await s.project('app');
  for (let attempt = 0; attempt < 10; attempt++) {
    const old = await s.inspect('app');
    waitForNextBirthTick(app);
    rmSync(app, { recursive: true });
    mkdirSync(app);
    assert.notEqual(await s.inspect('app'), old, `attempt ${attempt}`);
  }
  await assert.rejects(project.list(), rooted.ProjectChanged);
  assert.equal(await s.mkdir('one'), digestOf(join(f.top, 'one')), 'the root digest the client asked for');
}));

test('mkdir: single, nested, with parents and existing', withFixture(async (f) => {
  f.file('work/plain.txt');
  const s = await f.service();
  assert.equal(await s.mkdir('one'), digestOf(join(f.top, 'one')));
  await assert.rejects(s.mkdir('one'), rooted.Exists);
  assert.equal(await s.mkdir('one', { existOk: true }), digestOf(join(f.top, 'one')));
  await assert.rejects(s.mkdir('a/b/c'), rooted.NotFound);
  await s.mkdir('one/two');
  assert.equal(await s.mkdir('a/b/c', { parents: true }), digestOf(join(f.top, 'a', 'b', 'c')));
  await s.mkdir('a/b/c/d', { parents: true });
  await assert.rejects(s.mkdir('a/b', { parents: true }), rooted.Exists);
  // A file where a directory may already exist: the mkdir's answer is the failure, not the inspect's.
  for (const [path, options] of [['plain.txt', { existOk: true }], ['plain.txt/x', { parents: true }]]) {
    const e = await s.mkdir(path, options).then(() => null, (x) => x);
    assert.ok(e instanceof rooted.Exists, String(e));
    assert.deepEqual([e.operation, e.path], ['mkdir', 'plain.txt']);
    assert.match(e.message, /not a directory/);
  }
  await assert.rejects(s.mkdir('a/../b', { parents: true }), (e) => e instanceof TypeError && e.code === 'INVALID_PATH');
  await assert.rejects(s.walk('.', { maxDepth: 0 }), (e) => e instanceof RangeError && e.code === 'INVALID_ARGUMENT');
  await assert.rejects(s.list('.', { root: '0' }), (e) => e instanceof TypeError && e.code === 'INVALID_ARGUMENT');
}));

test('walk lists everything and says where it stopped', withFixture(async (f) => {
  f.file('work/a/b/c/deep.txt');
  f.file('work/a/top.txt');
  symlinkSync('a', join(f.top, 'link'));
  const wide = f.dir('work/wide');
  for (let i = 0; i < 1001; i++) closeSync(openSync(join(wide, String(i)), 'w'));
  const s = await f.service();
  const walk = await s.walk('a');
  assert.deepEqual(walk.entries.map((e) => [e.path, e.type]).sort(),
    [['b', 'directory'], ['b/c', 'directory'], ['b/c/deep.txt', 'file'], ['top.txt', 'file']]);
  assert.equal(walk.complete, true);
  const shallow = await s.walk('a', { maxDepth: 1 });
  assert.deepEqual(shallow.entries.map((e) => e.path).sort(), ['b', 'top.txt']);
  assert.deepEqual(shallow.unvisited, ['b']);
  assert.equal(shallow.complete, false);
  const everything = await s.walk();
  assert.deepEqual(everything.truncated, ['wide']);
  assert.ok(everything.entries.some((e) => e.path === 'link' && e.type === 'other'));
  assert.ok(!everything.entries.some((e) => e.path === 'link/top.txt'), 'links are not followed');
  const missing = await s.walk('missing');
  assert.equal(missing.errors.length, 1);
  assert.ok(missing.errors[0].error instanceof rooted.NotFound);
}));

test('walk iterates as its listings arrive and reports progress', withFixture(async (f) => {
  f.file('work/a/b/c/deep.txt');
  f.file('work/a/top.txt');
  const s = await f.service();
  const seen = [];
  const walking = s.iterWalk('.', { onProgress: (p) => seen.push(p) });
  const entries = walking[Symbol.asyncIterator]();
  assert.deepEqual((await entries.next()).value, { path: 'a', type: 'directory' });
  assert.deepEqual(seen, [{ listed: 1, queued: 1, entries: 1 }], 'one listing, not the walk');
  const rest = [];
  for (let e = await entries.next(); !e.done; e = await entries.next()) rest.push(e.value.path);
  assert.deepEqual(rest, ['a/b', 'a/top.txt', 'a/b/c', 'a/b/c/deep.txt']);
  assert.deepEqual(seen.at(-1), { listed: 4, queued: 0, entries: 5 });
  assert.equal(walking.complete, true);
  const missing = s.iterWalk('missing');
  for await (const e of missing) assert.fail(`an entry of nothing: ${e.path}`);
  assert.ok(missing.errors[0].error instanceof rooted.NotFound);
  assert.equal(missing.complete, false);
}));

test('paths the service refuses, roots and raw requests', withFixture(async (f) => {
  const other = f.dir('other');
  f.file('other/there.txt', 'x');
  const s = await f.service([f.top, other]);
  for (const path of ['..', 'a/../..', 'CON']) {
    await assert.rejects(s.list(path), rooted.Refused, path);
  }
  await assert.rejects(s.list('.', { root: 2 }), rooted.Refused);
  assert.deepEqual(names(await s.list('.', { root: 1 })), [['there.txt', 'file']]);
  const raw = await s.request('inspect', { root: 1, path: '.' });
  assert.equal(typeof raw.id, 'bigint');
  assert.equal(raw.identity, digestOf(other));
}));

test('projects carry their digest and notice a replaced directory', withFixture(async (f) => {
  f.file('work/app/src/main.c', 'int main;');
  const s = await f.service();
  const app = await s.project('app');
  assert.equal(app.identity, digestOf(join(f.top, 'app')));
  assert.deepEqual(names(await app.list()), [['src', 'directory']]);
  assert.equal((await app.readText('src/main.c')).text, 'int main;');
  assert.equal(await app.write('out.txt', 'x'), 1);
  assert.equal(await app.mkdir('build/obj', { parents: true }), digestOf(join(f.top, 'app', 'build', 'obj')));
  assert.deepEqual((await app.walk()).entries.map((e) => e.path).sort(), ['build', 'build/obj', 'out.txt', 'src', 'src/main.c']);
  await assert.rejects(app.list('..'), rooted.Refused);
  // Moved away rather than removed, so the new directory cannot get the old one's inode.
  renameSync(join(f.top, 'app'), join(f.top, 'old'));
  mkdirSync(join(f.top, 'app'));
  for (const call of [() => app.list(), () => app.inspect(), () => app.mkdir('x'), () => app.write('x', '')]) {
    await assert.rejects(call(), rooted.ProjectChanged);
  }
  renameSync(f.top, `${f.top}.old`);
  mkdirSync(f.top);
  await assert.rejects(s.inspect(), rooted.ProjectChanged);
  await assert.rejects(s.mkdir('x'), rooted.ProjectChanged);
}));

test('more than a thousand requests in flight each get their own answer', withFixture(async (f) => {
  const count = 1200;
  for (let i = 0; i < count; i++) if (i % 7) f.file(`work/files/${i}.txt`, `file ${i}`);
  const s = await f.service();
  const outcomes = await Promise.all(Array.from({ length: count }, (_, i) =>
    s.read(`files/${i}.txt`).then((d) => d.data.toString(), (e) => e)));
  outcomes.forEach((outcome, i) => {
    if (i % 7) assert.equal(outcome, `file ${i}`);
    else {
      assert.ok(outcome instanceof rooted.NotFound);
      assert.equal(outcome.path, `files/${i}.txt`);
    }
  });
  assert.ok(f.responses >= count);
}));
