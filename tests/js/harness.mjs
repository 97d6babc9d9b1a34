// Shared helpers of the library's end-to-end tests in node: both doors in this one process (the host
// addon installs the stand-in toolkit and drives the views, the auto-link addon registers the
// TurboModule), the test pictures, views whose events are collected, and the image code's log lines.
//
// The environment names the pieces: PICTAVO_HOST_ADDON (pictavo_host.node), PICTAVO_AUTOLINK_ADDON and
// PICTAVO_AUTOLINK_LIBRARY (the auto-link door and libpictavo.so), PICTAVO_MAKE_IMAGES (the picture
// generator).
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { afterEach } from 'node:test';

import { LOGGER, readLog, tempFile } from '../turbomodule/harness.mjs';

export { DEBUG, ERROR, INFO, LOGGER, checkMessage, napiMessage, readLog, tempFile } from '../turbomodule/harness.mjs';
export const IMAGE_LOGGER = 'com.ulmeda.tavrin.uitoolkit.react.pictavo';

const require = createRequire(import.meta.url);
for (const name of ['PICTAVO_HOST_ADDON', 'PICTAVO_AUTOLINK_ADDON', 'PICTAVO_AUTOLINK_LIBRARY', 'PICTAVO_MAKE_IMAGES']) {
  if (!process.env[name]) throw new Error(`${name} must be set (see tests/js/harness.mjs)`);
}
export const LIBRARY = process.env.PICTAVO_AUTOLINK_LIBRARY;

// The toolkit is installed before the module registers: its constructor looks the view module up.
export function loadBoth() {
  const host = require(process.env.PICTAVO_HOST_ADDON);
  host.installToolkit();
  const pictavo = require(process.env.PICTAVO_AUTOLINK_ADDON);
  host.start(LIBRARY);
  return { host, pictavo };
}

// For a test file, once: after each of its tests, whatever the test left is let go, however it ended.
// A view left mounted keeps node running and shows in the next test's counts, a load held in MANUAL
// mode keeps its listener, and an armed failure, a load mode or a worker count changes what the next
// test sees; so a failed test strands nothing, holds the file open for nobody, and is the only one
// to report its fault.
export function restoreAfterEach(host) {
  afterEach(() => {
    host.unmountAll();
    // Waits for running loads; finishes held ones; REAL mode, default workers, empty caches, no
    // failures armed in the toolkit, its counts zeroed.
    host.resetToolkit();
    host.clearFailures();  // those armed in the host and the runtime too
  });
}

// The generator's standard set in a fresh folder: {pattern: file:// URI of pattern.png, ...}.
export function makeImages(extra = []) {
  const dir = path.dirname(tempFile('images/x'));
  const folder = path.join(dir, `images-${process.pid}-${Math.random().toString(36).slice(2)}`);
  fs.mkdirSync(folder, { recursive: true });
  // The generator is a program of the build: in the AddressSanitizer build it carries its own runtime,
  // which must not meet the one preloaded into node.
  const { LD_PRELOAD, ...env } = process.env;
  execFileSync(process.env.PICTAVO_MAKE_IMAGES, [folder], { env });
  for (const [name, width, height] of extra) {
    execFileSync(process.env.PICTAVO_MAKE_IMAGES, [folder, name, String(width), String(height)], { env });
  }
  const uri = (name) => `file://${path.join(folder, name)}`;
  return {
    folder,
    uri,
    pattern: uri('pattern.png'),
    photo: uri('photo.jpg'),
    corrupt: uri('corrupt.png'),
    missing: uri('no-such-picture.png'),
  };
}

// Lines of every logger written since `mark` (a readLog().length), as {logger, level, text}.
export const logLines = {
  mark: () => readLog().length,
  since: (mark, logger) => readLog().slice(mark).filter((l) => logger === undefined || l.logger === logger)
    .map(({ logger: name, level, text }) => ({ logger: name, level, text })),
};

// A mounted view whose events are collected as they arrive: {name, payload}.
export class MountedView {
  constructor(host, props, layout = { width: 256, height: 256 }) {
    this.host = host;
    this.events = [];
    this.waiters = [];
    this.id = host.mount(props, layout, (name, payload) => {
      this.events.push({ name, payload });
      this.waiters = this.waiters.filter((w) => !w());
    });
  }

  names() {
    return this.events.map((e) => e.name);
  }

  // Resolves with the event once `name` has arrived `count` times. A missing event fails its test at
  // once: the wait rejects as soon as the host has settled without it (no load left to run, every
  // event delivered: nothing more comes unless the test starts it), and after `timeout` ms in any case
  // (a load that never ends), well within CTest's limit.
  until(name, { count = 1, timeout = 10000 } = {}) {
    const wanted = count === 1 ? name : `${name} (${count} times)`;
    return new Promise((resolve, reject) => {
      let poll;
      let timer;
      const found = () => {
        const matching = this.events.filter((e) => e.name === name);
        if (matching.length < count) return false;
        clearInterval(poll);
        clearTimeout(timer);
        resolve(matching[count - 1]);
        return true;
      };
      const fail = (why) => {
        clearInterval(poll);
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== found);
        reject(new Error(`view ${this.id}: no ${wanted}${why}; got ${this.names()}`));
      };
      if (found()) return;
      this.waiters.push(found);
      // Every event delivered before a check has been looked at: once settled, the event is not coming.
      poll = setInterval(() => {
        if (this.host.settled()) fail(', and the host has settled (no load runs, every event is delivered)');
      }, 20);
      timer = setTimeout(() => fail(` within ${timeout} ms`), timeout);
      // A mounted view keeps node running, a wait alone does not: one left behind by a failed test (the
      // rest of a Promise.all) holds nothing open once its view is gone.
      poll.unref();
      timer.unref();
    });
  }

  unmount() {
    this.host.unmount(this.id);
  }
}

// Runs an ES module source in a child node process (with its own log file), for what can happen only
// once per process: the module's registration. Returns status, output and every log line.
export function runChild(source, { env = {}, timeout = 60000 } = {}) {
  const childLog = tempFile('child-log.jsonl');
  const result = spawnSync(process.execPath, ['--input-type=module', '-e', source], {
    env: { ...process.env, IXOR_STANDIN_LOG_FILE: childLog, ...env },
    encoding: 'utf8',
    timeout,
  });
  const lines = readLog(childLog).map(({ logger, level, text }) => ({ logger, level, text }));
  return { status: result.status, signal: result.signal, stdout: result.stdout, stderr: result.stderr, lines };
}

export const CHILD_PRELUDE = `import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const host = require(process.env.PICTAVO_HOST_ADDON);`;

export { LOGGER as BRIDGE_LOGGER };
