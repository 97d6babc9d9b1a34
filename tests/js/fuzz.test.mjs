// Arbitrary values thrown at the module's three methods and arbitrary props at mounted views: the
// process goes on, and at the end the stand-ins' live objects are back where they started.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';

import fc from 'fast-check';

import { MountedView, loadBoth, makeImages, restoreAfterEach } from './harness.mjs';

const { host, pictavo } = loadBoth();
restoreAfterEach(host);
let images;
before(() => {
  images = makeImages();
});

const live = () => {
  const { toolkit, host: reactHost, runtime } = host.liveObjects();
  return { toolkit, host: reactHost, runtime };
};

const uri = () => fc.oneof(
  fc.constantFrom(images.pattern, images.photo, images.corrupt, images.missing, '', 'file://', 'file:///', 'http://x/y.png'),
  fc.string(), fc.fullUnicodeString(), fc.anything());
const source = () => fc.oneof(
  fc.record({ uri: uri(), priority: fc.oneof(fc.constantFrom('low', 'normal', 'high', 'HIGH'), fc.anything()),
    cache: fc.oneof(fc.constantFrom('default', 'web', 'cacheOnly'), fc.anything()),
    width: fc.oneof(fc.double(), fc.integer(), fc.anything()), height: fc.oneof(fc.double(), fc.integer(), fc.anything()) },
  { requiredKeys: [] }),
  fc.anything());
const props = () => fc.record({
  source: source(),
  resizeMode: fc.oneof(fc.constantFrom('cover', 'contain', 'stretch', 'repeat', 'center'), fc.anything()),
  tintColor: fc.anything(),
  extra: fc.anything(),
}, { requiredKeys: [] });
const layout = () => fc.record({ width: fc.oneof(fc.double({ min: 0, max: 4096, noNaN: true }), fc.constant(0)),
  height: fc.double({ min: 0, max: 4096, noNaN: true }) });

// A call that the binding or the bridge refuses with a JavaScript error is fine; a crash is not.
function tolerate(call) {
  try {
    return call();
  } catch (e) {
    assert.ok(e instanceof Error, `threw a non-error: ${e}`);
    return undefined;
  }
}

describe('arbitrary input', () => {
  it('to preload, clearMemoryCache and clearDiskCache', async () => {
    host.resetToolkit();
    host.setLoadMode('record');
    pictavo.preload([{ uri: 'warm' }]);  // the image code's logger exists from the first listener on
    const start = live();
    const argument = fc.oneof(fc.array(source(), { maxLength: 8 }), fc.anything());
    await fc.assert(fc.asyncProperty(fc.array(fc.tuple(fc.constantFrom('preload', 'clearMemoryCache', 'clearDiskCache'),
      fc.array(argument, { maxLength: 3 })), { maxLength: 6 }), async (calls) => {
      for (const [method, args] of calls) {
        const result = tolerate(() => pictavo[method](...args));
        if (method === 'preload') {
          assert.equal(result, undefined);
        } else {
          assert.equal(await result, true);
        }
      }
    }), { numRuns: 200 });
    host.takeLoadCalls();
    assert.deepEqual(live(), start);
  });

  it('as props of mounted views, changed and unmounted while their loads run', async () => {
    host.resetToolkit();
    // Loggers and the module's own objects exist before the first view; count from there.
    const warm = new MountedView(host, { source: { uri: images.pattern } });
    await warm.until('onPictavoLoadEnd');
    warm.unmount();
    host.waitIdle();
    host.clearCaches();
    const start = live();
    await fc.assert(fc.asyncProperty(fc.array(fc.tuple(props(), fc.option(layout()), fc.array(props(), { maxLength: 3 })),
      { minLength: 1, maxLength: 5 }), async (mounts) => {
      const views = [];
      for (const [first, size, changes] of mounts) {
        const view = tolerate(() => new MountedView(host, first, size ?? undefined));
        if (view === undefined) continue;
        views.push(view);
        for (const change of changes) tolerate(() => host.setProps(view.id, change));
      }
      await new Promise((resolve) => setImmediate(resolve));
      for (const view of views) view.unmount();
      assert.equal(host.mountedCount(), 0);
    }), { numRuns: 100 });
    assert.equal(host.waitIdle(30000), true);
    host.clearCaches();
    assert.deepEqual(live(), start);
  });
});
