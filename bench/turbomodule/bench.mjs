// The image TurboModule's benchmarks, both sides in this node process over the toolkit stand-in:
//   preload_1000_sources: <"preload" through the library / the hand-written function> (target <= 1.5)
//     (RECORD mode: the toolkit only records each prefetch; the image logger's INFO lines are off on
//     both sides, so the library's listener costs one level test)
//   mount_to_load_memory_cached_256: the median time from mounting a view to its "onPictavoLoad" for a
//     256x256 picture in the memory cache (a figure, no target)
// Rounds alternate between the sides; each side's time is its median round. --quick only shows that
// everything runs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const host = require(process.env.PICTAVO_HOST_ADDON);
host.installToolkit();
const pictavo = require(process.env.PICTAVO_AUTOLINK_ADDON);
const baseline = require(process.env.PICTAVO_PRELOAD_BASELINE);
host.start(process.env.PICTAVO_AUTOLINK_LIBRARY);
const quick = process.argv.includes('--quick');
const rounds = quick ? 3 : 21;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function compare(name, libraryRound, baselineRound) {
  libraryRound();
  baselineRound();
  const times = { library: [], baseline: [] };
  for (let round = 0; round < rounds; ++round) {
    for (const [side, run] of round % 2 === 0 ? [['library', libraryRound], ['baseline', baselineRound]]
      : [['baseline', baselineRound], ['library', libraryRound]]) {
      const start = process.hrtime.bigint();
      run();
      times[side].push(Number(process.hrtime.bigint() - start) / 1e6);
      host.takeLoadCalls();
    }
  }
  const ratio = median(times.library) / median(times.baseline);
  console.log(`${name}: ${ratio.toFixed(3)} (target <= 1.5)`);
  console.error(`  ${name}: library ${median(times.library).toFixed(2)} ms, hand-written ${median(times.baseline).toFixed(2)} ms per round`);
}

host.setLoadMode('record');
const sources = Array.from({ length: 1000 }, (_, i) => ({ uri: `file:///images/${i}.png`, priority: ['low', 'normal', 'high'][i % 3] }));
host.setLogLevel('', 1, false);  // INFO off on every logger
const calls = quick ? 1 : 10;
compare('preload_1000_sources',
  () => { for (let i = 0; i < calls; ++i) pictavo.preload(sources); },
  () => { for (let i = 0; i < calls; ++i) baseline.preload(sources); });

// Mount to load, memory-cached: the picture is read once, then every view is served from memory.
host.setLoadMode('real');
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'pictavo-bench-'));
execFileSync(process.env.PICTAVO_MAKE_IMAGES, [folder, 'bench.png', '256', '256']);
const uri = `file://${path.join(folder, 'bench.png')}`;
function mountUntilLoad() {
  return new Promise((resolve) => {
    const start = process.hrtime.bigint();
    const id = host.mount({ source: { uri } }, { width: 256, height: 256 }, (name) => {
      if (name === 'onPictavoLoad') {
        const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
        host.unmount(id);
        resolve(elapsed);
      }
    });
  });
}
await mountUntilLoad();
const before = host.cacheCounters();
const views = quick ? 20 : 1000;
const times = [];
for (let i = 0; i < views; ++i) times.push(await mountUntilLoad());
const after = host.cacheCounters();
console.log(`mount_to_load_memory_cached_256: median ${median(times).toFixed(3)} ms over ${views} views (${after.memoryHits - before.memoryHits} memory hits)`);
host.stop();
fs.rmSync(folder, { recursive: true, force: true });
