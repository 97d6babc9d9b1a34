// Promise settlement under load: many promises settled from several native threads at once.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { loadModule, log, releaseAfterEach } from './harness.mjs';

const m = loadModule();
releaseAfterEach(m);

describe('settling from many threads at once', () => {
  it('delivers 10,000 promises settled from 8 native threads, each exactly once', async () => {
    const count = 10000;
    const mark = log.mark();
    const deliveries = new Array(count).fill(0);
    const promises = [];
    for (let id = 0; id < count; ++id) {
      promises.push(m.deferToPool(id).then((value) => {
        deliveries[value] += 1;
        return value;
      }));
    }
    assert.equal(m.releasePool(8), count);
    const values = await Promise.all(promises);
    m.joinWorkers();
    // Each promise resolved with its own id, and no id arrived twice or went missing.
    assert.deepEqual(values, Array.from({ length: count }, (_, id) => id));
    assert.equal(deliveries.filter((n) => n !== 1).length, 0);
    assert.deepEqual(log.since(mark), []);
  });
});
