// A plain static file server for the page: files only, their usual types, no special headers.
//   node web/serve.cjs [--root DIR] [--prefix /PATH/] [--port N] [--host ADDRESS]
// Serves DIR (default build-web/site) under PATH (default /) and prints the address.
// Port 0 takes a free one; the address printed is the one to open.
//
// Only regular files beneath DIR are served: a name with "..", "." or an empty component,
// an encoded slash or backslash, a NUL, or one that leads out of DIR through a symbolic link
// names no file (404); a request it cannot read at all gets 400, and the server goes on.
// Where a file has a pre-compressed form beside it (FILE.br, FILE.gz, made by web/build.sh)
// and the request's Accept-Encoding allows it, that form is sent with Content-Encoding.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const root = path.resolve(option('--root', path.join(__dirname, '..', 'build-web', 'site')));
let prefix = option('--prefix', '/');
if (!prefix.startsWith('/')) prefix = `/${prefix}`;
if (!prefix.endsWith('/')) prefix += '/';
const port = Number(option('--port', '8070'));
const host = option('--host', '127.0.0.1');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.wasm': 'application/wasm',
  '.zip': 'application/zip', '.png': 'image/png', '.gz': 'application/gzip',
  '.br': 'application/octet-stream',
};
// The pre-compressed forms, the one preferred first where the request allows both equally.
const ENCODINGS = [{ name: 'br', suffix: '.br' }, { name: 'gzip', suffix: '.gz' }];

if (!fs.existsSync(path.join(root, 'index.html'))) {
  console.error(`serve: no page in ${root} (build it with ./setup web)`);
  process.exit(1);
}
const realRoot = fs.realpathSync(root);

class HttpError extends Error {
  constructor(status) {
    super(http.STATUS_CODES[status]);
    this.status = status;
  }
}

// The path beneath the site that a request target names, as components; throws HttpError.
function requestedComponents(target) {
  // The absolute form (a proxy's "GET http://host/path") names the same path.
  const absolute = /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*/i.exec(target);
  if (absolute) target = target.slice(absolute[0].length) || '/';
  let raw = target.split(/[?#]/, 1)[0];
  if (!raw.startsWith('/') || raw.includes('\\')) throw new HttpError(400);
  if (`${raw}/` === prefix) return null;  // the prefix without its slash: redirected
  if (!raw.startsWith(prefix)) throw new HttpError(404);
  raw = raw.slice(prefix.length);
  const components = raw === '' ? [] : raw.split('/');
  if (components.length && components[components.length - 1] === '') components.pop();
  const names = components.map((part) => {
    let name;
    try {
      name = decodeURIComponent(part);
    } catch {
      throw new HttpError(400);  // a % without two hex digits, or bytes that are not UTF-8
    }
    if (name.includes('\0')) throw new HttpError(400);
    if (name === '' || name === '.' || name === '..' || /[/\\]/.test(name)) {
      throw new HttpError(404);
    }
    return name;
  });
  if (raw === '' || raw.endsWith('/')) names.push('index.html');
  return names;
}

// Opens a regular file beneath the site without waiting on a FIFO or a device: its
// descriptor and size, or null when there is none such.
function openInside(components) {
  let real;
  try {
    real = fs.realpathSync(path.join(realRoot, ...components));
  } catch {
    return null;
  }
  if (!real.startsWith(realRoot + path.sep)) return null;
  let fd;
  try {
    const { O_RDONLY, O_NONBLOCK, O_NOFOLLOW } = fs.constants;
    fd = fs.openSync(real, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  } catch {
    return null;
  }
  const st = fs.fstatSync(fd);
  if (!st.isFile()) {
    fs.closeSync(fd);
    return null;
  }
  return { fd, size: st.size };
}

// The encodings a request's Accept-Encoding allows, by its weights ("br;q=0" refuses br,
// "*" stands for the ones it does not name).
function acceptedEncodings(header) {
  const weights = new Map();
  for (const item of (header || '').split(',')) {
    const [token, ...params] = item.trim().toLowerCase().split(';');
    if (!token) continue;
    let q = 1;
    for (const p of params) {
      const m = /^\s*q\s*=\s*([0-9.]+)\s*$/.exec(p);
      if (m) q = Number(m[1]);
    }
    weights.set(token, q);
  }
  const weight = (name) => weights.get(name) ?? weights.get('*') ?? 0;
  return ENCODINGS.filter((e) => weight(e.name) > 0)
    .sort((a, b) => weight(b.name) - weight(a.name));
}

function answer(req, res, status, headers = {}, body = '') {
  if (status >= 400) {
    body = `${http.STATUS_CODES[status].toLowerCase()}\n`;
    headers = { 'Content-Type': 'text/plain; charset=utf-8', ...headers };
  }
  res.writeHead(status, { 'Content-Length': Buffer.byteLength(body), ...headers });
  res.end(req.method === 'HEAD' ? undefined : body);
}

function serve(req, res) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    answer(req, res, 405, { Allow: 'GET, HEAD' });
    return;
  }
  const components = requestedComponents(req.url);
  if (components === null) {
    answer(req, res, 301, { Location: prefix });
    return;
  }
  const plain = openInside(components);
  if (plain === null) throw new HttpError(404);
  const name = components[components.length - 1];
  const headers = { 'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream' };
  let file = plain;
  const last = components.length - 1;
  const forms = ENCODINGS.map((e) => ({ ...e,
    file: openInside([...components.slice(0, last), name + e.suffix]) }));
  if (forms.some((f) => f.file !== null)) headers.Vary = 'Accept-Encoding';
  for (const encoding of acceptedEncodings(req.headers['accept-encoding'])) {
    const form = forms.find((f) => f.name === encoding.name);
    if (form.file !== null) {
      file = form.file;
      headers['Content-Encoding'] = form.name;
      break;
    }
  }
  for (const f of [plain, ...forms.map((form) => form.file)]) {
    if (f !== null && f !== file) fs.closeSync(f.fd);
  }
  headers['Content-Length'] = file.size;
  res.writeHead(200, headers);
  if (req.method === 'HEAD') {
    fs.closeSync(file.fd);
    res.end();
    return;
  }
  const stream = fs.createReadStream(null, { fd: file.fd });
  stream.on('error', () => res.destroy());
  stream.pipe(res);
}

const server = http.createServer((req, res) => {
  try {
    serve(req, res);
  } catch (e) {
    if (!(e instanceof HttpError)) console.error(`serve: ${req.url}: ${e.stack || e}`);
    if (!res.headersSent) answer(req, res, e instanceof HttpError ? e.status : 500);
    else res.destroy();
  }
});
// A request the parser cannot read gets 400 and its connection closed; the server goes on.
server.on('clientError', (err, socket) => {
  if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
  else socket.destroy();
});
server.listen(port, host, () => {
  console.log(`http://${host}:${server.address().port}${prefix}`);
});
