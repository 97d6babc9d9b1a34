// Runs both sides of each benchmark in this node process and prints one ratio a line:
//   <name>: <bridge time / hand-written time> (target <= 1.5)
// Rounds alternate between the sides; each side's time is its median round. --quick only shows that
// everything runs.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const bridge = require(process.env.PICTAVO_AUTOLINK_ADDON);
const baseline = require(process.env.PICTAVO_BRIDGE_BASELINE);
const quick = process.argv.includes('--quick');
const rounds = quick ? 3 : 15;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function compare(name, bridgeRound, baselineRound) {
  await bridgeRound();
  await baselineRound();
  const times = { bridge: [], baseline: [] };
  for (let round = 0; round < rounds; ++round) {
    for (const [side, run] of round % 2 === 0 ? [['bridge', bridgeRound], ['baseline', baselineRound]]
      : [['baseline', baselineRound], ['bridge', bridgeRound]]) {
      const start = process.hrtime.bigint();
      await run();
      times[side].push(Number(process.hrtime.bigint() - start) / 1e6);
    }
  }
  const ratio = median(times.bridge) / median(times.baseline);
  console.log(`${name}: ${ratio.toFixed(3)} (target <= 1.5)`);
  console.error(`  ${name}: bridge ${median(times.bridge).toFixed(2)} ms, hand-written ${median(times.baseline).toFixed(2)} ms per round`);
}

const sources = Array.from({ length: 10000 }, (_, i) => ({ uri: `https://example.com/images/${i}.png`, priority: i % 3 ? 'normal' : 'high' }));
const calls = quick ? 2 : 20;
await compare('vector_of_jsobject',
  () => { for (let i = 0; i < calls; ++i) bridge.takeObjects(sources); },
  () => { for (let i = 0; i < calls; ++i) baseline.deepCopyObjects(sources); });

const promises = quick ? 100 : 2000;
await compare('promise_resolved_on_thread',
  async () => { for (let i = 0; i < promises; ++i) await bridge.resolveOnWorker(); },
  async () => { for (let i = 0; i < promises; ++i) await baseline.bareResolveOnWorker(); });
