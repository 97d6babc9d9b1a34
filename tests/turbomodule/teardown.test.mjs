// Promises that outlive their JavaScript environment.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, it } from 'node:test';

import { ERROR, LOAD_IN_CHILD, napiMessage, runChild, tempFile } from './harness.mjs';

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
    // The lost settlement is reported (napi_closing); nothing else failed.
    const failures = lines.filter((l) => l.level === ERROR && !l.text.startsWith("The 'MethodArgumentCount'"));
    assert.equal(failures.length, 1, JSON.stringify(lines));
    assert.match(failures[0].text, napiMessage('Promise.cpp',
      '[Promise::invokeInternal] napi_call_threadsafe_function failed. Deleting data', /16/));
  });
});
