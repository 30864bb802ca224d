// The page's file server (web/serve.cjs) on a small site of its own: requests it cannot read
// get 400 and the server goes on; only regular files beneath the site are served (no way out
// by "..", encoded slashes or dots, absolute paths or a symbolic link, no wait on a FIFO);
// pre-compressed forms go to the requests whose Accept-Encoding allows them. And the built
// site carries those forms for its files.
//
//   node --test web/test/serve.test.mjs   (environment: WEB_BUILD)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const webBuild = path.resolve(process.env.WEB_BUILD || path.join(root, 'build-web'));

const SCRIPT = Buffer.from('export const x = "a line the compressed forms shrink";\n'.repeat(50));
let work, server, port;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'saviloma-serve-'));
  const site = path.join(work, 'site');
  fs.mkdirSync(path.join(site, 'sub'), { recursive: true });
  fs.mkdirSync(path.join(work, 'outside'));
  fs.writeFileSync(path.join(work, 'outside', 'secret.txt'), 'secret\n');
  fs.writeFileSync(path.join(work, 'secret.txt'), 'secret\n');
  fs.writeFileSync(path.join(site, 'index.html'), '<!doctype html>\n');
  fs.writeFileSync(path.join(site, 'sub', 'file.txt'), 'beneath\n');
  fs.writeFileSync(path.join(site, 'player.js'), SCRIPT);
  fs.writeFileSync(path.join(site, 'player.js.gz'), zlib.gzipSync(SCRIPT));
  fs.writeFileSync(path.join(site, 'player.js.br'), zlib.brotliCompressSync(SCRIPT));
  fs.symlinkSync('index.html', path.join(site, 'inside'));
  fs.symlinkSync('../outside', path.join(site, 'out'));
  fs.symlinkSync(path.join(work, 'secret.txt'), path.join(site, 'outfile'));
  execFileSync('mkfifo', [path.join(site, 'pipe')]);

  server = spawn('node', [path.join(root, 'web', 'serve.cjs'), '--root', site, '--prefix', '/p/',
    '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    server.stdout.once('data', (d) => resolve(d.toString().trim()));
    server.once('exit', (code) => reject(new Error(`the server ended (${code})`)));
  });
  port = Number(new URL(address).port);
});

after(() => {
  server?.kill();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// One request as the bytes given, on a connection of its own: status, headers, body.
function request(target, { method = 'GET', headers = {} } = {}) {
  const head = [`${method} ${target} HTTP/1.1`, 'Host: localhost', 'Connection: close',
    ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`), '', ''].join('\r\n');
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(Buffer.from(head, 'latin1')));
    const chunks = [];
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', reject);
    socket.on('end', () => {
      const all = Buffer.concat(chunks);
      const split = all.indexOf('\r\n\r\n');
      const lines = all.subarray(0, split).toString('latin1').split('\r\n');
      const fields = Object.fromEntries(lines.slice(1).map((l) => {
        const colon = l.indexOf(':');
        return [l.slice(0, colon).toLowerCase(), l.slice(colon + 1).trim()];
      }));
      resolve({ status: Number(lines[0].split(' ')[1]), headers: fields,
        body: all.subarray(split + 4) });
    });
  });
}

// A server that waits on the FIFO fails here rather than holding the run.
test('bad requests get 400, ways out of the site and what is no regular file 404',
  { timeout: 30000 }, async () => {
  const cases = [
    ['/p/', 200], ['/p/index.html', 200], ['/p/sub/file.txt', 200], ['/p/inside', 200],
    ['/p/index.html?x=%', 200], ['http://localhost/p/index.html', 200], ['/p', 301],
    ['/p/%00', 400], ['/p/%', 400], ['/p/%zz', 400], ['/p/%c3%28', 400],
    ['/p/index.html%00.js', 400], ['/p/..\\secret.txt', 400],
    ['/p/../secret.txt', 404], ['/p/%2e%2e/secret.txt', 404], ['/p/.%2E/secret.txt', 404],
    ['/p/%2e%2e%2fsecret.txt', 404], ['/p/..%2fsecret.txt', 404], ['/p/..%5csecret.txt', 404],
    ['/p/sub%2ffile.txt', 404], ['/p/sub%5Cfile.txt', 404], ['/p/./index.html', 404],
    ['/p//etc/passwd', 404], ['/p/%2fetc%2fpasswd', 404], ['//etc/passwd', 404],
    ['http://localhost/p/../secret.txt', 404], ['/secret.txt', 404],
    ['/p/out/secret.txt', 404], ['/p/outfile', 404], ['/p/pipe', 404], ['/p/sub', 404],
    ['/p/sub/', 404], ['/p/missing', 404],
  ];
  for (const [target, status] of cases) {
    const answer = await request(target);
    assert.equal(answer.status, status, target);
    assert.ok(!answer.body.includes('secret'), target);
  }
  assert.equal((await request('/p/index.html', { method: 'POST' })).status, 405);
  // A request line the HTTP parser refuses.
  assert.equal((await request('/p/a\0b')).status, 400);
  assert.equal(server.exitCode, null);
  assert.equal((await request('/p/')).body.toString(), '<!doctype html>\n');
});

test('the compressed form goes where Accept-Encoding allows it, the plain file elsewhere',
  async () => {
  const cases = [
    [undefined, null], ['gzip', 'gzip'], ['gzip, deflate, br, zstd', 'br'], ['br', 'br'],
    ['br;q=0, gzip', 'gzip'], ['br;q=0.5, gzip;q=0.8', 'gzip'], ['*', 'br'],
    ['*;q=0', null], ['identity', null], ['gzip;q=0, br;q=0', null], ['deflate', null],
  ];
  const decode = { gzip: zlib.gunzipSync, br: zlib.brotliDecompressSync };
  for (const [accept, encoding] of cases) {
    for (const method of ['GET', 'HEAD']) {
      const headers = accept === undefined ? {} : { 'Accept-Encoding': accept };
      const answer = await request('/p/player.js', { method, headers });
      const what = `${method} with ${accept}`;
      assert.equal(answer.status, 200, what);
      assert.equal(answer.headers['content-encoding'], encoding ?? undefined, what);
      assert.equal(answer.headers.vary, 'Accept-Encoding', what);
      assert.equal(answer.headers['content-type'], 'text/javascript; charset=utf-8', what);
      const suffix = { gzip: '.gz', br: '.br' }[encoding] ?? '';
      const size = fs.statSync(path.join(work, 'site', `player.js${suffix}`)).size;
      assert.equal(Number(answer.headers['content-length']), size, what);
      if (method === 'HEAD') {
        assert.equal(answer.body.length, 0, what);
      } else {
        assert.deepEqual(encoding ? decode[encoding](answer.body) : answer.body, SCRIPT, what);
      }
    }
  }
  // A file without compressed forms is the same for every request.
  const plain = await request('/p/index.html', { headers: { 'Accept-Encoding': 'br, gzip' } });
  assert.equal(plain.headers['content-encoding'], undefined);
  assert.equal(plain.headers.vary, undefined);
});

test('the built site has gzip and brotli forms of its files, each the file itself', () => {
  const site = path.join(webBuild, 'site');
  const names = fs.readdirSync(site, { recursive: true }).filter((n) => /\.(gz|br)$/.test(n));
  for (const big of ['saviloma-web.wasm', 'saviloma-web.js', 'index.html', 'player.js']) {
    assert.ok(names.includes(`${big}.gz`) && names.includes(`${big}.br`), big);
  }
  for (const name of names) {
    const original = fs.readFileSync(path.join(site, name.slice(0, -3)));
    const packed = fs.readFileSync(path.join(site, name));
    const unpack = name.endsWith('.gz') ? zlib.gunzipSync : zlib.brotliDecompressSync;
    const unpacked = unpack(packed);
    assert.ok(unpacked.equals(original), name);
  }
});
