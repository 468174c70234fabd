// Launch mode through the client: status, output, refusals, and a timeout that ends the program.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { PROGRAM, outsideDigest, rooted, withFixture } from './support.js';

const launch = (f, program, args = [], options = {}) => rooted.launch(program, args, { root: f.top, rooted: PROGRAM, ...options });

function alive(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(')').pop().trim().split(' ')[0] !== 'Z';
  } catch {
    return false;
  }
}

test('status and output pass through', withFixture(async (f) => {
  f.dir('work/app');
  const done = await launch(f, '/bin/sh', ['-c', 'pwd; echo oops >&2; read line || echo "no input"; exit 3'], { path: 'app' });
  assert.deepEqual(done, { status: 3, signal: null, stdout: Buffer.from(`${f.top}/app\nno input\n`), stderr: Buffer.from('oops\n'), refusal: null });
  assert.equal((await launch(f, 'true', [], { path: 'app', projectIdentity: outsideDigest(join(f.top, 'app')) })).status, 0);
}));

test('refusals, and a program that exits 126 itself', withFixture(async (f) => {
  f.dir('work/app');
  for (const [name, program, options, refusal] of [
    ['not found', 'no-such-program-anywhere', {}, 'ROOTED_PROGRAM_UNAVAILABLE'],
    ['outside the root', 'true', { path: '..' }, 'ROOTED_CWD_REFUSED'],
    ['wrong identity', 'true', { path: 'app', projectIdentity: '0'.repeat(64) }, 'ROOTED_CWD_REFUSED'],
    ['root replaced', 'true', { root: { path: f.top, dev: '1', ino: '1' } }, 'ROOTED_CWD_REFUSED']]) {
    const done = await launch(f, program, [], options);
    assert.deepEqual([done.status, done.refusal], [126, refusal], name);
  }
  const own = await launch(f, '/bin/sh', ['-c', 'echo mine >&2; exit 126']);
  assert.deepEqual([own.status, own.refusal, own.stderr.toString()], [126, null, 'mine\n']);
  await assert.rejects(rooted.launch('true', [], { root: f.top, rooted: join(f.base, 'no-rooted') }), rooted.ProgramNotFound);
  await assert.rejects(launch(f, 'true', ['\x01'.repeat(700_000)]), rooted.LineTooLong);
}));

test('a timeout ends a program that ignores its input', withFixture(async (f) => {
  const outcome = await launch(f, '/bin/sh', ['-c', 'echo $$ > pid; echo started; exec sleep 100'], { timeout: 1000, grace: 2000 })
    .then(() => null, (e) => e);
  assert.ok(outcome instanceof rooted.LaunchTimeout, String(outcome));
  assert.equal(outcome.stdout.toString(), 'started\n');
  const pid = Number(readFileSync(join(f.top, 'pid'), 'utf8'));
  for (let i = 0; i < 100 && alive(pid); i++) await sleep(50);
  assert.equal(alive(pid), false, 'the program outlived the timeout');
}));

test('output passed through or streamed, and a launch ended by its signal', withFixture(async (f) => {
  const chunks = [];
  const streamed = await launch(f, '/bin/sh', ['-c', 'echo one; echo two >&2'], { onStdout: (c) => chunks.push(c) });
  assert.deepEqual([Buffer.concat(chunks).toString(), streamed.stdout, streamed.stderr.toString()], ['one\n', null, 'two\n']);
  const errs = [];
  const refused = await launch(f, 'true', [], { path: '..', onStderr: (c) => errs.push(c) });
  assert.deepEqual([refused.status, refused.refusal, refused.stderr], [126, 'ROOTED_CWD_REFUSED', null], 'told from a streamed standard error');
  const script = f.file('inherit.mjs', `import * as rooted from ${JSON.stringify(new URL('../index.js', import.meta.url).href)};
const r = await rooted.launch('/bin/sh', ['-c', 'echo through; echo err >&2'], { root: ${JSON.stringify(f.top)}, rooted: ${JSON.stringify(PROGRAM)}, output: 'inherit' });
console.log(r.stdout, r.stderr);`);
  const run = spawnSync(process.execPath, [script], { encoding: 'utf8', timeout: 60_000 });
  assert.deepEqual([run.stdout, run.stderr], ['through\nnull null\n', 'err\n']);
  const controller = new AbortController();
  const running = launch(f, '/bin/sh', ['-c', 'echo $$ > pid; echo started; exec sleep 100'], { signal: controller.signal, onStdout: () => controller.abort() });
  const outcome = await running.then(() => null, (e) => e);
  assert.equal(outcome?.name, 'AbortError');
  const pid = Number(readFileSync(join(f.top, 'pid'), 'utf8'));
  for (let i = 0; i < 100 && alive(pid); i++) await sleep(50);
  assert.equal(alive(pid), false, 'the program outlived the abort');
}));
