// Promises returned by native methods: settled within the executor, later from another thread, never,
// twice, before they reached JavaScript, and executors that throw.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  DEBUG, ERROR, LOAD_IN_CHILD, checkMessage, loadModule, log, nextTurn, releaseAfterEach, runChild,
} from './harness.mjs';

const m = loadModule();
releaseAfterEach(m);
const DEVELOPER_ERROR = { message: 'Promise destroyed before it was settled. This is a developer error.' };

// Whether `promise` has settled by the time the current microtasks have run.
async function settledYet(promise) {
  let settled = false;
  promise.then(() => { settled = true; }, () => { settled = true; });
  for (let i = 0; i < 5; ++i) await null;
  return settled;
}

describe('a promise resolved within its executor', () => {
  for (const value of [true, 'text', 1.5, null, { a: [1, { b: 'c' }] }, ['x', []]]) {
    it(`is pending when the call returns and then resolves with ${JSON.stringify(value)}`, async () => {
      const mark = log.mark();
      const promise = m.resolveNow(value);
      assert.ok(promise instanceof Promise);
      assert.equal(await settledYet(promise), false);
      assert.deepEqual(await promise, value);
      assert.deepEqual(log.since(mark), []);
    });
  }
});

describe('a promise settled elsewhere', () => {
  it('resolves from another thread, which also destroys it', async () => {
    const mark = log.mark();
    const results = await Promise.all([m.resolveLater('late', 30), m.resolveLater({ n: 2 }, 0), m.resolveLater(false, 5)]);
    assert.deepEqual(results, ['late', { n: 2 }, false]);
    m.joinWorkers();
    assert.deepEqual(log.since(mark), []);
  });

  it('rejects with a message object', async () => {
    await assert.rejects(m.rejectNow('no luck'), (reason) => {
      assert.deepEqual(reason, { message: 'no luck' });
      return true;
    });
  });

  it('keeps node running until it is settled', () => {
    const { status, stdout, stderr } = runChild(`${LOAD_IN_CHILD}
      m.resolveLater('kept alive', 200).then((value) => console.log(value));`);
    assert.equal(status, 0, stderr);
    assert.equal(stdout.trim(), 'kept alive');
  });
});

describe('a promise that is never settled', () => {
  it('rejects itself as a developer error when its executor keeps no reference', async () => {
    const runs = m.executorRuns();
    await assert.rejects(m.neverSettle(), (reason) => {
      assert.deepEqual(reason, DEVELOPER_ERROR);
      return true;
    });
    assert.equal(m.executorRuns(), runs + 1);
  });

  it('rejects itself likewise when it has no executor', async () => {
    await assert.rejects(m.emptyExecutor(), (reason) => {
      assert.deepEqual(reason, DEVELOPER_ERROR);
      return true;
    });
  });
});

describe('a promise settled twice', () => {
  for (const second of ['resolve', 'reject']) {
    it(`keeps the first settlement and logs the second (${second}) at ERROR`, async () => {
      const mark = log.mark();
      assert.equal(await m.settleTwice(second), 'first');
      await nextTurn();
      const lines = log.since(mark);
      assert.equal(lines.length, 1, JSON.stringify(lines));
      assert.equal(lines[0].level, ERROR);
      assert.match(lines[0].text, checkMessage('Promise.cpp',
        `[Promise::${second}] Promise was already settled; this settlement is dropped`, '!settled'));
    });
  }
});

describe('a promise settled before it reached JavaScript', () => {
  it('drops that settlement with an ERROR line; the executor settles the JavaScript promise', async () => {
    const mark = log.mark();
    assert.equal(await m.settleBeforeConversion(), 'from executor');
    const lines = log.since(mark);
    assert.equal(lines.length, 1, JSON.stringify(lines));
    assert.match(lines[0].text, checkMessage('Promise.cpp',
      '[Promise::invokeInternal] Promise has not been handed to JavaScript; the settlement is dropped',
      'link != nullptr'));
  });
});

describe('an executor that fails the call', () => {
  // Each makes the call throw; the promise that JavaScript never received raises no rejection, and
  // a settlement that arrives for it later is dropped without a word.
  const THREW = { level: ERROR, text: 'Turbo Module native method threw an exception. Throwing JS error.' };
  const NOT_THROWN = { level: DEBUG, text: "Turbo Module native method threw an exception that couldn't be translated to a JS error. This could be because because there was already a pending exception." };
  const cases = [
    ['throws a standard exception', () => m.executorThrows('executor failed'), 'executor failed', [THREW]],
    ['throws something else', () => m.executorThrowsOther(), 'unknown error', [THREW]],
    ['leaves a JavaScript exception pending and throws', () => m.executorThrowsWithPendingException(),
      'pending from the executor', [THREW, NOT_THROWN]],
    ['leaves a JavaScript exception pending and returns', () => m.executorLeavesExceptionPending(),
      'pending from the executor', []],
    ['hands the promise to a thread that resolves it later, and throws', () => m.executorHandsOffThenThrows(10),
      'executor failed after handing off', [THREW]],
  ];
  for (const [label, call, message, lines] of cases) {
    it(`makes the call throw when it ${label}, and leaves no unhandled rejection behind`, async () => {
      const unhandled = [];
      const onUnhandled = (reason) => unhandled.push(reason);
      process.on('unhandledRejection', onUnhandled);
      try {
        const mark = log.mark();
        assert.throws(call, { message });
        await nextTurn();
        m.joinWorkers();
        await nextTurn();
        assert.deepEqual(unhandled, []);
        assert.deepEqual(log.since(mark), lines);
      } finally {
        process.off('unhandledRejection', onUnhandled);
      }
    });
  }

  for (const call of ['executorThrows(\'x\')', 'executorThrowsWithPendingException()', 'executorLeavesExceptionPending()']) {
    it(`does not end node, whose default treats unhandled rejections as fatal (${call})`, () => {
      const { status, stdout, stderr } = runChild(`${LOAD_IN_CHILD}
        try { m.${call}; } catch (e) { console.log('caught'); }
        setTimeout(() => console.log('still running'), 50);`);
      assert.equal(status, 0, stderr);
      assert.deepEqual(stdout.trim().split('\n'), ['caught', 'still running']);
    });
  }
});

describe('a settlement whose value cannot be made in JavaScript', () => {
  for (const how of ['resolve', 'reject', 'resolveOnThread']) {
    it(`still settles the promise, rejected (${how})`, async () => {
      const mark = log.mark();
      await assert.rejects(m.settleUnconvertible(how, 70), { message: '[Promise] Unable to convert the settlement value' });
      m.joinWorkers();
      assert.deepEqual(log.since(mark).map(({ level, text }) => [level, text.replace(/:\d+\)/, ':N)')]), [[ERROR,
        '(NapiConversions.cpp:N) - [napiValueFromNativeJsValue] Value nests arrays and objects deeper than 64 levels. (failed assertion: depth < kMaxNestingDepth)']]);
    });
  }

  it('is converted when it nests just within the limit', async () => {
    let expected = { bottom: true };
    for (let i = 0; i < 63; ++i) expected = { in: expected };
    assert.deepEqual(await m.settleUnconvertible('resolve', 63), expected);
  });
});

describe('a promise method called while a JavaScript exception is pending', () => {
  it('returns no promise, never runs the executor and logs nothing', async () => {
    const runs = m.executorRuns();
    const mark = log.mark();
    assert.throws(() => m.pendingExceptionThenPromise(), { message: 'pending from native' });
    await nextTurn();
    assert.equal(m.executorRuns(), runs);
    assert.deepEqual(log.since(mark), []);
  });
});
