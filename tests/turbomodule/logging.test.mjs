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
