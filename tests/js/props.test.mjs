// Props as the host addon converts them from JavaScript: within the budget of the library's own
// conversion (1,048,576 values, a shared sub-object counted wherever it appears, and 64 MiB of
// strings, keys included), refused with a TypeError before they are walked further, and then nothing
// is mounted or sent.
import assert from 'node:assert/strict';
import { before, beforeEach, describe, it } from 'node:test';

import { MountedView, loadBoth, makeImages, restoreAfterEach } from './harness.mjs';

const { host } = loadBoth();
restoreAfterEach(host);
let images;
before(() => {
  images = makeImages();
});
beforeEach(() => {
  host.resetToolkit();
});

const TOO_MANY_VALUES = 'props hold more than 1048576 values';
const TOO_MANY_BYTES = 'props hold more than 67108864 bytes of strings';
const MiB = 2 ** 20;

// {a: o, b: o} `levels` times over one empty object: 2^(levels + 1) - 2 values once expanded.
function shared(levels) {
  let o = {};
  for (let i = 0; i < levels; ++i) o = { a: o, b: o };
  return o;
}

const refused = [
  ['a sub-object shared 22 levels deep (8,388,606 values expanded)', () => ({ extra: shared(22) }), TOO_MANY_VALUES],
  ['a sparse array of 2^32 - 1 elements', () => {
    const sparse = [];
    sparse.length = 2 ** 32 - 1;
    return { extra: sparse };
  }, TOO_MANY_VALUES],
  // The props object's own key counts: one more than the budget.
  ['an array of 1,048,576 values under one key', () => ({ extra: new Array(1048576).fill(0) }), TOO_MANY_VALUES],
  ['a string of 64 MiB and one byte', () => ({ extra: 'x'.repeat(64 * MiB + 1) }), TOO_MANY_BYTES],
  ['one 1 MiB string in 65 places', () => ({ extra: new Array(65).fill('x'.repeat(MiB)) }), TOO_MANY_BYTES],
  ['65 keys of 1 MiB each', () => Object.fromEntries(Array.from({ length: 65 }, (_, i) => [`${i}`.padEnd(MiB, 'k'), 1])),
    TOO_MANY_BYTES],
  ['an object that contains itself', () => {
    const props = { source: {} };
    props.source.self = props;
    return props;
  }, 'props nest too deeply (a cycle?)'],
];

describe('props beyond the budget', () => {
  for (const [label, make, message] of refused) {
    it(`are refused by mount, which mounts nothing: ${label}`, () => {
      const views = host.liveObjects().toolkit.ImageView;
      assert.throws(() => host.mount({ source: { uri: images.pattern }, ...make() }, undefined, () => {}),
        { name: 'TypeError', message });
      assert.equal(host.mountedCount(), 0);
      assert.equal(host.liveObjects().toolkit.ImageView, views, 'the refused view was made');
    });

    it(`are refused by setProps and updateProps, which send nothing: ${label}`, async () => {
      const view = new MountedView(host, { source: { uri: images.pattern } });
      await view.until('onPictavoLoadEnd');
      host.resetCounts();
      for (const send of [host.setProps, host.updateProps]) {
        assert.throws(() => send(view.id, { source: { uri: images.photo }, ...make() }), { name: 'TypeError', message });
      }
      assert.equal(host.callCount('toolkit', 'IImageLoader.load'), 0);
      // The view took nothing of them: the same change loads as it should.
      host.setProps(view.id, { source: { uri: images.photo } });
      await view.until('onPictavoLoadEnd', { count: 2 });
      assert.equal(host.viewState(view.id).imageWidth, 320);
      view.unmount();
    });
  }
});

describe('props within the budget', () => {
  it('may share a sub-object: 16 levels deep (131,070 values expanded) reach the view, which loads', async () => {
    const view = new MountedView(host, { source: { uri: images.pattern }, extra: shared(16) });
    await view.until('onPictavoLoadEnd');
    assert.ok(view.names().includes('onPictavoLoad'), JSON.stringify(view.names()));
    view.unmount();
  });
});
