#!/usr/bin/env node
'use strict';
// The local demo farm: a stand-in for the render farm's download server and its tus upload
// endpoint (below "/files/", stored in <root>-uploads) on the loopback interface.
//
//   node farm/farm.js serve [options]   generate what is missing, then serve it
//   node farm/farm.js write [options]   only write the tree and its listings (for nginx)
//
// Options:
//   --root DIR              project root (default: .demo/farm in the repository)
//   --demo                  the demo render project (the default when no --folder is given)
//   --folder NAME=NxSIZE    a remote folder of N files of SIZE ("400x4MiB"); repeatable
//   --file FOLDER/PATH=SIZE one more file ("big/huge/take.bin=32MiB"); repeatable
//   --port N                listening port, 0 for any free one (default 0)
//   --authorization VALUE   required "Authorization" header value (default: none required)
//   --render SECONDS        keep rendering: a new frame every SECONDS in the first folder
//   --rate SIZE             at most SIZE per second for each file transfer ("2MiB")
//
// serve prints one JSON line on stdout once it listens:
//   {"url":"http://127.0.0.1:PORT","downloadURL":"http://127.0.0.1:PORT/dl/:folder",
//    "tusURL":"http://127.0.0.1:PORT/files/",...}
const http = require('http');
const path = require('path');
const { Router } = require('./lib/router');
const { registerDownloadServer } = require('./lib/download-server');
const { demoPlan, gridPlan, parseSize, writeProject } = require('./lib/project');
const { Renderer } = require('./lib/render');
const { tusRequestHandler } = require('./tus-endpoint');

function usage(message) {
  process.stderr.write(`farm: ${message}\nusage: node farm/farm.js serve|write [--root DIR] [--demo] ` +
    '[--folder NAME=NxSIZE]... [--file FOLDER/PATH=SIZE]... [--port N] [--authorization VALUE] [--render SECONDS] [--rate SIZE]\n');
  process.exit(2);
}

function parseArgs(argv) {
  const [command, ...rest] = argv;
  if (command !== 'serve' && command !== 'write') usage(`unknown command ${command || ''}`);
  const opts = {
    command,
    root: path.join(__dirname, '..', '.demo', 'farm'),
    demo: false,
    folders: [],
    files: [],
    port: 0,
    authorization: '',
    render: 0,
    rate: 0,
  };
  for (let i = 0; i < rest.length; i++) {
    const name = rest[i];
    const value = () => {
      if (i + 1 >= rest.length) usage(`${name} needs a value`);
      return rest[++i];
    };
    switch (name) {
      case '--root': opts.root = path.resolve(value()); break;
      case '--demo': opts.demo = true; break;
      case '--port': opts.port = Number(value()); break;
      case '--authorization': opts.authorization = value(); break;
      case '--render': opts.render = Number(value()); break;
      case '--rate': opts.rate = parseSize(value()); break;
      case '--folder': {
        const m = /^([^=]+)=(\d+)x(.+)$/.exec(value());
        if (!m) usage('--folder wants NAME=NxSIZE');
        opts.folders.push({ name: m[1], count: Number(m[2]), size: parseSize(m[3]) });
        break;
      }
      case '--file': {
        const m = /^([^/=]+)\/([^=]+)=(.+)$/.exec(value());
        if (!m) usage('--file wants FOLDER/PATH=SIZE');
        opts.files.push({ folder: m[1], path: m[2], size: parseSize(m[3]) });
        break;
      }
      default: usage(`unknown option ${name}`);
    }
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) usage('bad --port');
  return opts;
}

function plan(opts) {
  const custom = opts.folders.flatMap((f) => gridPlan(f.name, f.count, f.size));
  for (const f of opts.files) {
    let entry = custom.find((p) => p.folder === f.folder);
    if (!entry) custom.push(entry = { folder: f.folder, files: [] });
    entry.files.push({ path: f.path, size: f.size });
  }
  return opts.demo || custom.length === 0 ? [...demoPlan(), ...custom] : custom;
}

const log = (message) => process.stderr.write(`farm: ${message}\n`);

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const projectPlan = plan(opts);
  writeProject(opts.root, projectPlan, log);
  if (opts.command === 'write') return;

  const router = new Router();
  registerDownloadServer(router, { root: opts.root, authorization: opts.authorization, rate: opts.rate });
  router.add('/files', tusRequestHandler({ path: '/files', directory: `${opts.root}-uploads` }));
  const server = http.createServer((req, res) => router.handle(req, res));
  server.keepAliveTimeout = 90000;
  // Uploads of large chunks take longer than Node's default request timeout.
  server.requestTimeout = 0;

  let renderer = null;
  if (opts.render > 0) {
    renderer = new Renderer({ root: opts.root, folder: projectPlan[0].folder, intervalSeconds: opts.render, log });
  }
  server.listen(opts.port, '127.0.0.1', () => {
    const url = `http://127.0.0.1:${server.address().port}`;
    process.stdout.write(`${JSON.stringify({
      url,
      downloadURL: `${url}/dl/:folder`,
      tusURL: `${url}/files/`,
      root: opts.root,
      folders: projectPlan.map((p) => p.folder),
    })}\n`);
    if (renderer) renderer.start();
  });
  const stop = () => {
    if (renderer) renderer.stop();
    server.close(() => process.exit(0));
    server.closeAllConnections();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
