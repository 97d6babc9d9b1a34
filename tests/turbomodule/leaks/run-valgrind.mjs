// Runs the leak scenario in node under valgrind memcheck and fails when a loss record or a memory
// error belongs to the library under test (PICTAVO_AUTOLINK_LIBRARY).
//   node run-valgrind.mjs <valgrind> <node> <scenario.mjs>
//
// A loss record belongs to the library when the first frame of its allocation stack below the
// allocator and the C++ runtime lies in the library: what node, libc or the framework runtime stand-in
// allocate for their own purposes (even when called from the library) is theirs. One exception: the
// deferred that node allocates in napi_create_promise for the library is the library's to conclude.
// node frees it only then, and refuses to once an environment has stopped running JavaScript, so a
// promise still pending when its environment ends leaves it behind; the scenario prints how many it
// leaves so ("promises pending at an environment's end: N"), and no more may be lost. valgrind 3.19 cannot
// read the DWARF 5 that clang writes, so the libraries run as copies without debug information; their
// symbol tables still name every frame.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [valgrind, node, scenario] = process.argv.slice(2);
const library = process.env.PICTAVO_AUTOLINK_LIBRARY;
const addon = process.env.PICTAVO_AUTOLINK_ADDON;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pictavo-bridge-valgrind-'));

function strippedCopy(file) {
  const copy = path.join(dir, path.basename(file));
  execFileSync('objcopy', ['--strip-debug', file, copy]);
  return copy;
}

// The library, the addon, the host addon when the scenario uses one, and their dependencies built
// beside them (not the system's).
const libraryCopy = strippedCopy(library);
const addonCopy = strippedCopy(addon);
const hostAddon = process.env.PICTAVO_HOST_ADDON;
const hostAddonCopy = hostAddon && strippedCopy(hostAddon);
for (const binary of [library, hostAddon].filter(Boolean)) {
  for (const line of execFileSync('ldd', [binary], { encoding: 'utf8' }).split('\n')) {
    const found = /=>\s+(\/\S+)/.exec(line);
    if (found && !/^\/(usr\/)?lib/.test(found[1]) && !fs.existsSync(path.join(dir, path.basename(found[1])))) {
      strippedCopy(found[1]);
    }
  }
}

const xml = path.join(dir, 'memcheck.xml');
const run = spawnSync(valgrind, [
  '--tool=memcheck', '--leak-check=full', '--show-leak-kinds=all', '--errors-for-leak-kinds=none',
  '--num-callers=40', '--xml=yes', `--xml-file=${xml}`, node, scenario,
], {
  env: {
    ...process.env,
    LD_LIBRARY_PATH: dir,
    PICTAVO_AUTOLINK_LIBRARY: libraryCopy,
    PICTAVO_AUTOLINK_ADDON: addonCopy,
    ...(hostAddonCopy ? { PICTAVO_HOST_ADDON: hostAddonCopy } : {}),
    IXOR_STANDIN_LOG_FILE: path.join(dir, 'log.jsonl'),
  },
  encoding: 'utf8',
  maxBuffer: 64 * 1024 * 1024,
});
process.stdout.write(run.stdout);
if (run.status !== 0 || !run.stdout.includes('scenario complete')) {
  process.stderr.write(run.stderr);
  console.error(`the scenario failed under valgrind (status ${run.status}, signal ${run.signal})`);
  process.exit(1);
}

const decode = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
const ours = (frame) => frame.obj !== undefined && path.basename(frame.obj) === path.basename(library);
const ALLOCATOR = /^(malloc|calloc|realloc|free|memalign|posix_memalign|aligned_alloc|operator new|operator delete)\b/;
const notOwner = (frame) => ALLOCATOR.test(frame.fn ?? '') || /vgpreload|libstdc\+\+|libgcc_s/.test(frame.obj ?? '');

const report = fs.readFileSync(xml, 'utf8');
const findings = [];
let records = 0;
let deferreds = 0;
for (const [error] of report.matchAll(/<error>[\s\S]*?<\/error>/g)) {
  records += 1;
  const kind = /<kind>(.*?)<\/kind>/.exec(error)[1];
  const stack = /<stack>([\s\S]*?)<\/stack>/.exec(error)?.[1] ?? '';
  const frames = [...stack.matchAll(/<frame>([\s\S]*?)<\/frame>/g)].map(([, f]) => ({
    fn: /<fn>([\s\S]*?)<\/fn>/.exec(f)?.[1] && decode(/<fn>([\s\S]*?)<\/fn>/.exec(f)[1]),
    obj: /<obj>([\s\S]*?)<\/obj>/.exec(f)?.[1],
  }));
  const isLeak = kind.startsWith('Leak_');
  const ownerIndex = frames.findIndex((frame) => !notOwner(frame));
  const owner = frames[ownerIndex];
  if (isLeak && owner?.fn === 'napi_create_promise' && frames[ownerIndex + 1] && ours(frames[ownerIndex + 1])) {
    deferreds += Number(/<leakedblocks>(\d+)<\/leakedblocks>/.exec(error)[1]);
    continue;
  }
  if (isLeak ? owner && ours(owner) : frames.some(ours)) {
    const what = decode((/<text>([\s\S]*?)<\/text>/.exec(error) ?? /<what>([\s\S]*?)<\/what>/.exec(error) ?? [, kind])[1]);
    findings.push(`${kind}: ${what}\n    ${frames.slice(0, 12).map((f) => `${f.fn ?? '?'} (${path.basename(f.obj ?? '?')})`).join('\n    ')}`);
  }
}
const pending = Number(/^promises pending at an environment's end: (\d+)$/m.exec(run.stdout)?.[1] ?? 0);
if (deferreds > pending) {
  findings.push(`${deferreds} deferreds of promises never concluded, more than the ${pending} pending at an environment's end`);
}
console.log(`${records} valgrind records, ${findings.length} from ${path.basename(library)}; ${deferreds} deferreds kept by node`);
for (const finding of findings) console.log(finding);
fs.rmSync(dir, { recursive: true, force: true });
process.exit(findings.length === 0 ? 0 : 1);
