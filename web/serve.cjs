// A plain static file server for the page: files only, their usual types, no special headers.
//   node web/serve.cjs [--root DIR] [--prefix /PATH/] [--port N] [--host ADDRESS]
// Serves DIR (default build-web/site) under PATH (default /) and prints the address.
// Port 0 takes a free one; the address printed is the one to open.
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
  '.zip': 'application/zip', '.png': 'image/png',
};

if (!fs.existsSync(path.join(root, 'index.html'))) {
  console.error(`serve: no page in ${root} (build it with ./setup web)`);
  process.exit(1);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://localhost');
  let name = decodeURIComponent(url.pathname);
  if (`${name}/` === prefix) {
    res.writeHead(301, { Location: prefix });
    res.end();
    return;
  }
  if (!name.startsWith(prefix)) {
    res.writeHead(404).end('not found');
    return;
  }
  name = name.slice(prefix.length);
  if (name === '' || name.endsWith('/')) name += 'index.html';
  const file = path.resolve(root, name);
  if (file !== root && !file.startsWith(root + path.sep)) {
    res.writeHead(404).end('not found');
    return;
  }
  fs.readFile(file, (err, data) => {
    if (err) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(data);
  });
});
server.listen(port, host, () => {
  console.log(`http://${host}:${server.address().port}${prefix}`);
});
