// Both doors over one toolkit: a preload warms the caches that a view then loads from, and the
// clearing methods empty them, read through the toolkit's counters (REAL loads of generated files).
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';

import { MountedView, loadBoth, makeImages, restoreAfterEach } from './harness.mjs';

const { host, pictavo } = loadBoth();
restoreAfterEach(host);
let images;
before(() => {
  images = makeImages();
  host.resetToolkit();
});

// What changed in the counters while `run` ran.
async function countersAround(run) {
  const start = host.cacheCounters();
  await run();
  const end = host.cacheCounters();
  return Object.fromEntries(Object.keys(end).map((key) => [key, end[key] - start[key]]));
}

async function loadInView(uri) {
  const view = new MountedView(host, { source: { uri }, resizeMode: 'contain' }, { width: 200, height: 150 });
  const load = await view.until('onPictavoLoad');
  await view.until('onPictavoLoadEnd');
  view.unmount();
  return load;
}

describe('the caches between preload and the views', () => {
  it('a preloaded picture reaches a view from the memory cache, then the disk cache, then the source', async () => {
    const preload = await countersAround(() => {
      assert.equal(pictavo.preload([{ uri: images.photo, priority: 'high' }]), undefined);
      assert.equal(host.waitIdle(10000), true);
    });
    assert.equal(preload.sourceReads, 1, JSON.stringify(preload));

    const memory = await countersAround(async () => {
      assert.deepEqual((await loadInView(images.photo)).payload, { width: 200, height: 150 });
    });
    assert.equal(memory.memoryHits, 1, JSON.stringify(memory));
    assert.equal(memory.sourceReads, 0);

    const disk = await countersAround(async () => {
      assert.equal(await pictavo.clearMemoryCache(), true);
      await loadInView(images.photo);
    });
    assert.equal(disk.memoryClears, 1);
    assert.equal(disk.memoryHits, 0, JSON.stringify(disk));
    assert.equal(disk.diskHits, 1);
    assert.equal(disk.sourceReads, 0);

    const source = await countersAround(async () => {
      assert.equal(await pictavo.clearMemoryCache(), true);
      assert.equal(await pictavo.clearDiskCache(), true);
      await loadInView(images.photo);
    });
    assert.equal(source.persistentClears, 1);
    assert.equal(source.memoryHits, 0, JSON.stringify(source));
    assert.equal(source.diskHits, 0);
    assert.equal(source.sourceReads, 1);
  });

  it('a preload of a missing file fills no cache, and its view reports the error', async () => {
    const counters = await countersAround(() => {
      pictavo.preload([{ uri: images.missing }]);
      assert.equal(host.waitIdle(10000), true);
    });
    assert.equal(counters.memoryEntries, 0);
    assert.equal(counters.diskEntries, 0);
    const view = new MountedView(host, { source: { uri: images.missing } });
    await view.until('onPictavoLoadEnd');
    assert.deepEqual(view.names().filter((n) => n !== 'onPictavoProgress'), ['onPictavoLoadStart', 'onPictavoError', 'onPictavoLoadEnd']);
    view.unmount();
  });
});
