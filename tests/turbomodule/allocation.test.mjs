// Allocation failures on the report, settlement and registration paths: for every n, the n-th
// allocation of the scenario fails. Nothing may end the process, and no promise may be left pending.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { LOAD_IN_CHILD, runChild } from './harness.mjs';

// Runs each scenario with its n-th allocation failing, n = 1, 2, ... until the scenario makes fewer
// than n; prints {scenario: [outcome per n]}. A scenario returns a value or a promise.
const WALK = `
  import { Worker } from 'node:worker_threads';
  ${LOAD_IN_CHILD}
  const describeOutcome = (value) => JSON.stringify(value) ?? String(value);
  async function outcomeOf(run) {
    let result;
    try { result = run(); } catch (e) { return 'threw ' + e.message; }
    if (!(result instanceof Promise)) return 'returned ' + describeOutcome(result);
    const timeout = new Promise((resolve) => setTimeout(() => resolve('pending'), 3000));
    return Promise.race([
      result.then((v) => 'resolved ' + describeOutcome(v), (e) => 'rejected ' + describeOutcome(e?.message ?? e)),
      timeout]);
  }
  const report = {};
  for (const [name, run] of Object.entries(SCENARIOS)) {
    const outcomes = [];
    for (let n = 1; n < 2000; ++n) {
      m.armAllocationFailure(n);
      const outcome = await outcomeOf(run);
      if (!m.disarmAllocationFailure()) break;
      outcomes.push(outcome);
    }
    report[name] = outcomes;
  }
  m.joinWorkers();
  console.log(JSON.stringify(report));`;

function walk(scenarios) {
  const { status, signal, stdout, stderr } = runChild(WALK.replace('SCENARIOS', scenarios), { timeout: 240000 });
  assert.equal(signal, null, stderr);
  assert.equal(status, 0, stderr);
  const report = JSON.parse(stdout.trim().split('\n').pop());
  for (const [name, outcomes] of Object.entries(report)) {
    assert.ok(outcomes.length > 0, `${name} made no allocation`);
  }
  return report;
}

describe('an allocation that fails', () => {
  it('on a report path loses at most the report', () => {
    const report = walk(`{
      thrownException: () => m.throwStd('boom'),
      refusedArgument: () => m.echoBool('not a bool'),
      missingArgument: () => m.declaredTooLow('only one'),
      settledTwice: () => m.settleTwice('reject'),
    }`);
    for (const outcome of report.thrownException) assert.match(outcome, /^threw /);
    for (const outcome of [...report.refusedArgument, ...report.missingArgument]) {
      assert.match(outcome, /^(returned undefined|threw std::bad_alloc)$/);
    }
    // The delivery of the first settlement may fail to convert its value: then it rejects.
    for (const outcome of report.settledTwice) {
      assert.match(outcome, /^(resolved "first"|rejected "\[Promise\] Unable to convert the settlement value"|threw std::bad_alloc)$/);
    }
  });

  it('on a settlement path settles the promise all the same, or makes the call throw', () => {
    const report = walk(`{
      resolveNow: () => m.resolveNow({ a: [1, 'x'] }),
      rejectNow: () => m.rejectNow('no luck'),
      resolveFromAnotherThread: () => m.resolveLater('late', 0),
      neverSettled: () => m.neverSettle(),
    }`);
    const DEVELOPER_ERROR = 'rejected "Promise destroyed before it was settled. This is a developer error."';
    const UNCONVERTIBLE = 'rejected "[Promise] Unable to convert the settlement value"';
    const allowed = {
      resolveNow: ['resolved {"a":[1,"x"]}'],
      rejectNow: ['rejected "no luck"'],
      resolveFromAnotherThread: ['resolved "late"'],
      neverSettled: [],
    };
    for (const [name, outcomes] of Object.entries(report)) {
      for (const outcome of outcomes) {
        assert.ok([...allowed[name], DEVELOPER_ERROR, UNCONVERTIBLE, 'threw std::bad_alloc'].includes(outcome),
          `${name}: ${outcome}`);
      }
    }
    // Some failure of each comes after the settlement was claimed: the promise still settles.
    assert.ok(report.resolveFromAnotherThread.includes(DEVELOPER_ERROR), JSON.stringify(report));
  });

  it('on the registration path makes require throw or loses a log line, nothing more', () => {
    const report = walk(`{
      registerInWorker: () => new Promise((resolve) => {
        const worker = new Worker(\`
          const { parentPort } = require('node:worker_threads');
          try {
            parentPort.postMessage(require(process.env.PICTAVO_AUTOLINK_ADDON).echoString('registered'));
          } catch (e) {
            parentPort.postMessage('require failed: ' + e.message);
          }\`, { eval: true, execArgv: [] });
        let answer = 'no answer';
        worker.once('message', (message) => { answer = message; worker.terminate(); });
        worker.once('exit', () => resolve(answer));
      }),
    }`);
    for (const outcome of report.registerInWorker) {
      assert.match(outcome, /^resolved "(registered|require failed: std::bad_alloc)"$/);
    }
    // The last allocations are those of the log lines, which are lost without failing require.
    assert.equal(report.registerInWorker.at(-1), 'resolved "registered"');
  });
});
