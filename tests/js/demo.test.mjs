// The demo screen runs to its end in a process of its own and draws a 1920x1080 PNG.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { makeImages, tempFile } from './harness.mjs';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../demo/screen.mjs');

it('prints the events of every view and the cache road, and draws the screen', () => {
  const images = makeImages([['poster.jpg', 240, 360], ['landscape.jpg', 480, 200]]);
  const png = tempFile('screen.png');
  const run = spawnSync(process.execPath, [script, images.folder, png], {
    env: { ...process.env, IXOR_STANDIN_LOG_FILE: tempFile('demo-log.jsonl') }, encoding: 'utf8', timeout: 60000,
  });
  assert.equal(run.status, 0, run.stderr);
  for (const text of ['onPictavoLoadStart', 'onPictavoProgress', 'onPictavoLoad {"width":344,"height":240}',
    'missing.png contain      onPictavoError', 'clearMemoryCache() resolved to true', 'clearDiskCache() resolved to true',
    `screen drawn: ${png}`]) {
    assert.ok(run.stdout.includes(text), `no "${text}" in:\n${run.stdout}`);
  }
  // What each step printed as changed ("changed: memoryHits +1, ..."), and what it left cached.
  const step = (title) => {
    const at = run.stdout.indexOf(`\n${title}`);
    assert.ok(at >= 0, `no step "${title}" in:\n${run.stdout}`);
    const [, changed, memory, disk] = run.stdout.slice(at).match(/\n  changed: (.*)\n  cached: (\d+) in memory, (\d+) on disk\n/);
    const deltas = changed === 'nothing' ? {} : Object.fromEntries(changed.split(', ').map((item) => {
      const [, name, delta] = item.match(/^(\w+) \+(\d+)$/);
      return [name, Number(delta)];
    }));
    return { deltas, cached: [Number(memory), Number(disk)] };
  };
  // The grid's split between disk and source depends on the workers' timing; its sums do not. Ten views
  // of two pictures: one memory lookup each, a disk lookup for each miss, a source read for each of those.
  const grid = step('After the grid');
  const count = (name) => grid.deltas[name] ?? 0;
  assert.equal(count('memoryHits') + count('memoryMisses'), 10, JSON.stringify(grid));
  assert.equal(count('diskHits') + count('diskMisses'), count('memoryMisses'), JSON.stringify(grid));
  assert.equal(count('sourceReads'), count('diskMisses'), JSON.stringify(grid));
  assert.ok(count('sourceReads') >= 2, JSON.stringify(grid));
  assert.deepEqual(grid.cached, [2, 2]);
  // Each step of the cache road changes exactly the counters it should.
  const road = [
    ['After the missing picture', { memoryMisses: 1, diskMisses: 1, sourceReads: 1 }, [2, 2]],
    ['After the preload', { memoryMisses: 1, diskMisses: 1, sourceReads: 1 }, [3, 3]],
    ['Served from the memory cache', { memoryHits: 1 }, [3, 3]],
    ['After clearMemoryCache, served from the disk cache', { memoryMisses: 1, diskHits: 1, memoryClears: 1 }, [1, 3]],
    ['After both clears, read from the source again',
      { memoryMisses: 1, diskMisses: 1, sourceReads: 1, memoryClears: 1, persistentClears: 1 }, [1, 1]],
  ];
  for (const [title, deltas, cached] of road) {
    assert.deepEqual(step(title), { deltas, cached }, title);
  }
  const bytes = fs.readFileSync(png);
  assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [1920, 1080]);
});
