// Promises that outlive their JavaScript environment.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, it } from 'node:test';

import { DEBUG, ERROR, LOAD_IN_CHILD, runChild, tempFile } from './harness.mjs';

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
        m.outliveEnvironment(1000);
        parentPort.postMessage('holding');\`, { eval: true, execArgv: [] });
      worker.on('message', () => worker.terminate());
      worker.on('exit', () => {
        console.log('worker gone');
        // The native thread settles after this, against the worker's ended environment.
        setTimeout(() => console.log(m.echoString('main still fine')), 1500);
      });`, { env: { PICTAVO_TEST_MODULE_MARKER: marker } });
    assert.equal(signal, null, stderr);
    assert.equal(status, 0, stderr);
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
          for (let i = 0; i < 50; ++i) m.outliveEnvironment(300);
          for (let i = 0; i < 50; ++i) m.deferToPool(i);
          parentPort.postMessage('holding');\`, { eval: true, execArgv: [] });
        worker.on('message', () => worker.terminate());
        worker.on('exit', () => { if (++ended === 4) setTimeout(() => console.log('done'), 600); });
      }`);
    assert.equal(signal, null, stderr);
    assert.equal(status, 0, stderr);
    assert.equal(stdout.trim(), 'done');
    assert.deepEqual(failures(lines), []);
  });
});
