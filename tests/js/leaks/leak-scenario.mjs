// The leak scenario of the library end to end: preloads (real files, and a listener called back by
// hand), views through their whole life (mounted, loaded, changed, failed, unmounted while loading),
// the cache clearing methods, then node ends normally so that the environment destroys the module.
// Run under valgrind by tests/turbomodule/leaks/run-valgrind.mjs.
import assert from 'node:assert/strict';

import { MountedView, loadBoth, makeImages } from '../harness.mjs';

const { host, pictavo } = loadBoth();
const images = makeImages();

pictavo.preload([{ uri: images.pattern, priority: 'high' }, { uri: images.photo }, { uri: images.missing }, { uri: 7 }]);
assert.equal(host.waitIdle(60000), true);

host.setLoadMode('manual');
pictavo.preload([{ uri: 'manual' }]);
const [id] = host.pendingLoads();
for (const [which, ...rest] of [['start'], ['progress', 0.5], ['success', 4, 4], ['failure', 1], ['canceled'], ['prefetchComplete']]) {
  host.callOn(which, id, ...rest);
}
host.finishAllLoads();
host.setLoadMode('real');

const loaded = new MountedView(host, { source: { uri: images.pattern, width: 64.5, height: 48.5 }, resizeMode: 'contain' });
await loaded.until('onPictavoLoadEnd', { timeout: 60000 });
host.setProps(loaded.id, { source: { uri: images.photo }, resizeMode: 'repeat' });
await loaded.until('onPictavoLoadEnd', { count: 2, timeout: 60000 });
loaded.unmount();

const failed = new MountedView(host, { source: { uri: images.corrupt } });
await failed.until('onPictavoLoadEnd', { timeout: 60000 });
failed.unmount();

new MountedView(host, { source: { uri: images.photo, cache: 'web' } }).unmount();
assert.equal(await pictavo.clearMemoryCache(), true);
assert.equal(await pictavo.clearDiskCache(), true);
pictavo.preload({ not: 'a list' });
assert.equal(host.waitIdle(60000), true);
console.log('scenario complete');
