// The clearing methods' promises against an app that replaces the globals a promise could depend on
// (as polyfills and hostile scripts do): each clear still empties its cache and resolves to true, or
// throws the platform's error, no rejection goes unhandled, and nothing handed out earlier can be
// called into freed native memory. Each case runs in a child node process of its own, which under the
// AddressSanitizer build also reports a stack frame used after its function returned.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { CHILD_PRELUDE, runChild } from './harness.mjs';

const asanOptions = process.env.ASAN_OPTIONS;
const env = asanOptions === undefined ? {} : { ASAN_OPTIONS: `${asanOptions}:detect_stack_use_after_return=1` };

// `tamper` runs after the module is loaded and before the clears (the real Promise is `RealPromise`);
// it may set `afterwards`, a function run once the clears are done, and add to `seen`. The child
// prints one JSON line: each clear's outcome and the cache counters it changed, the unhandled
// rejections, and `seen`.
const scenario = (tamper, setup = '') => `${CHILD_PRELUDE}
host.installToolkit();
const pictavo = require(process.env.PICTAVO_AUTOLINK_ADDON);
const RealPromise = Promise;
const unhandled = [];
process.on('unhandledRejection', (reason) => unhandled.push(String(reason?.message ?? reason)));
const outcomes = {};
const seen = {};
let afterwards = () => {};
${setup}
${tamper}
for (const method of ['clearMemoryCache', 'clearDiskCache']) {
  const before = host.cacheCounters();
  let outcome;
  try {
    const result = pictavo[method]();
    outcome = 'resolved ' + JSON.stringify(await result);
  } catch (e) {
    outcome = 'threw ' + (e instanceof Error ? 'Error ' : '') + e.message;
  }
  const after = host.cacheCounters();
  outcomes[method] = { outcome, memoryClears: after.memoryClears - before.memoryClears,
    persistentClears: after.persistentClears - before.persistentClears };
}
await afterwards();
setTimeout(() => console.log(JSON.stringify({ outcomes, unhandled, seen })), 50);`;

const RESOLVED = {
  clearMemoryCache: { outcome: /^resolved true$/, memoryClears: 1, persistentClears: 0 },
  clearDiskCache: { outcome: /^resolved true$/, memoryClears: 0, persistentClears: 1 },
};
const PLATFORM_ERROR = /^threw Error .*platform cannot clear/;

// Calls `f` with `depth` frames of this script's own below it.
const AT_DEPTH = 'const atDepth = (depth, f) => (depth === 0 ? f() : atDepth(depth - 1, f) ?? null);';

// Counts its calls, and throws as a broken polyfill would.
const THROWING_THEN = `seen.thenCalls = 0;
  RealPromise.prototype.then = function () { seen.thenCalls += 1; throw new Error('then was called'); };`;

const cases = [
  ['a Proxy over Promise whose construct trap keeps its executor, called later from other stack depths', `
    ${AT_DEPTH}
    const kept = [];
    seen.constructed = 0;
    globalThis.Promise = new Proxy(RealPromise, {
      construct(target, args, newTarget) {
        seen.constructed += 1;
        kept.push(args[0]);
        return Reflect.construct(target, args, newTarget);
      },
    });
    afterwards = async () => {
      for (const depth of [0, 1, 17, 300]) {
        for (const executor of kept) {
          try { atDepth(depth, () => executor(() => {}, () => {})); } catch {}
        }
        await new RealPromise((resolve) => setTimeout(resolve, 5));
      }
    };`, RESOLVED, '', { constructed: 0 }],
  ['Promise deleted', 'delete globalThis.Promise;', RESOLVED],
  ['Promise set to a value that is no constructor', 'globalThis.Promise = 42;', RESOLVED],
  ['Promise set to an arrow function', 'globalThis.Promise = () => ({ then() {} });', RESOLVED],
  ['a Promise subclass that runs its executor later, in a microtask', `
    globalThis.Promise = class LazyPromise extends RealPromise {
      constructor(executor) { super((resolve, reject) => queueMicrotask(() => executor(resolve, reject))); }
    };`, RESOLVED],
  ['Promise.prototype.then overridden to throw, with resolving clears', THROWING_THEN, RESOLVED, '', { thenCalls: 0 }],
  ['Promise.prototype.then overridden to throw, with failing clears', THROWING_THEN, {
    clearMemoryCache: { outcome: PLATFORM_ERROR, memoryClears: 0, persistentClears: 0 },
    clearDiskCache: { outcome: PLATFORM_ERROR, memoryClears: 0, persistentClears: 0 },
  }, `for (const n of [1, 2]) {
    host.failNth('toolkit', 'IImageCacheManager.clear', n, 'com.ulmeda.ixor.InvalidOperationError', 'platform cannot clear');
  }`, { thenCalls: 0 }],
];

describe('a clear after the app replaced what a promise could depend on', () => {
  for (const [label, tamper, expected, setup = '', expectedSeen = {}] of cases) {
    it(`with ${label}`, () => {
      const child = runChild(scenario(tamper, setup), { env });
      assert.equal(child.signal, null, child.stderr);
      assert.equal(child.status, 0, child.stderr);
      assert.doesNotMatch(child.stderr, /Sanitizer/);
      const { outcomes, unhandled, seen } = JSON.parse(child.stdout.trim().split('\n').pop());
      assert.deepEqual(unhandled, []);
      assert.deepEqual(seen, expectedSeen);
      for (const [method, { outcome, ...counters }] of Object.entries(expected)) {
        assert.match(outcomes[method].outcome, outcome, method);
        assert.deepEqual({ ...outcomes[method], outcome: undefined }, { ...counters, outcome: undefined }, method);
      }
    });
  }
});
