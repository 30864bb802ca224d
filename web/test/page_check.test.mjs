// The page's check (the song measured once, the show stepped through against it) against the
// native `saviloma-tool check --json`, which plays the whole show: the same report, scene
// times and findings alike, on every demo of make_timing_demos.cpp (every effect's pace over
// quick, slow and odd tempos, jumps back and over, patterns broken off, a song that stands
// still, a short position the strobe misses for sixteen rounds, missing files, stray commands,
// no end record, 41 scenes over ten minutes) and on the example demo.
//
//   node --test web/test/page_check.test.mjs   (environment: NATIVE_BUILD, WEB_BUILD)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const nativeBuild = path.resolve(process.env.NATIVE_BUILD || path.join(root, 'build'));
const webBuild = path.resolve(process.env.WEB_BUILD || path.join(root, 'build-web'));
const run = promisify(execFile);

let work;
before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'saviloma-page-check-'));
  execFileSync('node', ['--no-experimental-fetch', path.join(webBuild, 'make-timing-demos-node.js'),
    work]);
  fs.cpSync(path.join(nativeBuild, 'example-demo'), path.join(work, 'example'), { recursive: true });
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

// check's exit status says how the show ends; the report is on standard output either way.
async function report(program, args) {
  try {
    return (await run(program, args, { maxBuffer: 1 << 24 })).stdout;
  } catch (e) {
    if (e.stdout === undefined || e.code === 'ENOENT') throw e;
    return e.stdout;
  }
}

test('the page\'s check gives the native report on every timing demo', async () => {
  const demos = fs.readdirSync(work).sort();
  assert.ok(demos.length > 20, demos.join(' '));
  // A few at a time: each side is a program of its own.
  const results = [];
  for (let i = 0; i < demos.length; i += 4) {
    results.push(...await Promise.all(demos.slice(i, i + 4).map(async (name) => {
      const dir = path.join(work, name);
      const [page, native] = await Promise.all([
        report('node', ['--no-experimental-fetch', path.join(webBuild, 'saviloma-page-check-node.js'), dir]),
        report(path.join(nativeBuild, 'saviloma-tool'), ['check', '--json', dir]),
      ]);
      // The stretches of flashes come from the scan-outs a whole show makes, which the page's
      // timeline does not; the page finds them apart, by playing the show (flashes.js).
      const played = JSON.parse(native);
      played.findings = played.findings.filter((f) => f.kind !== 'flashes');
      return { name, page: JSON.parse(page), native: played };
    })));
  }
  const kinds = new Set();
  for (const { name, page, native } of results) {
    assert.deepEqual(page, native, name);
    for (const f of native.findings) kinds.add(f.kind);
  }
  // The demos reach the findings that hang on the timeline, and the ones that stop the show.
  for (const kind of ['scene-never-ends', 'picture-missing', 'module-invalid', 'module-missing',
    'stray-command', 'effect-none', 'no-end-record']) {
    assert.ok(kinds.has(kind), `no demo has a ${kind} finding: ${[...kinds].join(' ')}`);
  }
  const messages = results.flatMap((r) => r.native.findings.map((f) => f.message)).join('\n');
  for (const hang of ['stands still', 'has not seen it there in 16 rounds', 'never plays from here']) {
    assert.ok(messages.includes(hang), `no scene that never ends because ${hang}`);
  }
});
