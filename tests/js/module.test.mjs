// The module's registration through the auto-link door: what it logs, what it looks up, and how it
// fails when the toolkit is missing or misbehaves. A registration happens once per process, so each
// case runs in a child node process.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { BRIDGE_LOGGER, CHILD_PRELUDE, INFO, checkMessage, runChild } from './harness.mjs';

// The child prints one JSON line: the exports' own names, or the error that `require` threw, and the
// toolkit's call counts around it.
const register = (setup) => `${CHILD_PRELUDE}
${setup}
host.resetCounts();
let outcome;
try {
  const m = require(process.env.PICTAVO_AUTOLINK_ADDON);
  outcome = { names: Object.getOwnPropertyNames(m).sort(), keys: Object.keys(m) };
  m.preload([{ uri: 'a' }, { uri: 'b' }]);
  m.preload([{ uri: 'c' }]);
} catch (e) {
  outcome = { error: e.message, isError: e instanceof Error };
}
outcome.getComponent = host.callCount('runtime', 'getComponent');
outcome.makeImageLoader = host.callCount('toolkit', 'IViewModule.makeImageLoader');
outcome.getImageCacheManager = host.callCount('toolkit', 'IViewModule.getImageCacheManager');
console.log(JSON.stringify(outcome));`;

// The error of a check in the module's constructor, as JavaScript gets it: the platform error's types,
// then the check message.
const refusal = (text, condition) => {
  const check = checkMessage('PictavoTurboModule.cpp', text, condition).source.slice(1);  // without its "^"
  return new RegExp(`^\\[com\\.ulmeda\\.ixor\\.InvalidOperationError\\]: ${check}`);
};

function outcomeOf(child) {
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

describe('registration', () => {
  it('logs the auto-link line, then "Registered" and the thread, and defines the three methods', () => {
    const child = runChild(register("host.installToolkit(); host.setLoadMode('record');"));
    const outcome = outcomeOf(child);
    assert.deepEqual(outcome.names, ['clearDiskCache', 'clearMemoryCache', 'preload']);
    assert.deepEqual(outcome.keys, [], 'the methods are not enumerable');
    const bridge = child.lines.filter((l) => l.logger === BRIDGE_LOGGER);
    assert.deepEqual(bridge.slice(0, 2), [
      { logger: BRIDGE_LOGGER, level: INFO, text: 'AutoLink entry function called for PictavoTurboModule' },
      { logger: BRIDGE_LOGGER, level: INFO, text: 'Registered PictavoTurboModule' },
    ]);
    assert.match(bridge[2].text, /^JS Thread Id: \S+$/);
    assert.equal(bridge.length, 3, JSON.stringify(bridge));
  });

  for (const op of ['log', 'isEnabled']) {
    it(`loses only the auto-link line when its ${op} fails`, () => {
      const child = runChild(register(`host.installToolkit(); host.setLoadMode('record');
        host.failNth('runtime', '${op}', 1, 'com.ulmeda.ixor.InvalidOperationError', 'logger refuses');`));
      assert.deepEqual(outcomeOf(child).names, ['clearDiskCache', 'clearMemoryCache', 'preload']);
      const bridge = child.lines.filter((l) => l.logger === BRIDGE_LOGGER).map((l) => l.text);
      assert.equal(bridge[0], 'Registered PictavoTurboModule', JSON.stringify(bridge));
      assert.ok(!bridge.some((t) => t.startsWith('AutoLink')));
    });
  }

  it('looks the view module up once and makes one image loader, however many preloads follow', () => {
    const outcome = outcomeOf(runChild(register("host.installToolkit(); host.setLoadMode('record');")));
    assert.equal(outcome.error, undefined);
    assert.equal(outcome.getComponent, 1);
    assert.equal(outcome.getImageCacheManager, 1);
    assert.equal(outcome.makeImageLoader, 1);
  });
});

describe('a registration that fails throws from require and defines nothing', () => {
  const cases = [
    ['no component under the view module path', '',
      /no such component: \/com\.ulmeda\.tavrin\.uitoolkit\.view/, { getComponent: 1, getImageCacheManager: 0 }],
    ['a component that does not answer IViewModule', 'host.installToolkitWithoutViewModule();',
      /no such interface: com\.ulmeda\.tavrin\.uitoolkit\.view\.IViewModule/, { getComponent: 1, getImageCacheManager: 0 }],
    ['a failing getImageCacheManager', `host.installToolkit();
      host.failNth('toolkit', 'IViewModule.getImageCacheManager', 1, 'com.ulmeda.ixor.InvalidOperationError', 'no cache manager');`,
      /no cache manager/, { getImageCacheManager: 1, makeImageLoader: 0 }],
    ['a failing makeImageLoader', `host.installToolkit();
      host.failNth('toolkit', 'IViewModule.makeImageLoader', 1, 'com.ulmeda.ixor.InvalidOperationError', 'no loader');`,
      /no loader/, { getImageCacheManager: 1, makeImageLoader: 1 }],
    ['a failing getComponent', `host.installToolkit();
      host.failNth('runtime', 'getComponent', 1, 'com.ulmeda.ixor.InvalidOperationError', 'runtime says no');`,
      /runtime says no/, { getComponent: 1, getImageCacheManager: 0 }],
    ['a getImageCacheManager that answers no cache manager', `host.installToolkit();
      host.answerNothingNth('toolkit', 'IViewModule.getImageCacheManager', 1);`,
      refusal('getImageCacheManager returned no cache manager', 'imageCacheManager'),
      { getImageCacheManager: 1, makeImageLoader: 0 }],
    ['a makeImageLoader that answers no loader', `host.installToolkit();
      host.answerNothingNth('toolkit', 'IViewModule.makeImageLoader', 1);`,
      refusal('makeImageLoader returned no image loader', 'imageLoader'),
      { getImageCacheManager: 1, makeImageLoader: 1 }],
  ];
  for (const [label, setup, message, counts] of cases) {
    it(`with ${label}`, () => {
      const child = runChild(register(setup));
      const outcome = outcomeOf(child);
      assert.equal(outcome.isError, true, JSON.stringify(outcome));
      assert.match(outcome.error, message);
      for (const [op, count] of Object.entries(counts)) assert.equal(outcome[op], count, op);
      const bridge = child.lines.filter((l) => l.logger === BRIDGE_LOGGER).map((l) => l.text);
      assert.ok(!bridge.some((t) => t.startsWith('Registered')), JSON.stringify(bridge));
      assert.equal(child.signal, null);
    });
  }

  const refusals = [
    ['a failing makeImageLoader',
      "host.failNth('toolkit', 'IViewModule.makeImageLoader', 1, 'com.ulmeda.ixor.InvalidOperationError', 'no loader');"],
    ['a makeImageLoader that answers no loader', "host.answerNothingNth('toolkit', 'IViewModule.makeImageLoader', 1);"],
    ['a getImageCacheManager that answers no cache manager',
      "host.answerNothingNth('toolkit', 'IViewModule.getImageCacheManager', 1);"],
  ];
  for (const [label, arm] of refusals) {
    it(`and gives back every object it had taken, with ${label}`, () => {
      // The toolkit keeps its one cache manager itself once asked for it; the rest must be gone.
      const child = runChild(`${CHILD_PRELUDE}
host.installToolkit();
const counts = () => { const l = host.liveObjects(); return { viewModules: l.toolkit.ViewModule, loaders: l.toolkit.ImageLoader, runtime: l.runtime }; };
const before = counts();
${arm}
try { require(process.env.PICTAVO_AUTOLINK_ADDON); } catch {}
console.log(JSON.stringify({ before, after: counts() }));`);
      const { before, after } = outcomeOf(child);
      // The runtime's one new object is the bridge's logger, which is kept for the life of the process;
      // the error object of a failure is gone.
      assert.deepEqual(after, { ...before, runtime: before.runtime + 1 });
    });
  }
});
