// A worker of the test module that ends with work in flight, shared by the teardown tests and the
// leak scenario. The worker runs `body` once `m` (its own module) is loaded, unless `loads` is false.
// It asks to be terminated with postMessage('end me'), or is terminated once it waits at the test
// module's gate, which then opens. Resolves when the worker has exited; rejects with its error.
import { Worker } from 'node:worker_threads';

export function endWorker(m, body, { loads = true } = {}) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(`
      const { parentPort } = require('node:worker_threads');
      ${loads ? 'const m = require(process.env.PICTAVO_AUTOLINK_ADDON);' : ''}
      ${body}`, { eval: true, execArgv: [] });
    const watch = setInterval(() => {
      if (m.gateWaiters() === 0) return;
      clearInterval(watch);
      worker.terminate();
      m.openGate();
    }, 5);
    worker.on('message', () => worker.terminate());
    worker.on('error', reject);
    worker.on('exit', () => {
      clearInterval(watch);
      resolve();
    });
  });
}
