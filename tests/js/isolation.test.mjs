// A failed test is reported once, by itself, and quickly: what it left in the host is let go after it,
// so the next test finds the host as it was and the file still ends; and a wait for an event that
// cannot come any more fails at once rather than at its timeout.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { describe, it } from 'node:test';

import { MountedView, loadBoth, makeImages, restoreAfterEach, tempFile } from './harness.mjs';

const { host } = loadBoth();
restoreAfterEach(host);

describe('a wait for an event', () => {
  it('fails once the host has settled without it, whatever its timeout', async () => {
    const view = new MountedView(host, { resizeMode: 'contain' });  // no source: nothing is loaded
    await assert.rejects(view.until('onPictavoLoadEnd', { timeout: 60000 }),
      /^Error: view \d+: no onPictavoLoadEnd, and the host has settled/);
    view.unmount();
  });
});

// The first test fails with a view mounted, a MANUAL load held and a host failure armed; the second
// needs none of them.
const SCENARIO = (missing) => `
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { MountedView, loadBoth, restoreAfterEach } from ${JSON.stringify(new URL('./harness.mjs', import.meta.url).href)};

const { host } = loadBoth();
restoreAfterEach(host);

it('fails, leaving what it made', () => {
  host.setLoadMode('manual');
  new MountedView(host, { source: { uri: 'file:///held.png' } });
  host.failNth('host', 'IContext.getEventEmitter', 1, 'com.ulmeda.ixor.InvalidOperationError', 'armed, never reached');
  assert.fail('the fault this test finds');
});

it('finds the host as the first one found it', () => {
  assert.equal(host.mountedCount(), 0);
  assert.deepEqual(host.pendingLoads(), []);
  // The mount asks for the emitter, which fails no more, and its load runs in REAL mode.
  const view = new MountedView(host, { source: { uri: ${JSON.stringify(missing)} } });
  assert.deepEqual(host.pendingLoads(), []);
  assert.equal(host.waitIdle(10000), true);
  view.unmount();
});
`;

describe('a test that fails with things left in the host', () => {
  it('is the only failure of its file, and the file ends', () => {
    const file = tempFile('fails-once.test.mjs');
    fs.writeFileSync(file, SCENARIO(makeImages().missing));
    // The child is a test run of its own, not a part of this one.
    const { NODE_TEST_CONTEXT, ...env } = process.env;
    const run = spawnSync(process.execPath, ['--test', '--test-reporter=tap', file], {
      env: { ...env, IXOR_STANDIN_LOG_FILE: tempFile('fails-once-log.jsonl') }, encoding: 'utf8', timeout: 60000,
    });
    assert.equal(run.signal, null, `the file did not end:\n${run.stdout}${run.stderr}`);
    const failed = [...run.stdout.matchAll(/^not ok \d+ - (.*)$/gm)].map((m) => m[1]);
    assert.deepEqual(failed, ['fails, leaving what it made'], run.stdout);
    assert.match(run.stdout, /^# pass 1$/m);
    assert.equal(run.status, 1, run.stderr);
  });
});
