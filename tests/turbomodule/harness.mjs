// Shared helpers of the bridge's JavaScript tests: loading the test module through the auto-link
// door, reading the framework log lines that the stand-in runtime appends to IXOR_STANDIN_LOG_FILE,
// running scenarios in child node processes, and the shapes of the bridge's check messages.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { afterEach } from 'node:test';

export const LOGGER = 'TavrinScript.TurboModule';
export const DEBUG = 0;
export const INFO = 1;
export const ERROR = 3;

const require = createRequire(import.meta.url);
const addon = process.env.PICTAVO_AUTOLINK_ADDON;
if (!addon || !process.env.PICTAVO_AUTOLINK_LIBRARY) {
  throw new Error('PICTAVO_AUTOLINK_ADDON and PICTAVO_AUTOLINK_LIBRARY must name the auto-link addon and the test module library');
}

const tempDir = fs.mkdtempSync(path.join(os.tmpdir(), 'pictavo-bridge-'));
process.on('exit', () => fs.rmSync(tempDir, { recursive: true, force: true }));
let files = 0;
export function tempFile(name) {
  return path.join(tempDir, `${files++}-${name}`);
}

// This process's log file, set before the module (and the stand-in runtime) is loaded; the runtime
// reads the variable for every line. Tests take a mark and look at the lines written after it.
if (!process.env.IXOR_STANDIN_LOG_FILE) process.env.IXOR_STANDIN_LOG_FILE = tempFile('log.jsonl');
const logPath = process.env.IXOR_STANDIN_LOG_FILE;

export function readLog(file = logPath) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((line) => line !== '').map((line) => JSON.parse(line));
}

export const log = {
  mark() {
    return readLog().length;
  },
  // The bridge logger's lines written since `mark`, as {level, text}.
  since(mark) {
    return readLog().slice(mark).filter((line) => line.logger === LOGGER).map(({ level, text }) => ({ level, text }));
  },
};

export function loadModule() {
  return require(addon);
}

// For a test file that loads the module, once: after each of its tests, what the test module holds
// for a test is let go, however the test ended. Promises parked by deferToPool stay pending, and keep
// node running, until releasePool; the module's threads are joined; an armed allocation failure and
// failing logger calls are disarmed. (The threads of outliveUntilReleased are not: their release
// lasts for the process, and the tests that hold them release them in their own child.)
export function releaseAfterEach(m) {
  afterEach(() => {
    m.releasePool(1);
    m.joinWorkers();
    m.disarmAllocationFailure();
    m.clearLoggerFailures();
  });
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// "(<file>:<line>) - <text> (failed assertion: <condition>)"; `text` a string (exact) or a RegExp source.
export function checkMessage(file, text, condition) {
  const body = text instanceof RegExp ? text.source : escapeRegExp(text);
  return new RegExp(`^\\(${escapeRegExp(file)}:\\d+\\) - ${body} \\(failed assertion: ${escapeRegExp(condition)}\\)$`);
}

// The Node-API form; `detail` matches the runtime's message or the status number.
export function napiMessage(file, text, detail = /.+?/) {
  return checkMessage(file, new RegExp(`napi_status: (?:${detail.source}), ${escapeRegExp(text)}`), 'false');
}

// Runs an ES module source in a child node process with its own log file. Returns the exit status,
// the output and the bridge logger's lines.
export function runChild(source, { env = {}, timeout = 60000 } = {}) {
  const childLog = tempFile('child-log.jsonl');
  const result = spawnSync(process.execPath, ['--input-type=module', '-e', source], {
    env: { ...process.env, IXOR_STANDIN_LOG_FILE: childLog, ...env },
    encoding: 'utf8',
    timeout,
  });
  const lines = readLog(childLog).filter((line) => line.logger === LOGGER).map(({ level, text }) => ({ level, text }));
  return { status: result.status, signal: result.signal, stdout: result.stdout, stderr: result.stderr, lines };
}

// The first lines of a child's source: `require`, and the test module as `m`. A worker started in the
// child needs `execArgv: []`, or it inherits the child's --input-type=module.
export const CHILD_PRELUDE = `import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);`;
export const LOAD_IN_CHILD = `${CHILD_PRELUDE}
const m = require(process.env.PICTAVO_AUTOLINK_ADDON);`;

// A delivery posted through a thread-safe function runs on a later turn of the event loop.
export const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 20));
