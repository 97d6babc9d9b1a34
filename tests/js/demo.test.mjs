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
  // Each step of the cache road changes only the counters it should.
  assert.match(run.stdout, /Served from the memory cache:\n.*\n  changed: memoryHits \d+ -> \d+\n/);
  assert.match(run.stdout, /served from the disk cache:\n.*\n  changed: memoryMisses \d+ -> \d+, diskHits 0 -> 1, memoryClears 0 -> 1/);
  assert.match(run.stdout, /read from the source again:\n.*\n  changed: memoryMisses \d+ -> \d+, diskMisses \d+ -> \d+, sourceReads \d+ -> \d+, memoryClears 1 -> 2, persistentClears 0 -> 1/);
  const bytes = fs.readFileSync(png);
  assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [1920, 1080]);
});
