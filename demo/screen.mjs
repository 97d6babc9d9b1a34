// A scripted TV screen: the library's two doors in one node process, over the stand-in UI toolkit and
// React host. It mounts a grid of NativePictavoView views (every resize mode, a PNG and a JPEG), a view
// of a missing picture, and the cache road (a preload, then views served from the memory cache, the
// disk cache after "clearMemoryCache", the source after "clearDiskCache"); it prints every event as it
// arrives and what each step changes in the cache counters, and draws the screen into a PNG.
//   node demo/screen.mjs <pictures folder> <output png>
// with PICTAVO_HOST_ADDON, PICTAVO_AUTOLINK_ADDON and PICTAVO_AUTOLINK_LIBRARY set (scripts/demo.sh).
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const [pictures, output] = process.argv.slice(2);
if (!pictures || !output) {
  console.error('usage: node demo/screen.mjs <pictures folder> <output png>');
  process.exit(2);
}
const uri = (name) => `file://${path.resolve(pictures, name)}`;

// The toolkit first: the TurboModule finds its view module when it registers.
const host = require(process.env.PICTAVO_HOST_ADDON);
host.installToolkit();
const pictavo = require(process.env.PICTAVO_AUTOLINK_ADDON);
host.start(process.env.PICTAVO_AUTOLINK_LIBRARY);

const SCREEN = { width: 1920, height: 1080 };
const GREEN = 0x3cc85aff;
const RED = 0xe0463cff;
const MODES = ['cover', 'contain', 'stretch', 'repeat', 'center'];

const views = [];  // {id, label, x, y, border}
function show(label, text) {
  console.log(`  ${label.padEnd(34)} ${text}`);
}

// Waits for `promise` at most WAIT_MS, then ends the demo with an error naming `what` (a string, or a
// function that tells it then): the mounted views keep node running, so a load end or a settlement
// that never comes would leave the demo waiting for ever.
const WAIT_MS = 10000;
function waitFor(promise, what) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${typeof what === 'function' ? what() : what} within ${WAIT_MS} ms`)), WAIT_MS);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Mounts a view and resolves with its events once "onPictavoLoadEnd" has arrived.
function mount(label, props, frame) {
  const entry = { label, x: frame.x, y: frame.y, border: 0, events: [] };
  const loaded = new Promise((resolve) => {
    entry.id = host.mount(props, { width: frame.width, height: frame.height }, (name, payload) => {
      entry.events.push(name);
      show(`[view ${String(entry.id).padStart(2)}] ${label}`, payload === undefined ? name : `${name} ${JSON.stringify(payload)}`);
      if (name === 'onPictavoLoad') entry.border = GREEN;
      if (name === 'onPictavoError') entry.border = RED;
      if (name === 'onPictavoLoadEnd') resolve(entry);
    });
    views.push(entry);
  });
  return waitFor(loaded, () => `onPictavoLoadEnd for [view ${entry.id}] ${label} (got ${entry.events.join(', ') || 'no event'})`);
}

// The cache road prints what each step itself changed, not totals: the grid before it shares the
// counters, and how its views split between the disk and the source depends on the workers' timing.
const CACHE_ENTRIES = ['memoryEntries', 'diskEntries'];
let last = host.cacheCounters();
function counters(title) {
  // Read once every callback has returned, so that no load of the step still counts.
  host.waitIdle(10000);
  const now = host.cacheCounters();
  const changed = Object.keys(now).filter((k) => !CACHE_ENTRIES.includes(k) && now[k] !== last[k])
    .map((k) => `${k} +${now[k] - last[k]}`);
  console.log(`\n${title}\n  changed: ${changed.length ? changed.join(', ') : 'nothing'}`);
  console.log(`  cached: ${now.memoryEntries} in memory, ${now.diskEntries} on disk`);
  last = now;
}

console.log(`Pictavo on a ${SCREEN.width}x${SCREEN.height} screen: views print "[view id] what: event payload"\n`);

// The grid: one column per resize mode, a PNG row and a JPEG row. The views are wider than the
// pattern (4:3) and the poster (2:3), so each fit shows its own way of filling the frame.
const cell = { width: 344, height: 240, gapX: 32, gapY: 40, left: 48, top: 48 };
console.log('The grid: pattern.png (128x96) and poster.jpg (240x360) in each resize mode');
const grid = [];
// The pattern's row is twice as wide as high, so that cover crops and contain leaves bars clearly.
for (const [row, picture, height] of [[0, 'pattern.png', 172], [1, 'poster.jpg', cell.height]]) {
  for (const [column, mode] of MODES.entries()) {
    grid.push(mount(`${picture} ${mode}`, { source: { uri: uri(picture) }, resizeMode: mode }, {
      x: cell.left + column * (cell.width + cell.gapX), y: cell.top + row * (cell.height + cell.gapY),
      width: cell.width, height,
    }));
  }
}
await Promise.all(grid);
counters('After the grid (one memory lookup per view; views of a picture loading at the same moment may each read the disk or the source):');

const road = { width: 344, height: 240, y: cell.top + 2 * (cell.height + cell.gapY) + 40 };
const roadX = (i) => cell.left + i * (cell.width + cell.gapX);

console.log('\nA missing picture');
await mount('missing.png contain', { source: { uri: uri('missing.png') }, resizeMode: 'contain' }, { x: roadX(0), y: road.y, ...road });
counters('After the missing picture (looked for in both caches, then at the source):');

console.log('\npreload([{uri: landscape.jpg, priority: "high"}])');
console.log(`  preload returned ${pictavo.preload([{ uri: uri('landscape.jpg'), priority: 'high' }])}`);
host.waitIdle(10000);
counters('After the preload (read from the source into both caches):');

console.log('\nA view of the preloaded picture');
await mount('landscape.jpg cover (memory)', { source: { uri: uri('landscape.jpg') }, resizeMode: 'cover' }, { x: roadX(1), y: road.y, ...road });
counters('Served from the memory cache:');

console.log(`\nclearMemoryCache() resolved to ${await waitFor(pictavo.clearMemoryCache(), 'settlement of clearMemoryCache()')}`);
await mount('landscape.jpg contain (disk)', { source: { uri: uri('landscape.jpg') }, resizeMode: 'contain' }, { x: roadX(2), y: road.y, ...road });
counters('After clearMemoryCache, served from the disk cache:');

console.log(`\nclearMemoryCache() resolved to ${await waitFor(pictavo.clearMemoryCache(), 'settlement of clearMemoryCache()')}, `
  + `clearDiskCache() resolved to ${await waitFor(pictavo.clearDiskCache(), 'settlement of clearDiskCache()')}`);
await mount('landscape.jpg stretch (source)', { source: { uri: uri('landscape.jpg') }, resizeMode: 'stretch' }, { x: roadX(3), y: road.y, ...road });
counters('After both clears, read from the source again:');

host.render(SCREEN.width, SCREEN.height, views.map(({ id, x, y, border }) => ({ view: id, x, y, border })), output);
console.log('\nOn the screen (green frame: loaded, red frame: error):');
console.log('  row 1: pattern.png in cover, contain, stretch, repeat, center');
console.log('  row 2: poster.jpg in cover, contain, stretch, repeat, center');
console.log('  row 3: missing.png (error), then landscape.jpg from the memory cache, the disk cache, the source');
console.log(`\nscreen drawn: ${path.resolve(output)}`);

for (const { id } of views) host.unmount(id);
host.stop();
