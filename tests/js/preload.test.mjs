// "preload", "clearMemoryCache" and "clearDiskCache" from JavaScript, over the stand-in toolkit in
// RECORD mode (prefetches are only recorded) and MANUAL mode (a test calls the listener back).
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';

import {
  BRIDGE_LOGGER, ERROR, IMAGE_LOGGER, INFO, checkMessage, loadBoth, logLines, napiMessage, restoreAfterEach,
} from './harness.mjs';

const { host, pictavo } = loadBoth();
restoreAfterEach(host);
const NS = 'com::ulmeda::tavrin::turbomodule';
const LISTENER_MADE = { logger: IMAGE_LOGGER, level: INFO, text: 'PictavoModuleListener::PictavoModuleListener' };

beforeEach(() => {
  host.resetToolkit();
  host.clearFailures();
  host.setLoadMode('record');
});

// Runs `call` and returns its result (or thrown error), the prefetches it started and the lines.
function observe(call) {
  const mark = logLines.mark();
  host.takeLoadCalls();
  let result;
  let thrown;
  try {
    result = call();
  } catch (e) {
    thrown = e;
  }
  return { result, thrown, calls: host.takeLoadCalls(), lines: logLines.since(mark) };
}

describe('preload', () => {
  it('of an empty list starts nothing, logs nothing and returns undefined', () => {
    const { result, calls, lines } = observe(() => pictavo.preload([]));
    assert.equal(result, undefined);
    assert.deepEqual(calls, []);
    assert.deepEqual(lines, []);
  });

  it('prefetches each URI with the priority of its "priority" string and sets nothing else', () => {
    const cases = [['high', 3], ['low', 1], ['normal', 2], ['HIGH', 2], ['High', 2], [' high', 2], ['', 2],
      [3, 2], [null, 2], [{}, 2], [undefined, 2]];
    const sources = cases.map(([priority], i) => (priority === undefined ? { uri: `u${i}` } : { uri: `u${i}`, priority }));
    const { result, calls, lines } = observe(() => pictavo.preload(sources));
    assert.equal(result, undefined);
    assert.deepEqual(calls.map((c) => [c.op, c.uri, c.options.priority, c.options.setterOrder]),
      cases.map(([, priority], i) => ['prefetch', `u${i}`, priority, ['priority']]));
    assert.deepEqual(lines.filter((l) => l.logger === IMAGE_LOGGER), cases.map(() => LISTENER_MADE));
  });

  it('ignores the view-only keys of a source', () => {
    const { calls } = observe(() => pictavo.preload([{ uri: 'u', priority: 'low', cache: 'web', width: 10.5, height: 20.5 }]));
    assert.deepEqual(calls.map((c) => c.options), [{ priority: 1, setterOrder: ['priority'] }]);
  });

  it('skips, silently, every source without a non-empty string "uri", and goes on after it', () => {
    const unusable = [{}, { uri: '' }, { uri: 7 }, { uri: null }, { uri: true }, { uri: ['a'] }, { uri: { s: 'a' } },
      { priority: 'high' }, { URI: 'a' }];
    const sources = unusable.flatMap((source, i) => [source, { uri: `kept${i}` }]);
    const { calls, lines } = observe(() => pictavo.preload(sources));
    assert.deepEqual(calls.map((c) => c.uri), unusable.map((_, i) => `kept${i}`));
    assert.deepEqual(lines, unusable.map(() => LISTENER_MADE));
  });

  it('keeps a URI byte for byte, NUL and non-ASCII characters included', () => {
    const uris = ['file:///a b/\u00e9\u4e2d.png', 'x\0y', 'z'.repeat(5000)];
    const { calls } = observe(() => pictavo.preload(uris.map((uri) => ({ uri }))));
    assert.deepEqual(calls.map((c) => c.uri), uris);
  });

  it('starts two prefetches with two listeners for the same URI', () => {
    host.setLoadMode('manual');  // the toolkit holds both listeners, so neither address is reused
    const { calls } = observe(() => pictavo.preload([{ uri: 'same' }, { uri: 'same' }]));
    assert.deepEqual(calls.map((c) => c.uri), ['same', 'same']);
    assert.notEqual(calls[0].listener, calls[1].listener);
    host.finishAllLoads();
  });

  it('of 1,000 sources starts 1,000 prefetches in order and keeps nothing afterwards', () => {
    const before = host.liveObjects().toolkit;
    const sources = Array.from({ length: 1000 }, (_, i) => ({ uri: `file:///images/${i}.png`, priority: ['low', 'normal', 'high'][i % 3] }));
    const { calls, lines } = observe(() => pictavo.preload(sources));
    assert.deepEqual(calls.map((c) => [c.uri, c.options.priority]), sources.map((s, i) => [s.uri, (i % 3) + 1]));
    assert.equal(lines.length, 1000);
    assert.deepEqual(host.liveObjects().toolkit, before);
  });
});

describe('the preload listener', () => {
  it('writes one INFO line on the image logger for each callback the platform makes, whichever it is', () => {
    host.setLoadMode('manual');
    pictavo.preload([{ uri: 'manual' }]);
    const [id] = host.pendingLoads();
    const mark = logLines.mark();
    const calls = [['start'], ['progress', 0.5], ['success', 4, 4], ['failure', 2], ['canceled'], ['prefetchComplete'], ['start']];
    for (const [which, ...rest] of calls) assert.equal(host.callOn(which, id, ...rest), '');
    assert.deepEqual(logLines.since(mark), ['onStart', 'onProgress', 'onSuccess', 'onFailure', 'onCanceled',
      'onPrefetchComplete', 'onStart'].map((name) => ({ logger: IMAGE_LOGGER, level: INFO, text: `PictavoModuleListener::${name}` })));
    host.finishAllLoads();
    assert.deepEqual(host.liveObjects().toolkit.Image, 0, 'the listener keeps no image');
  });

  for (const op of ['log', 'isEnabled']) {
    it(`loses a line whose ${op} fails and nothing else`, () => {
      host.setLoadMode('manual');
      host.failNth('runtime', op, 1, 'com.ulmeda.ixor.InvalidOperationError', 'logger refuses');
      const mark = logLines.mark();
      pictavo.preload([{ uri: 'refused' }]);  // the constructor's line is lost, the prefetch starts
      const [id] = host.pendingLoads();
      assert.notEqual(id, undefined);
      host.failNth('runtime', op, 1, 'com.ulmeda.ixor.InvalidOperationError', 'logger refuses');
      assert.equal(host.callOn('start', id), '', 'the platform sees no error');
      assert.equal(host.callOn('prefetchComplete', id), '');
      assert.deepEqual(logLines.since(mark).map((l) => l.text), ['PictavoModuleListener::onPrefetchComplete']);
      host.finishAllLoads();
    });
  }
});

describe('a platform call that fails stops the preload at that source', () => {
  const cases = [
    ['IViewModule.makeImageOptionsBuilder', ['a']],
    ['IImageOptionsBuilder.priority', ['a']],
    ['IImageOptionsBuilder.build', ['a']],
    ['IImageLoader.prefetch', ['a', 'b']],  // the failed call is recorded too
  ];
  for (const [op, recorded] of cases) {
    it(`when ${op} fails: the sources before it are started, the rest are not, JavaScript gets the error`, () => {
      const before = host.liveObjects().toolkit;
      host.failNth('toolkit', op, 2, 'com.ulmeda.ixor.InvalidOperationError', `${op} refused`);
      const { thrown, calls, lines } = observe(() => pictavo.preload([{ uri: 'a' }, { uri: 'b' }, { uri: 'c' }]));
      assert.ok(thrown instanceof Error);
      assert.match(thrown.message, new RegExp(`${op.replace('.', '\\.')} refused`));
      assert.deepEqual(calls.map((c) => c.uri), recorded);
      assert.deepEqual(lines.filter((l) => l.logger === BRIDGE_LOGGER),
        [{ logger: BRIDGE_LOGGER, level: ERROR, text: 'Turbo Module native method threw an exception. Throwing JS error.' }]);
      assert.deepEqual(host.liveObjects().toolkit, before, 'the failing source\'s objects are given back');
      host.clearFailures();
      assert.equal(observe(() => pictavo.preload([{ uri: 'again' }])).calls.length, 1, 'the method stays usable');
    });
  }
});

describe('a builder that the view module does not make', () => {
  const refused = checkMessage('PictavoTurboModule.cpp', 'makeImageOptionsBuilder returned no builder', 'builder');
  // Which call of makeImageOptionsBuilder answers nothing, and the sources started before it.
  const cases = [[1, []], [2, ['a']], [3, ['a', 'b']]];
  for (const [n, started] of cases) {
    it(`at source ${n}: one ERROR check line, undefined, that source and the rest not started, nothing kept`, () => {
      const before = host.liveObjects().toolkit;
      host.resetCounts();
      host.answerNothingNth('toolkit', 'IViewModule.makeImageOptionsBuilder', n);
      const { result, thrown, calls, lines } = observe(() => pictavo.preload([{ uri: 'a' }, { uri: 'b' }, { uri: 'c' }]));
      assert.equal(thrown, undefined);
      assert.equal(result, undefined);
      assert.deepEqual(calls.map((c) => c.uri), started);
      assert.equal(host.callCount('toolkit', 'IViewModule.makeImageOptionsBuilder'), n);
      assert.equal(host.callCount('toolkit', 'IImageOptionsBuilder.priority'), started.length);
      assert.equal(host.callCount('toolkit', 'IImageLoader.prefetch'), started.length);
      assert.deepEqual(lines.filter((l) => l.logger === IMAGE_LOGGER), started.map(() => LISTENER_MADE),
        'no listener is made for the refused source');
      const bridge = lines.filter((l) => l.logger === BRIDGE_LOGGER);
      assert.equal(bridge.length, 1, JSON.stringify(bridge));
      assert.equal(bridge[0].level, ERROR);
      assert.match(bridge[0].text, refused);
      assert.deepEqual(host.liveObjects().toolkit, before);
      assert.equal(observe(() => pictavo.preload([{ uri: 'again' }])).calls.length, 1, 'the method stays usable');
    });
  }
});

describe('bad arguments', () => {
  const VECTOR = `std::vector<${NS}::JSObject, std::allocator<${NS}::JSObject> >`;
  const countLine = checkMessage('MethodContainer.h',
    'Native method requests 1 args (1 total, 0 runtime), but received only 0 JavaScript args',
    'providedArgCount >= requiredNativeArgCount');
  const typeLine = checkMessage('MethodContainer.h', `unable to invoke a method which accepts types: ${VECTOR}`,
    'areParamsTypeCompatible(env, args, paramsTuple_, AllNativeParamIndexSequences{})');
  const notObject = checkMessage('NapiConversions.cpp', '[convertFromNapiValue<JSObject>] Value is not an object.', 'object != nullptr');
  const noLength = napiMessage('NapiConversions.cpp', '[convertFromNapiValueToVector] Unable to get napi array length.');
  const cases = [
    ['no argument', () => pictavo.preload(), countLine],
    ['a plain object', () => pictavo.preload({ uri: 'a' }), typeLine],
    ['a string', () => pictavo.preload('file:///a.png'), typeLine],
    ['a number', () => pictavo.preload(1), typeLine],
    ['null', () => pictavo.preload(null), noLength],
    ['undefined', () => pictavo.preload(undefined), noLength],
    ['an array holding a number', () => pictavo.preload([{ uri: 'a' }, 1]), notObject],
    ['an array holding null', () => pictavo.preload([null]), notObject],
    ['an array holding an array', () => pictavo.preload([[{ uri: 'a' }]]), notObject],
  ];
  for (const [label, call, message] of cases) {
    it(`to preload (${label}) give one ERROR line, undefined, and start nothing`, () => {
      const { result, thrown, calls, lines } = observe(call);
      assert.equal(thrown, undefined);
      assert.equal(result, undefined);
      assert.deepEqual(calls, []);
      assert.equal(lines.length, 1, JSON.stringify(lines));
      assert.equal(lines[0].logger, BRIDGE_LOGGER);
      assert.equal(lines[0].level, ERROR);
      assert.match(lines[0].text, message);
    });
  }

  it('to preload beyond the first are never read', () => {
    const { calls, lines } = observe(() => pictavo.preload([{ uri: 'a' }], { get x() { throw new Error('read'); } }, Symbol('s')));
    assert.deepEqual(calls.map((c) => c.uri), ['a']);
    assert.deepEqual(lines, [LISTENER_MADE]);
  });

  it('to the clearing methods are never read', async () => {
    assert.equal(await pictavo.clearMemoryCache({ get x() { throw new Error('read'); } }, 1n), true);
    assert.equal(await pictavo.clearDiskCache('x'), true);
  });
});

describe('clearMemoryCache and clearDiskCache', () => {
  const cases = [['clearMemoryCache', 'memoryClears', 'persistentClears'], ['clearDiskCache', 'persistentClears', 'memoryClears']];
  for (const [method, counter, other] of cases) {
    it(`${method} clears its cache kind and answers a promise that resolves to true later`, async () => {
      const before = host.cacheCounters();
      const { result, lines } = observe(() => pictavo[method]());
      assert.ok(result instanceof Promise);
      let settled = false;
      result.then(() => { settled = true; });
      await Promise.resolve();
      assert.equal(settled, false, 'pending when the call returns');
      assert.equal(await result, true);
      const after = host.cacheCounters();
      assert.equal(after[counter], before[counter] + 1);
      assert.equal(after[other], before[other]);
      assert.deepEqual(lines, []);
    });

    it(`${method} whose clear fails throws the error and answers no promise`, () => {
      host.failNth('toolkit', 'IImageCacheManager.clear', 1, 'com.ulmeda.ixor.InvalidOperationError', 'cache busy');
      const before = host.cacheCounters();
      const { result, thrown } = observe(() => pictavo[method]());
      assert.equal(result, undefined);
      assert.ok(thrown instanceof Error);
      assert.match(thrown.message, /cache busy/);
      assert.equal(host.cacheCounters()[counter], before[counter]);
    });
  }
});
