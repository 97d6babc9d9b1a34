// Promises that outlive their JavaScript environment.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, it } from 'node:test';

import { DEBUG, ERROR, LOAD_IN_CHILD, runChild, tempFile } from './harness.mjs';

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
