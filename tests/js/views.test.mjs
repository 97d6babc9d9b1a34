// NativePictavoView views mounted from JavaScript through the host addon: their events with payloads
// on the JavaScript thread, their fits, and many views mounted and unmounted while their loads run.
import assert from 'node:assert/strict';
import { before, beforeEach, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { MountedView, loadBoth, makeImages, restoreAfterEach } from './harness.mjs';

const { host } = loadBoth();
restoreAfterEach(host);
let images;
before(() => {
  images = makeImages([['big.png', 1024, 768]]);
});
beforeEach(() => {
  host.resetToolkit();
});

describe('a view', () => {
  it('sends load start, progress, load with the laid-out size, and load end, in that order', async () => {
    const view = new MountedView(host, { source: { uri: images.pattern }, resizeMode: 'cover' }, { width: 320, height: 180 });
    await view.until('onPictavoLoadEnd');
    const names = view.names();
    assert.equal(names[0], 'onPictavoLoadStart');
    assert.deepEqual(names.slice(-2), ['onPictavoLoad', 'onPictavoLoadEnd']);
    assert.ok(names.slice(1, -2).every((n) => n === 'onPictavoProgress'), JSON.stringify(names));
    for (const { name, payload } of view.events) {
      if (name === 'onPictavoProgress') {
        assert.equal(payload.total, 100);
        assert.equal(typeof payload.loaded, 'number');
      } else if (name === 'onPictavoLoad') {
        assert.deepEqual(payload, { width: 320, height: 180 });
      } else {
        assert.equal(payload, undefined, name);
      }
    }
    assert.deepEqual(host.viewState(view.id), { width: 320, height: 180, fit: 0, hasImage: true, imageWidth: 128, imageHeight: 96 });
    view.unmount();
  });

  const failures = [['a missing file', 'missing'], ['a corrupt PNG', 'corrupt'], ['a text file', 'text'], ['a URI of another scheme', 'http']];
  for (const [label, which] of failures) {
    it(`of ${label} sends the error event, then load end, and shows no image`, async () => {
      const uri = { missing: images.missing, corrupt: images.corrupt, text: images.uri('not-an-image.txt'), http: 'http://example.com/a.png' }[which];
      const view = new MountedView(host, { source: { uri } });
      await view.until('onPictavoLoadEnd');
      const names = view.names().filter((n) => n !== 'onPictavoProgress');
      assert.deepEqual(names, ['onPictavoLoadStart', 'onPictavoError', 'onPictavoLoadEnd']);
      assert.equal(view.events.find((e) => e.name === 'onPictavoError').payload, undefined, 'no failure code reaches JavaScript');
      assert.equal(host.viewState(view.id).hasImage, false);
      view.unmount();
    });
  }

  it('takes the fit of each resize mode, and keeps it for an unknown one', () => {
    const view = new MountedView(host, {});
    for (const [mode, fit] of [['contain', 1], ['stretch', 2], ['repeat', 3], ['center', 4], ['cover', 0], ['Contain', 0], ['', 0]]) {
      host.setProps(view.id, { resizeMode: mode });
      assert.equal(host.viewState(view.id).fit, fit, mode);
    }
    view.unmount();
  });

  it('loads again when its source changes, and sends the events of both loads', async () => {
    const view = new MountedView(host, { source: { uri: images.pattern } });
    await view.until('onPictavoLoadEnd');
    host.setProps(view.id, { source: { uri: images.photo } });
    await view.until('onPictavoLoadEnd', { count: 2 });
    assert.equal(host.viewState(view.id).imageWidth, 320);
    view.unmount();
  });
});

describe('many views', () => {
  it('100 mounted and unmounted while their loads run: no event after unmount, nothing left behind', async () => {
    const before = host.liveObjects().toolkit;
    host.setWorkerCount(2);
    const uris = [images.pattern, images.photo, images.uri('big.png'), images.missing];
    const views = Array.from({ length: 100 }, (_, i) => new MountedView(host, { source: { uri: uris[i % 4] }, resizeMode: 'stretch' }, { width: 64, height: 64 }));
    // Every other view goes at once, the rest after a few loads have run.
    const unmountedAt = new Map();
    views.filter((_, i) => i % 2 === 0).forEach((v) => { v.unmount(); unmountedAt.set(v, v.events.length); });
    await sleep(5);
    views.filter((_, i) => i % 2 === 1).forEach((v) => { v.unmount(); unmountedAt.set(v, v.events.length); });
    assert.equal(host.mountedCount(), 0);
    assert.equal(host.waitIdle(30000), true);
    await sleep(50);
    for (const [view, count] of unmountedAt) assert.equal(view.events.length, count, `view ${view.id} got events after unmount`);
    host.clearCaches();  // the memory cache keeps images of its own
    assert.deepEqual(host.liveObjects().toolkit, before);
  });

  it('100 mounted at once all end with load end, each with its own events', async () => {
    const views = Array.from({ length: 100 }, (_, i) => new MountedView(host, { source: { uri: i % 10 === 0 ? images.missing : images.pattern } }, { width: 10 + i, height: 10 }));
    await Promise.all(views.map((v) => v.until('onPictavoLoadEnd', { timeout: 30000 })));
    views.forEach((v, i) => {
      const load = v.events.find((e) => e.name === 'onPictavoLoad');
      if (i % 10 === 0) {
        assert.equal(load, undefined);
      } else {
        assert.deepEqual(load.payload, { width: 10 + i, height: 10 });
      }
      v.unmount();
    });
  });
});
