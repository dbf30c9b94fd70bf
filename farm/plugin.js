#!/usr/bin/env node
'use strict';
// A stand-in for a 3D application's plugin: sends one request to TARVOSync's plugin bridge on
// 127.0.0.1:7009, the way the plugins do (connect, send the whole request at once, read until
// the client closes the connection), and prints the answer as it came on stdout.
//
//   node farm/plugin.js [--port N] [--timeout S] COMMAND [options]
//
// Commands:
//   create        create a project and upload a scene to it ("create_and_upload")
//   existing      upload a scene to an existing project ("upload_existing_project"); --project ID
//   get PATH      ask the farm's web API through the client ("sweb_get_json"), for example
//                 "api/projects/downloadable?secure"
//   legacy        the older request without a method (renderer_id, priority_id, archive_path,
//                 job_name, start_sync)
//   raw JSON      send this text unchanged
//
// Scene options (create, existing, legacy):
//   --archive FILE          send this file instead of a generated scene archive
//   --scene NAME            the scene's name (default "Forest Flythrough Camera B"); the generated
//                           archive is "<out>/<NAME>.vu3"
//   --size SIZE             the generated archive's payload ("3MiB", default)
//   --out DIR               where the archive is generated (default: a folder in the temp dir)
//   --filename NAME         the upload block's "filename" (default: none, the client takes the
//                           archive's name); for legacy, the "job_name" (default: the archive's name)
//   --renderer N, --priority N   renderer_id and priority_id (default 3 and 2)
//   --no-disclaimer         leave "disclaimer" out of the project fields (the farm refuses them)
//   --email ADDRESS         an "email" in the project fields (default: none, the client adds the
//                           account's)
//   --windows-paths         send the archive's path as a Windows program under wine sees it
//                           (drive Z: is the Unix root: /tmp/a.vu3 becomes Z:\tmp\a.vu3), for a
//                           client running under wine
// Download block (create, existing; any of them adds the block, legacy: --start-sync):
//   --download              an empty download block: synchronise with the project's current setting
//   --local-folder DIR, --filter GLOB, --remote-subfolder PATH   its members
//
// The generated archive is a demo scene archive (farm/lib/scene-archive.js) that the farm checks
// byte for byte on arrival. stderr gets one "plugin: " line per step with the time the client
// took to answer. Exit status: 0 for an answer without "error", 1 for an error answer, 2 when no
// answer came (refused, closed without a word, or timed out), 64 for a bad command line.
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { writeSceneArchive } = require('./lib/scene-archive');
const { parseSize } = require('./lib/project');

const log = (message) => process.stderr.write(`plugin: ${message}\n`);

function usage(message) {
  process.stderr.write(`plugin: ${message}\nusage: node farm/plugin.js [--port N] [--timeout S] ` +
    'create|existing|get PATH|legacy|raw JSON [options] (described at the top of farm/plugin.js)\n');
  process.exit(64);
}

function parseArgs(argv) {
  const opts = {
    port: 7009,
    timeout: 120,
    command: null,
    positional: null,
    scene: 'Forest Flythrough Camera B',
    size: 3 * 1024 * 1024,
    out: path.join(os.tmpdir(), 'tarvo-plugin'),
    archive: null,
    filename: null,
    renderer: 3,
    priority: 2,
    disclaimer: true,
    email: null,
    project: null,
    download: null,
    startSync: false,
    windowsPaths: false,
  };
  const download = () => (opts.download = opts.download || {});
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${name} needs a value`);
      return argv[++i];
    };
    const integer = (text) => {
      if (!/^-?\d+$/.test(text)) usage(`${name} wants an integer, not ${JSON.stringify(text)}`);
      return Number(text);
    };
    switch (name) {
      case '--port': opts.port = integer(value()); break;
      case '--timeout': opts.timeout = Number(value()); break;
      case '--archive': opts.archive = value(); break;
      case '--scene': opts.scene = value(); break;
      case '--size':
        try {
          opts.size = parseSize(value());
        } catch (err) {
          usage(err.message);
        }
        break;
      case '--out': opts.out = value(); break;
      case '--filename': opts.filename = value(); break;
      case '--renderer': opts.renderer = integer(value()); break;
      case '--priority': opts.priority = integer(value()); break;
      case '--no-disclaimer': opts.disclaimer = false; break;
      case '--email': opts.email = value(); break;
      case '--project': opts.project = integer(value()); break;
      case '--download': download(); break;
      case '--local-folder': download().local_folder = value(); break;
      case '--filter': download().filter = value(); break;
      case '--remote-subfolder': download().remote_subfolder = value(); break;
      case '--start-sync': opts.startSync = true; break;
      case '--windows-paths': opts.windowsPaths = true; break;
      default:
        if (name.startsWith('--')) usage(`unknown option ${name}`);
        if (!opts.command) opts.command = name;
        else if (opts.positional === null && (opts.command === 'get' || opts.command === 'raw')) opts.positional = name;
        else usage(`unexpected argument ${JSON.stringify(name)}`);
    }
  }
  if (!['create', 'existing', 'get', 'legacy', 'raw'].includes(opts.command)) usage(`unknown command ${opts.command || ''}`);
  if ((opts.command === 'get' || opts.command === 'raw') && opts.positional === null) usage(`${opts.command} needs an argument`);
  if (opts.command === 'existing' && opts.project === null) usage('existing needs --project ID');
  if (!(opts.timeout > 0)) usage('bad --timeout');
  return opts;
}

// The archive to send: the given one, or a freshly generated demo scene archive.
function archivePath(opts) {
  if (opts.archive) {
    if (!fs.existsSync(opts.archive)) usage(`no file ${opts.archive}`);
    return path.resolve(opts.archive);
  }
  const file = path.resolve(opts.out, `${opts.scene.replace(/[/\\\0]/g, '_')}.vu3`);
  const { size, sha256 } = writeSceneArchive(file, { scene: opts.scene, size: opts.size });
  log(`scene archive ${file} (${size} bytes, payload sha256 ${sha256})`);
  return file;
}

// wine's drive Z: is the Unix root.
const windowsPath = (file) => `Z:${file.replace(/\//g, '\\')}`;

function buildRequest(opts) {
  if (opts.command === 'raw') return opts.positional;
  if (opts.command === 'get') return JSON.stringify({ method: 'sweb_get_json', url: opts.positional });
  const unixFile = archivePath(opts);
  const file = opts.windowsPaths ? windowsPath(unixFile) : unixFile;
  if (opts.command === 'legacy') {
    const request = {
      renderer_id: opts.renderer,
      priority_id: opts.priority,
      archive_path: file,
      job_name: opts.filename || path.basename(unixFile),
    };
    if (opts.startSync) request.start_sync = true;
    return JSON.stringify(request);
  }
  const upload = { file_path: file };
  if (opts.filename !== null) upload.filename = opts.filename;
  let request;
  if (opts.command === 'create') {
    const sweb = { renderer_id: opts.renderer, priority_id: opts.priority };
    if (opts.disclaimer) sweb.disclaimer = true;
    if (opts.email !== null) sweb.email = opts.email;
    request = { method: 'create_and_upload', sweb, upload };
  } else {
    request = { method: 'upload_existing_project', sweb: { project_id: opts.project }, upload };
  }
  if (opts.download) request.download = opts.download;
  return JSON.stringify(request);
}

// Resolves to the answer's bytes (empty when the client closed without a word).
function exchange(port, text, timeoutSeconds) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port, family: 4 });
    const chunks = [];
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no end of the answer within ${timeoutSeconds} s`));
    }, timeoutSeconds * 1000);
    // One write with the whole request, and no half-close: the plugins keep their side open
    // until the client has answered.
    socket.on('connect', () => socket.write(text));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', (err) => {
      clearTimeout(timer);
      reject(err);
    });
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(Buffer.concat(chunks));
    });
  });
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const request = buildRequest(opts);
  log(`sending ${Buffer.byteLength(request)} bytes to 127.0.0.1:${opts.port}: ${request}`);
  const started = process.hrtime.bigint();
  let answer;
  try {
    answer = await exchange(opts.port, request, opts.timeout);
  } catch (err) {
    log(`no answer: ${err.message}`);
    return 2;
  }
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (answer.length === 0) {
    log(`the client closed the connection without an answer after ${ms.toFixed(0)} ms`);
    return 2;
  }
  process.stdout.write(`${answer.toString('utf8')}\n`);
  let parsed;
  try {
    parsed = JSON.parse(answer.toString('utf8'));
  } catch {
    log(`the answer (after ${ms.toFixed(0)} ms) is not JSON`);
    return 1;
  }
  const failed = parsed !== null && typeof parsed === 'object' && Object.hasOwn(parsed, 'error');
  log(`answered in ${ms.toFixed(0)} ms${failed ? ' with an error' : ''}`);
  return failed ? 1 : 0;
}

main().then((code) => {
  process.exitCode = code;
});
