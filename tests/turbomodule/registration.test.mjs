// Registration of a TurboModule with Node-API: the exports object, the registration log lines, the
// method table, and the module's life inside its environment.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, it } from 'node:test';

import {
  CHILD_PRELUDE, ERROR, INFO, LOAD_IN_CHILD, checkMessage, loadModule, log, napiMessage, runChild, tempFile,
} from './harness.mjs';

const METHODS = [
  'describe', 'describeArray', 'describeObject', 'describePair', 'declaredTooHigh', 'declaredTooLow', 'duplicate',
  'echoArray', 'echoBool', 'echoDouble', 'echoObject', 'echoObjects', 'echoString', 'echoValue', 'emptyExecutor',
  'executorRuns', 'executorThrows', 'executorThrowsOther', 'join', 'joinWorkers', 'nativeSample', 'neverSettle',
  'outliveEnvironment', 'pendingExceptionThenPromise', 'deferToPool', 'rejectNow', 'releasePool', 'resolveLater',
  'resolveNow', 'settleBeforeConversion', 'settleTwice', 'staticEnumMapLookup', 'throwOther', 'throwStd',
  'throwWithPendingException', 'touch', 'touches', 'typeCheckHook', 'logAt', 'reportAfterBoolFailure',
  'failLogger', 'clearLoggerFailures', 'callAutoLinkEntry', 'armAllocationFailure', 'disarmAllocationFailure',
  'executorThrowsWithPendingException', 'deepNative', 'executorLeavesExceptionPending',
  'executorHandsOffThenThrows', 'settleUnconvertible', 'convertObjectWithPendingException',
  'outliveUntilReleased', 'releaseOutlivers', 'waitAtGate', 'promiseAfterGate', 'objectAfterGate', 'openGate',
  'gateWaiters',
].sort();

describe('the exports object', () => {
  const m = loadModule();

  it('has one own, non-enumerable, read-only function property per method name', () => {
    assert.deepEqual(Object.getOwnPropertyNames(m).sort(), METHODS);
    for (const name of METHODS) {
      const descriptor = Object.getOwnPropertyDescriptor(m, name);
      assert.equal(typeof descriptor.value, 'function', name);
      assert.equal(descriptor.writable, false, name);
      assert.equal(descriptor.enumerable, false, name);
      assert.equal(descriptor.configurable, false, name);
    }
    assert.deepEqual(Object.keys(m), []);
    assert.throws(() => { m.echoString = null; }, TypeError);
    assert.throws(() => { delete m.echoString; }, TypeError);
  });

  it('is the same object when required again', () => {
    assert.equal(loadModule(), m);
  });

  it('serves a name added twice with the method added last', () => {
    assert.equal(m.duplicate(), 'second');
  });

  it('keeps a method whose declared count differs from its signature, and fetches enough arguments', () => {
    assert.equal(m.declaredTooHigh('a'), 'high:a');
    // Declared 0 for two parameters: both are still fetched and converted.
    assert.equal(m.declaredTooLow('x', 'y'), 'low:x,y');
    const mark = log.mark();
    assert.equal(m.declaredTooLow('x'), undefined);
    assert.deepEqual(log.since(mark).map((line) => line.level), [ERROR]);
    assert.match(log.since(mark)[0].text, checkMessage('MethodContainer.h',
      'Native method requests 2 args (2 total, 0 runtime), but received only 1 JavaScript args',
      'providedArgCount >= requiredNativeArgCount'));
  });
});

describe('registration in a fresh process', () => {
  it('logs the auto-link entry, the count mismatches, "Registered " and the JavaScript thread', () => {
    const { status, stderr, lines } = runChild(`${LOAD_IN_CHILD} m.echoString('x');`);
    assert.equal(status, 0, stderr);
    const autoLink = lines.findIndex((l) => l.text === 'AutoLink entry function called for TestTurboModule');
    const registered = lines.findIndex((l) => l.text === 'Registered TestTurboModule');
    const thread = lines.findIndex((l) => /^JS Thread Id: \S+$/.test(l.text));
    assert.ok(autoLink >= 0 && registered > autoLink && thread === registered + 1, JSON.stringify(lines));
    assert.equal(lines.filter((l) => l.text === 'AutoLink entry function called for TestTurboModule').length, 1);
    for (const index of [autoLink, registered, thread]) assert.equal(lines[index].level, INFO);
    const mismatches = lines.filter((l) => l.text.startsWith("The 'MethodArgumentCount'"));
    assert.deepEqual(mismatches.sort((a, b) => a.text.localeCompare(b.text)), [
      { level: ERROR, text: "The 'MethodArgumentCount' passed to 'addMethod' for 'declaredTooHigh' does not match its signature." },
      { level: ERROR, text: "The 'MethodArgumentCount' passed to 'addMethod' for 'declaredTooLow' does not match its signature." },
    ]);
  });

  for (const [mode, message] of [['throw-std', 'TestTurboModule refused to be made'], ['throw-other', 'unknown error']]) {
    it(`turns a module constructor that throws (${mode}) into an error thrown by require`, () => {
      const marker = tempFile('marker');
      const { status, stdout, stderr, lines } = runChild(`${CHILD_PRELUDE}
        try {
          const m = require(process.env.PICTAVO_AUTOLINK_ADDON);
          console.log('loaded', Object.getOwnPropertyNames(m).length);
        } catch (e) { console.log('threw:' + e.message); }`,
      { env: { PICTAVO_TEST_MODULE_CONSTRUCT: mode, PICTAVO_TEST_MODULE_MARKER: marker } });
      assert.equal(status, 0, stderr);
      assert.equal(stdout.trim(), `threw:${message}`);
      assert.ok(!lines.some((l) => l.text.startsWith('Registered ')), JSON.stringify(lines));
      assert.equal(fs.existsSync(marker), false, 'no module object was left to destroy');
    });
  }
});

describe('a registration whose properties cannot be defined', () => {
  it('is reported in the Node-API form, logs no "Registered ", and the environment still frees the module', () => {
    const marker = tempFile('marker');
    const { status, stdout, stderr, lines } = runChild(`${CHILD_PRELUDE}
      try { require(process.env.PICTAVO_AUTOLINK_ADDON); } catch (e) { console.log('threw:' + e.message); }`,
    { env: { PICTAVO_TEST_MODULE_REGISTER: 'leave-exception-pending', PICTAVO_TEST_MODULE_MARKER: marker } });
    assert.equal(status, 0, stderr);
    assert.equal(stdout.trim(), 'threw:registerMethods left an exception pending');
    const failures = lines.filter((l) => l.level === ERROR && !l.text.startsWith("The 'MethodArgumentCount'"));
    assert.equal(failures.length, 1, JSON.stringify(lines));
    assert.match(failures[0].text, napiMessage('TavrinTurboModule.h', 'Unable to define properties in registerTavrinTurboModule'));
    assert.ok(!lines.some((l) => l.text.startsWith('Registered ') || l.text.startsWith('JS Thread Id: ')),
      JSON.stringify(lines));
    assert.equal(fs.readFileSync(marker, 'utf8'), 'TestTurboModule destroyed\n');
  });
});

describe('the module object belongs to its environment', () => {
  it('is destroyed by the finaliser when node exits', () => {
    const marker = tempFile('marker');
    const { status, stderr, lines } = runChild(`${LOAD_IN_CHILD} m.touch('before exit');`,
      { env: { PICTAVO_TEST_MODULE_MARKER: marker } });
    assert.equal(status, 0, stderr);
    assert.equal(fs.readFileSync(marker, 'utf8'), 'TestTurboModule destroyed\n');
    const registered = lines.findIndex((l) => l.text === 'Registered TestTurboModule');
    const destroyed = lines.findIndex((l) => l.text === 'TestTurboModule destroyed');
    assert.ok(registered >= 0 && destroyed > registered, JSON.stringify(lines));
  });

  it('exists once per worker thread and is destroyed when its worker ends', () => {
    const marker = tempFile('marker');
    const { status, stdout, stderr } = runChild(`
      import { Worker } from 'node:worker_threads';
      import fs from 'node:fs';
      ${LOAD_IN_CHILD}
      m.touch('main');
      const worker = new Worker(\`
        const { parentPort } = require('node:worker_threads');
        const m = require(process.env.PICTAVO_AUTOLINK_ADDON);
        m.touch('worker'); m.touch('worker');
        parentPort.postMessage(m.touches());\`, { eval: true, execArgv: [] });
      worker.on('message', (touches) => console.log(JSON.stringify(touches)));
      worker.on('exit', () => {
        console.log(fs.readFileSync(process.env.PICTAVO_TEST_MODULE_MARKER, 'utf8').split('\\n').length - 1);
        console.log(JSON.stringify(m.touches()));
      });`, { env: { PICTAVO_TEST_MODULE_MARKER: marker } });
    assert.equal(status, 0, stderr);
    assert.deepEqual(stdout.trim().split('\n'), ['{"count":2,"last":"worker"}', '1', '{"count":1,"last":"main"}']);
    assert.equal(fs.readFileSync(marker, 'utf8'), 'TestTurboModule destroyed\n'.repeat(2));
  });
});
