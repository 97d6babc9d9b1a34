// The leak scenario: drives every road of the bridge that allocates — conversions both ways and their
// refusals, exceptions, promises settled in every way and from other threads, a worker whose module is
// destroyed with it, a promise that outlives its environment, and workers that end with work in
// flight — then lets node end normally, so the environment's finaliser destroys the module. Run under
// valgrind by run-valgrind.mjs.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { Worker } from 'node:worker_threads';

import { endWorker } from '../worker-ending.mjs';

const require = createRequire(import.meta.url);
const m = require(process.env.PICTAVO_AUTOLINK_ADDON);
const tolerate = (call) => { try { call(); } catch { /* expected */ } };

// Conversions, including refusals that unwind through half-built native values.
const nested = { list: [1.5, 'two', null, [true, { deep: 'x'.repeat(100) }]], 'k\0ey': { a: [{}] } };
for (let i = 0; i < 20; ++i) {
  assert.deepEqual(m.echoValue(nested), nested);
  m.echoObjects([{ uri: 'u', priority: 'high' }, { uri: 'v' }]);
  m.describe([1, { a: [2, { b: 3n }] }]);
  const cycle = { a: [{ b: 'keep' }] };
  cycle.a.push(cycle);
  m.describe(cycle);
  let deep = 'leaf';
  for (let d = 0; d < 70; ++d) deep = { d, next: [deep, 'x'.repeat(40)] };
  m.describe(deep);
  m.echoObjects([{ ok: 'yes' }, 'not an object']);
  m.nativeSample('all');
  m.echoString(undefined);
  m.join('a', 'b', 1);
  m.describePair('first', { get x() { m.describePair('inner', 'inner'); return 1; } });
  tolerate(() => m.describe({ get broken() { throw new Error('getter'); } }));
}

// Exceptions from member functions and executors.
tolerate(() => m.throwStd('boom'));
tolerate(() => m.throwOther());
tolerate(() => m.throwWithPendingException());
tolerate(() => m.executorThrows('executor'));
tolerate(() => m.executorThrowsOther());
tolerate(() => m.pendingExceptionThenPromise());
m.typeCheckHook()('JSObject', {});

// Promises.
assert.deepEqual(await m.resolveNow({ a: ['b'] }), { a: ['b'] });
await assert.rejects(m.rejectNow('no'));
await assert.rejects(m.neverSettle());
await assert.rejects(m.emptyExecutor());
assert.equal(await m.settleTwice('resolve'), 'first');
assert.equal(await m.settleTwice('reject'), 'first');
assert.equal(await m.settleBeforeConversion(), 'from executor');
assert.deepEqual(await Promise.all([m.resolveLater('later', 5), m.resolveLater([1, { x: 2 }], 0)]), ['later', [1, { x: 2 }]]);
const burst = [];
for (let id = 0; id < 1000; ++id) burst.push(m.deferToPool(id));
m.releasePool(8);
assert.equal((await Promise.all(burst)).length, 1000);
m.joinWorkers();

// A worker whose module dies with it, one of whose promises is still held by a native thread.
await new Promise((resolve, reject) => {
  const worker = new Worker(`
    const { parentPort } = require('node:worker_threads');
    const m = require(process.env.PICTAVO_AUTOLINK_ADDON);
    m.echoValue({ in: ['worker'] });
    m.outliveUntilReleased();
    parentPort.postMessage('holding');`, { eval: true, execArgv: [] });
  worker.on('message', () => worker.terminate());
  worker.on('error', reject);
  worker.on('exit', resolve);
});
// The native thread settles and drops its promise now, after the worker's environment has ended.
m.releaseOutlivers();

// Workers that end with work in flight: what their settlements and calls held is freed, and each
// promise still pending at the end leaves only the deferred node keeps.
// Few workers, each ending many ways at once: a worker costs seconds under valgrind. None spins while
// it waits to be ended, which valgrind makes take minutes.
const endings = [
  [`for (let i = 0; i < 5; ++i) m.resolveNow(true);
    for (let i = 0; i < 5; ++i) m.rejectNow(\`no \${i}\`);
    for (let i = 0; i < 5; ++i) m.resolveNow({ a: [i, { b: 'x' }] });
    for (let i = 0; i < 5; ++i) m.neverSettle();
    for (let i = 0; i < 2; ++i) m.settleUnconvertible('resolve', 70);
    for (let i = 0; i < 5; ++i) m.deferToPool(i); m.releasePool(2); m.joinWorkers();
    process.exit(0);`, 27],
  [`for (let i = 0; i < 5; ++i) m.deferToPool(i); m.releasePool(2); m.joinWorkers();
    m.echoValue({ x: [1], get a() { m.waitAtGate(); for (;;); } });`, 5],
  ['m.promiseAfterGate();', 0],
  ['m.objectAfterGate();', 0],
];
let pendingAtEnd = 1;
for (const [body, pending] of endings) {
  await endWorker(m, body);
  pendingAtEnd += pending;
}
assert.equal(m.echoString('main still answers'), 'main still answers');
console.log(`promises pending at an environment's end: ${pendingAtEnd}`);
console.log('scenario complete');
