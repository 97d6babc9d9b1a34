// Promises that outlive their JavaScript environment.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, it } from 'node:test';

import { DEBUG, ERROR, LOAD_IN_CHILD, napiMessage, runChild, tempFile } from './harness.mjs';

// node frees a promise's deferred only when the promise is concluded, which it refuses once an
// environment has stopped running JavaScript: each promise still pending when its environment ends
// leaves node's 8 bytes behind, allocated in napi_create_promise. Under leak checking (the
// AddressSanitizer build), the children here have exactly those suppressed and counted.
const lsanOptions = process.env.LSAN_OPTIONS;
const keepingDeferreds = (() => {
  if (lsanOptions === undefined) return {};
  const inherited = /(?:^|:)suppressions=([^:]+)/.exec(lsanOptions)?.[1];
  const file = tempFile('lsan-pending-deferreds.supp');
  fs.writeFileSync(file, `${inherited ? fs.readFileSync(inherited, 'utf8') : ''}
# The deferred of a promise still pending when its environment ended, which node keeps.
leak:napi_create_promise
`);
  const options = lsanOptions.split(':').filter((o) => o !== '' && !/^(suppressions|print_suppressions)=/.test(o));
  return { LSAN_OPTIONS: [...options, `suppressions=${file}`, 'print_suppressions=1'].join(':') };
})();

// How many deferreds node kept, from the leak checker's report of suppressions (null without one).
function keptDeferreds(stderr) {
  if (lsanOptions === undefined) return null;
  const row = /^\s*(\d+)\s+(\d+)\s+napi_create_promise\s*$/m.exec(stderr);
  const [count, bytes] = row ? [Number(row[1]), Number(row[2])] : [0, 0];
  assert.equal(bytes, 8 * count, stderr);
  return count;
}

// ERROR lines other than the test module's own declared count mismatches.
const failures = (lines) => lines.filter((l) => l.level === ERROR && !l.text.startsWith("The 'MethodArgumentCount'"));

describe('a promise held by a native thread past the end of its environment', () => {
  it('is settled and destroyed afterwards without touching the finalised thread-safe function', () => {
    const marker = tempFile('marker');
    const { status, signal, stdout, stderr, lines } = runChild(`
      import { Worker } from 'node:worker_threads';
      ${LOAD_IN_CHILD}
      const worker = new Worker(\`
        const { parentPort } = require('node:worker_threads');
        const m = require(process.env.PICTAVO_AUTOLINK_ADDON);
        m.outliveUntilReleased();
        parentPort.postMessage('holding');\`, { eval: true, execArgv: [] });
      worker.on('message', () => worker.terminate());
      worker.on('exit', () => {
        console.log('worker gone');
        // The native thread settles now, against the worker's ended environment, and drops the promise.
        m.releaseOutlivers();
        console.log(m.echoString('main still fine'));
      });`, { env: { PICTAVO_TEST_MODULE_MARKER: marker, ...keepingDeferreds } });
    assert.equal(signal, null, stderr);
    assert.equal(status, 0, stderr);
    const kept = keptDeferreds(stderr);
    if (kept !== null) assert.equal(kept, 1);
    assert.deepEqual(stdout.trim().split('\n'), ['worker gone', 'main still fine']);
    assert.equal(fs.readFileSync(marker, 'utf8'), 'TestTurboModule destroyed\n'.repeat(2));
    // The settlement that came too late is dropped quietly; nothing failed.
    assert.deepEqual(failures(lines), []);
    assert.deepEqual(lines.filter((l) => l.text.includes('settlement is dropped')),
      [{ level: DEBUG, text: '[Promise::invokeInternal] The environment has ended; the settlement is dropped' }]);
  });

  it('frees what many pending promises hold when their worker ends, and logs no failure', () => {
    // Under the AddressSanitizer build the child's leak check covers what the promises held.
    const { status, signal, stdout, stderr, lines } = runChild(`
      import { Worker } from 'node:worker_threads';
      ${LOAD_IN_CHILD}
      let ended = 0;
      for (let round = 0; round < 4; ++round) {
        const worker = new Worker(\`
          const { parentPort } = require('node:worker_threads');
          const m = require(process.env.PICTAVO_AUTOLINK_ADDON);
          for (let i = 0; i < 50; ++i) m.outliveUntilReleased();
          for (let i = 0; i < 50; ++i) m.deferToPool(i);
          parentPort.postMessage('holding');\`, { eval: true, execArgv: [] });
        worker.on('message', () => worker.terminate());
        worker.on('exit', () => {
          if (++ended < 4) return;
          m.releaseOutlivers();
          console.log('done');
        });
      }`, { env: keepingDeferreds });
    assert.equal(signal, null, stderr);
    assert.equal(status, 0, stderr);
    // Every promise stayed pending until its environment ended, and left no more than its deferred.
    const kept = keptDeferreds(stderr);
    if (kept !== null) assert.equal(kept, 400);
    assert.equal(stdout.trim(), 'done');
    assert.deepEqual(failures(lines), []);
  });
});

describe('a worker that ends with work in flight', () => {
  // node stops JavaScript first and then still works through the queue, with a live environment in
  // which every call that could run JavaScript fails: that is the environment ending, not an error.
  const workerEnding = new URL('./worker-ending.mjs', import.meta.url).href;
  const ending = (text) => new RegExp(`\\) - ${text.replace(/[.[\]]/g, '\\$&')}: the JavaScript environment is ending \\(napi_status \\d+\\); dropped$`);
  const parkAndRelease = 'for (let i = 0; i < 20; ++i) m.deferToPool(i); m.releasePool(4); m.joinWorkers();';
  // body and loads: the worker's code, as worker-ending.mjs runs it. pending: the promises left pending
  // at the end, each of whose deferred node keeps (null: as many as the race gives). debug: a line the
  // end must write, to show that it met the road. errors: the ERROR lines it must write, and no other.
  // env: the child's environment besides.
  const rows = [
    { name: 'process.exit() with resolutions queued', pending: 20,
      body: 'for (let i = 0; i < 20; ++i) m.resolveNow(true); process.exit(0);',
      debug: ending('[Promise::napiThreadsafeFunctionCallJs] napi_resolve_deferred failed') },
    { name: 'process.exit() with rejections queued', pending: 20,
      body: 'for (let i = 0; i < 20; ++i) m.rejectNow(`no ${i}`); process.exit(0);',
      debug: ending('[napiValueFromJsonContainer] Unable to set property in created napi object.') },
    { name: 'process.exit() with object values queued', pending: 20,
      body: "for (let i = 0; i < 20; ++i) m.resolveNow({ a: [i, { b: 'x' }] }); process.exit(0);",
      debug: ending('[napiValueFromJsonContainer] Unable to set property in created napi object.') },
    { name: 'process.exit() with settlements from other threads queued', pending: 20,
      body: `${parkAndRelease} process.exit(0);`,
      debug: ending('[Promise::napiThreadsafeFunctionCallJs] napi_resolve_deferred failed') },
    { name: 'process.exit() with self-rejections queued', pending: 20,
      body: 'for (let i = 0; i < 20; ++i) m.neverSettle(); process.exit(0);',
      debug: ending('[napiValueFromJsonContainer] Unable to set property in created napi object.') },
    { name: 'process.exit() with unconvertible values queued: only the refusals are errors', pending: 20,
      body: "for (let i = 0; i < 20; ++i) m.settleUnconvertible('resolve', 70); process.exit(0);",
      debug: ending('[Promise::napiThreadsafeFunctionCallJs] napi_reject_deferred failed'),
      errors: Array(20).fill(/\) - \[napiValueFromNativeJsValue\] Value nests arrays and objects deeper than 64 levels\. /) },
    { name: 'process.exit() from a getter that a conversion runs', pending: 0,
      body: 'm.echoValue({ get a() { process.exit(0); } });' },
    { name: 'terminate() with settlements queued', pending: 20,
      body: `${parkAndRelease} m.waitAtGate();`,
      debug: ending('[Promise::napiThreadsafeFunctionCallJs] napi_resolve_deferred failed') },
    { name: 'terminate() inside a getter that a conversion runs', pending: 0,
      // Terminated while it waits, the getter is cut short at its loop.
      body: 'm.echoValue({ x: 1, get a() { m.waitAtGate(); for (;;); } });',
      debug: ending('[nativeJsValueFromNapiValue] Unable to get property from property names array from args.') },
    { name: 'terminate() while a method makes its promise', pending: 0,
      body: 'm.promiseAfterGate();',
      debug: ending('[convertToNapiValue] napi_create_promise failed.') },
    { name: 'terminate() while a method converts its result', pending: 0,
      body: 'm.objectAfterGate();',
      debug: ending('[napiValueFromJsonContainer] Unable to set property in created napi object.') },
    { name: 'terminate() while the worker registers the module, whose constructor then throws', pending: 0,
      env: { PICTAVO_TEST_MODULE_CONSTRUCT: 'later-ones-wait-then-throw' }, loads: false,
      body: 'require(process.env.PICTAVO_AUTOLINK_ADDON);',
      debug: /^\[registerTavrinTurboModule\] The module could not be made; the environment is ending$/ },
    { name: 'terminate() while the worker calls methods in a loop', pending: null,
      body: `parentPort.postMessage('end me');
        for (let i = 0; ; ++i) { m.resolveNow({ a: [i, { b: 'x' }] }); m.echoValue({ a: [i, { b: 'y' }] }); m.rejectNow('no'); }` },
    // The rule is for the environment ending only: in a live worker an exception really pending still
    // makes its conversion an error, and stays the exception JavaScript receives.
    { name: 'a live worker: conversions with an exception really pending are still errors', pending: 0,
      body: `try { m.convertObjectWithPendingException(); } catch (e) { if (e.message !== 'pending before the conversion') throw e; }
        let caught;
        try { m.echoValue({ get a() { throw new Error('from a getter'); } }); } catch (e) { caught = e.message; }
        if (caught !== 'from a getter') throw new Error(\`the getter's exception became \${caught}\`);`,
      errors: [
        napiMessage('NapiConversions.cpp', '[napiValueFromJsonContainer] Unable to set property in created napi object.', /An exception is pending/),
        napiMessage('NapiConversions.cpp', '[nativeJsValueFromNapiValue] Unable to get property from property names array from args.', /Unknown failure/),
      ] },
  ];

  for (const { name, body, pending, debug, errors = [], env = {}, loads = true } of rows) {
    it(name, () => {
      const { status, signal, stdout, stderr, lines } = runChild(`
        ${LOAD_IN_CHILD}
        const { endWorker } = await import(${JSON.stringify(workerEnding)});
        try {
          await endWorker(m, ${JSON.stringify(body)}, { loads: ${loads} });
        } catch (e) {
          console.log('worker failed:', e.message);
        }
        console.log(m.echoString('main still answers'));
        console.log(await m.resolveNow('with promises too'));`, { env: { ...env, ...keepingDeferreds } });
      assert.equal(signal, null, stderr);
      assert.equal(status, 0, stderr);
      assert.deepEqual(stdout.trim().split('\n'), ['main still answers', 'with promises too']);
      const kept = keptDeferreds(stderr);
      if (kept !== null && pending !== null) assert.equal(kept, pending);
      const found = failures(lines);
      assert.equal(found.length, errors.length, JSON.stringify(found, null, 1));
      found.forEach((line, i) => assert.match(line.text, errors[i]));
      if (debug) assert.ok(lines.some((l) => l.level === DEBUG && debug.test(l.text)), JSON.stringify(lines.slice(-5), null, 1));
    });
  }
});
