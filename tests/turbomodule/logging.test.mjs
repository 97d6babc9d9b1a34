// The bridge's log function and the detail of its Node-API failure reports.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { DEBUG, ERROR, INFO, LOAD_IN_CHILD, loadModule, log, napiMessage, runChild } from './harness.mjs';

const m = loadModule();
const WARNING = 2;

describe('turboModuleLog', () => {
  it('writes each of the four numeric levels at its LogLevel, the text unchanged', () => {
    const mark = log.mark();
    for (const level of [0, 1, 2, 3]) m.logAt(level, `at ${level}: é \u{1F600}`);
    assert.deepEqual(log.since(mark), [DEBUG, INFO, WARNING, ERROR].map((level, i) => ({ level, text: `at ${i}: é \u{1F600}` })));
  });

  it('refuses a level outside the table with std::out_of_range and writes nothing at it', () => {
    for (const level of [4, -1]) {
      const mark = log.mark();
      assert.throws(() => m.logAt(level, 'never written'), /array::at/);
      assert.deepEqual(log.since(mark),
        [{ level: ERROR, text: 'Turbo Module native method threw an exception. Throwing JS error.' }], String(level));
    }
  });

  it('drops a DEBUG line when the logger has DEBUG disabled', () => {
    const { status, stderr, lines } = runChild(`${LOAD_IN_CHILD} m.logAt(0, 'dropped'); m.logAt(1, 'kept');`,
      { env: { IXOR_STANDIN_LOG_LEVEL: '1' } });
    assert.equal(status, 0, stderr);
    assert.ok(!lines.some((l) => l.text === 'dropped'), JSON.stringify(lines));
    assert.ok(lines.some((l) => l.level === INFO && l.text === 'kept'), JSON.stringify(lines));
  });
});

describe('the Node-API form of a check message', () => {
  it("carries the runtime's message only when it describes the reported status", () => {
    const cases = [[7, /A boolean was expected/], [9, /9/]];
    for (const [status, detail] of cases) {
      const mark = log.mark();
      assert.equal(m.reportAfterBoolFailure(status), false);
      const lines = log.since(mark);
      assert.equal(lines.length, 1, JSON.stringify(lines));
      assert.equal(lines[0].level, ERROR);
      assert.match(lines[0].text, napiMessage('TestTurboModule.cpp', '[TestTurboModule] reported', detail));
    }
  });
});

// A logger that answers an error loses that one line: nothing it reports on fails, nothing ends.
describe('a logger that fails', () => {
  const WORKER = `
    import { Worker } from 'node:worker_threads';
    ${LOAD_IN_CHILD}
    const inWorker = () => new Promise((resolve) => {
      const worker = new Worker(\`
        const { parentPort } = require('node:worker_threads');
        try {
          parentPort.postMessage(require(process.env.PICTAVO_AUTOLINK_ADDON).echoString('registered'));
        } catch (e) {
          parentPort.postMessage('require failed: ' + e.message);
        }\`, { eval: true, execArgv: [] });
      worker.once('message', (message) => { console.log(message); worker.terminate(); });
      worker.once('exit', resolve);
    });`;

  const cases = [
    // [whose lines fail, the logger operation, how many of its next calls, the run, its first output]
    ['the auto-link entry', 'isEnabled', 1, `m.callAutoLinkEntry(); console.log('entry returned');`, 'entry returned'],
    ['the auto-link entry', 'log', 1, `m.callAutoLinkEntry(); console.log('entry returned');`, 'entry returned'],
    // The count mismatches, "Registered", the thread identity and the module's destructor.
    ['a registration and a module destructor', 'isEnabled', 100, 'await inWorker();', 'registered'],
    ['a registration and a module destructor', 'log', 100, 'await inWorker();', 'registered'],
    ['a failure report', 'isEnabled', 1, `m.echoBool('no'); console.log('reported');`, 'reported'],
    ['a thrown-exception report', 'isEnabled', 1,
      `try { m.throwStd('boom'); } catch (e) { console.log(e.message); }`, 'boom'],
  ];
  for (const [what, operation, count, run, expected] of cases) {
    it(`loses only the lines of ${what} (${operation} failing)`, () => {
      const { status, signal, stdout, stderr } = runChild(`${WORKER}
        m.failLogger('${operation}', ${count});
        ${run}
        m.clearLoggerFailures();
        console.log(m.echoString('still fine'));`);
      assert.equal(signal, null, stderr);
      assert.equal(status, 0, stderr);
      assert.deepEqual(stdout.trim().split('\n'), [expected, 'still fine']);
    });
  }
});
