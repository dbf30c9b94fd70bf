#!/usr/bin/env node
'use strict';
// The local demo farm: a stand-in for the render farm's web side on the loopback interface.
// One HTTP server holds
//   - the web API and site (the client's SWEB_URL is "<url>/"),
//   - the download server: listings at /go/hash/<folder>.json, files below /dl/<folder>/,
//   - the tus 1.0 upload endpoint below /files/ (uploads stored in <root>-uploads).
//
//   node farm/farm.js serve [options]   generate what is missing, then serve it
//   node farm/farm.js write [options]   only write the tree and its listings (for nginx)
//
// Web API (JSON; every call but the update document needs the API key in "x-auth-token",
// 401 {"message"} otherwise):
//   GET  api/projects/downloadable?secure
//        {"account": {"email", "id", "safe"},
//         "urls": {"refill", "project" (with ":id"), "download" ("<url>/dl/:folder")},
//         "projects": [{"id", "filename", "status", "rendered_for_sec", "safe_amount",
//                       "authorization", "download_folders": [{"name"}], "created_at",
//                       "frames": {"rendered", "total"}}]}   newest first; only projects with files
//   POST api/projects  {"renderer_id" 1-4, "priority_id" 1-3, "disclaimer": true, "email", "name"?}
//        200 {"metadata": {"project_id"}, "project": {"id", "status"}};
//        422 {"message": "The given data was invalid.", "errors": {field: [message]}};
//        402 {"message"} when the safe holds less than --min-safe; 400 a body that is not a JSON
//        object; 413 a body over 64 KiB
//   GET  api/projects/:id/validate-upload?filename=NAME
//        200 {"tuspload": {"endpoint": "<url>/files/", "chunkSize"},
//             "metadata": {"project_id": "<id>", "filename"}};
//        404 no such project; 422 a missing or unusable name, or a project still rendering
//   GET  api/tarvotools/tarvosync/{win,mac,linux}/-.json   the update-information document
//        {"tarvochecker": {"last_version", "url", "last_changelog"},
//         "marketing": {"active", "img"}, "dashboard": {"img"}}
// Site: pictures/dashboard.png, pictures/marketing.png (545x110) and the pages /, my-profile
// (shows the API key), support/help-center, en/download, app/projects, app/projects/:id,
// app/safe/refill, docs/start.
//
// Projects: one made through the API waits for its upload; the tus endpoint takes only an upload
// validated for the project under the same file name (403 otherwise). Once the upload is complete
// the farm checks the scene archive byte for byte (its embedded size and SHA-256, see
// lib/scene-archive.js; other files are taken unchecked, a damaged one makes the project
// "failed"), then the project is "inprogress": a frame every --frame-seconds into its folders
// "<scene>_<id>" (Images/camera1/) and "<scene>_<id>_preview" (previews/), each paid from the
// safe ("paused" while the safe cannot pay), and "finished" after --frames frames, when
// rendered_for_sec starts growing. A project is listed from its first frame on. Each project has
// its own download "authorization", which the download server requires for its folders. The
// generated demo project (id 4821) is listed as finished 20 minutes ago (rendering with --render).
// Account and projects are kept in <root>/farm-state.json across restarts.
//
// Options:
//   --root DIR              project root (default: .demo/farm in the repository)
//   --demo                  the demo render project (the default when no --folder is given)
//   --folder NAME=NxSIZE    a remote folder of N files of SIZE ("400x4MiB"); repeatable
//   --file FOLDER/PATH=SIZE one more file ("big/huge/take.bin=32MiB"); repeatable
//   --port N                listening port, 0 for any free one (default 0)
//   --authorization VALUE   "Authorization" value for the demo project's folders and for the
//                           folders of no project (default: the demo project's own, none for the rest)
//   --render SECONDS        keep rendering: a new frame every SECONDS in the first folder
//   --rate SIZE             at most SIZE per second for each file transfer ("2MiB")
//   --key KEY               the API key (default tarvo-demo-4821)
//   --email ADDRESS         the account's e-mail (default artist@demo.tarvo.test)
//   --safe CREDITS          the account's balance (default: the stored one, 250 at first)
//   --min-safe CREDITS      below this balance project creation is refused with 402 (default 1)
//   --frame-cost CREDITS    what one frame costs (default 0.5)
//   --frames N              frames a project renders after an upload (default 6)
//   --frame-seconds S       seconds between two frames of a project (default 3)
//   --frame-size SIZE       about how large a frame is (default 1.2 to 2.6 MiB)
//   --renew-authorization S S seconds after the start every project is handed a new download
//                           "authorization": the next listing carries it, and the download
//                           server refuses the old one from then on (401); repeatable
//   --failed-frames LIST    frame numbers that fail on the farm ("3" or "2,101-103"): each
//                           rendering project (and --render) writes nothing for them and goes
//                           on, as a farm whose job lost a frame
//   --chunk-size SIZE       the chunkSize handed out with an upload validation (default 5MiB)
//   --max-upload SIZE       larger uploads are refused by the tus endpoint with 413
//   --published-version V   last_version of the update document (default: the repository's)
//   --marketing             the update document makes the marketing picture active
//   --fresh                 forget the stored account and projects, and their frames
//   --log-requests          log every web API call ("GET /api/projects/downloadable 200")
//   --log-uploads           log every tus request ("PATCH /files/4821-ab 204") and, as each
//                           connection that carried one closes, the bytes read from it
//                           ("tus connection closed: 5243392 bytes read")
//   --log-downloads         log every listing and file request with its Range
//                           ("GET /dl/f/a.png bytes=100- 206")
//   --delay ROUTE=MS        answer ROUTE that late; --dead ROUTE: close its connections without
//   --status ROUTE=CODE     an answer; --status: answer CODE instead. ROUTE is one of
//                           downloadable, create, validate, update, pictures, pages, download,
//                           tus, or all. Each is repeatable, and holds only between FROM and TO
//                           seconds after the farm starts listening when followed by "@FROM-TO" (an outage:
//                           --dead download@5-50; a refusal that ends: --status download=403@0-20).
//
// serve prints one JSON line on stdout once it listens:
//   {"url":"http://127.0.0.1:PORT","swebURL":"http://127.0.0.1:PORT/","key":...,
//    "downloadURL":"http://127.0.0.1:PORT/dl/:folder","tusURL":"http://127.0.0.1:PORT/files/",...}
// and its log on stderr, one "farm: " line per event.
const fs = require('fs');
const http = require('http');
const path = require('path');
const { Router } = require('./lib/router');
const { registerDownloadServer } = require('./lib/download-server');
const { demoPlan, gridPlan, parseSize, writeProject } = require('./lib/project');
const { Renderer } = require('./lib/render');
const { Faults } = require('./lib/faults');
const { WebFarm } = require('./lib/web-farm');
const { registerWebApi } = require('./lib/web-api');
const { tusRequestHandler } = require('./tus-endpoint');

const DEMO_PROJECT_ID = 4821;

function usage(message) {
  process.stderr.write(`farm: ${message}\nusage: node farm/farm.js serve|write [--root DIR] [--demo] ` +
    '[--folder NAME=NxSIZE]... [--file FOLDER/PATH=SIZE]... [--port N] [--authorization VALUE] [--render SECONDS] ' +
    '[--rate SIZE] [--key KEY] [--email ADDRESS] [--safe CREDITS] [--min-safe CREDITS] [--frame-cost CREDITS] ' +
    '[--frames N] [--frame-seconds S] [--frame-size SIZE] [--renew-authorization S]... [--failed-frames LIST] [--chunk-size SIZE] [--max-upload SIZE] ' +
    '[--published-version V] [--marketing] [--fresh] [--log-requests] [--log-uploads] [--log-downloads] [--delay ROUTE=MS[@FROM-TO]] [--dead ROUTE[@FROM-TO]] [--status ROUTE=CODE[@FROM-TO]]\n' +
    '(the options are described at the top of farm/farm.js)\n');
  process.exit(2);
}

// The version the repository builds, so that a client built from it sees no update by default.
function repositoryVersion() {
  try {
    const text = fs.readFileSync(path.join(__dirname, '..', 'CMakeLists.txt'), 'utf8');
    const m = /project\(\s*TARVOSync\s+VERSION\s+([0-9.]+)/.exec(text);
    if (m) return m[1];
  } catch {
    // no repository around the farm
  }
  return '0.1.0';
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
    key: 'tarvo-demo-4821',
    email: 'artist@demo.tarvo.test',
    safe: null,
    minSafe: 1,
    frameCost: 0.5,
    frames: 6,
    frameSeconds: 3,
    frameSize: 0,
    failedFrames: new Set(),
    renewAuthorization: [],
    chunkSize: 5 * 1024 * 1024,
    maxUpload: undefined,
    publishedVersion: repositoryVersion(),
    marketing: false,
    fresh: false,
    logRequests: false,
    logDownloads: false,
    faults: new Faults(),
  };
  const number = (name, text, { min = 0, integer = false } = {}) => {
    const n = Number(text);
    if (text === '' || !Number.isFinite(n) || n < min || (integer && !Number.isInteger(n))) usage(`bad ${name} ${text}`);
    return n;
  };
  const size = (name, text) => {
    try {
      return parseSize(text);
    } catch {
      return usage(`bad ${name} ${text}`);
    }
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
      case '--render': opts.render = number(name, value()); break;
      case '--rate': opts.rate = size(name, value()); break;
      case '--key': opts.key = value(); break;
      case '--email': opts.email = value(); break;
      case '--safe': opts.safe = number(name, value()); break;
      case '--min-safe': opts.minSafe = number(name, value()); break;
      case '--frame-cost': opts.frameCost = number(name, value()); break;
      case '--frames': opts.frames = number(name, value(), { min: 1, integer: true }); break;
      case '--frame-seconds': opts.frameSeconds = number(name, value(), { min: 0.05 }); break;
      case '--frame-size': opts.frameSize = size(name, value()); break;
      case '--renew-authorization': opts.renewAuthorization.push(number(name, value())); break;
      case '--failed-frames':
        for (const part of value().split(',')) {
          const m = /^(\d+)(?:-(\d+))?$/.exec(part.trim());
          if (!m || (m[2] && Number(m[2]) < Number(m[1]))) usage(`bad ${name} ${part}`);
          for (let n = Number(m[1]); n <= Number(m[2] || m[1]); n++) opts.failedFrames.add(n);
        }
        break;
      case '--chunk-size': opts.chunkSize = size(name, value()); break;
      case '--max-upload': opts.maxUpload = size(name, value()); break;
      case '--published-version': opts.publishedVersion = value(); break;
      case '--marketing': opts.marketing = true; break;
      case '--fresh': opts.fresh = true; break;
      case '--log-requests': opts.logRequests = true; break;
      case '--log-uploads': opts.logUploads = true; break;
      case '--log-downloads': opts.logDownloads = true; break;
      case '--delay': case '--dead': case '--status':
        try {
          opts.faults.add(name.slice(2), value());
        } catch (err) {
          usage(err.message);
        }
        break;
      case '--folder': {
        const m = /^([^=]+)=(\d+)x(.+)$/.exec(value());
        if (!m) usage('--folder wants NAME=NxSIZE');
        opts.folders.push({ name: m[1], count: Number(m[2]), size: size(name, m[3]) });
        break;
      }
      case '--file': {
        const m = /^([^/=]+)\/([^=]+)=(.+)$/.exec(value());
        if (!m) usage('--file wants FOLDER/PATH=SIZE');
        opts.files.push({ folder: m[1], path: m[2], size: size(name, m[3]) });
        break;
      }
      default: usage(`unknown option ${name}`);
    }
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) usage('bad --port');
  if (!opts.key.trim() || opts.key !== opts.key.trim()) usage('--key must not be empty nor begin or end with white space');
  return opts;
}

// The folders to generate; demo: whether the demo project is among them.
function plan(opts) {
  const custom = opts.folders.flatMap((f) => gridPlan(f.name, f.count, f.size));
  for (const f of opts.files) {
    let entry = custom.find((p) => p.folder === f.folder);
    if (!entry) custom.push(entry = { folder: f.folder, files: [] });
    entry.files.push({ path: f.path, size: f.size });
  }
  const demo = opts.demo || custom.length === 0;
  return { folders: demo ? [...demoPlan(), ...custom] : custom, demo };
}

const log = (message) => process.stderr.write(`farm: ${message}\n`);

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const { folders: projectPlan, demo } = plan(opts);
  writeProject(opts.root, projectPlan, log);
  if (opts.command === 'write') return;

  const demoFolders = demo ? demoPlan().map((p) => p.folder) : [];
  const web = new WebFarm({
    root: opts.root,
    key: opts.key,
    email: opts.email,
    accountId: 1207,
    safe: opts.safe,
    minSafe: opts.minSafe,
    frameCost: opts.frameCost,
    frames: opts.frames,
    frameSeconds: opts.frameSeconds,
    frameSize: opts.frameSize,
    failedFrames: opts.failedFrames,
    fresh: opts.fresh,
    demo: demo ? {
      id: DEMO_PROJECT_ID,
      filename: 'forest_chase.vu3',
      folders: demoFolders,
      authorization: opts.authorization,
      rendering: opts.render > 0,
      safeAmount: 42.35,
    } : null,
    log,
  });

  const router = new Router({ faults: opts.faults });
  registerDownloadServer(router, {
    root: opts.root,
    authorization: opts.authorization,
    rate: opts.rate,
    authorizationFor: (folder) => web.authorizationFor(folder),
    logRequests: opts.logDownloads ? log : null,
  });
  const uploads = `${opts.root}-uploads`;
  const tusHandler = tusRequestHandler({
    path: '/files',
    directory: uploads,
    maxSize: opts.maxUpload,
    checkCreate: (metadata) => web.checkUploadCreate(metadata),
    finished: (metadata, file) => web.uploadFinished(metadata, file).catch((err) => log(`upload ${file}: ${err.message}`)),
  });
  // What reached the endpoint, headers included: the socket's own count, once it has closed.
  const loggedTus = (req, res) => {
    if (!req.socket.tusCounted) {
      req.socket.tusCounted = true;
      req.socket.on('close', () => log(`tus connection closed: ${req.socket.bytesRead} bytes read`));
    }
    res.on('finish', () => log(`${req.method} ${req.url} ${res.statusCode}`));
    return tusHandler(req, res);
  };
  router.add('/files', opts.logUploads ? loggedTus : tusHandler, { name: 'tus' });
  registerWebApi(router, web, {
    faults: opts.faults,
    tusEndpoint: () => `${web.url}/files/`,
    chunkSize: opts.chunkSize,
    site: { version: opts.publishedVersion, marketing: opts.marketing, key: opts.key },
    logRequests: opts.logRequests ? log : null,
  });
  const server = http.createServer((req, res) => router.handle(req, res));
  server.keepAliveTimeout = 90000;
  // Uploads of large chunks take longer than Node's default request timeout.
  server.requestTimeout = 0;

  const renewals = [];
  let renderer = null;
  if (opts.render > 0) {
    renderer = new Renderer({ root: opts.root, folder: projectPlan[0].folder, intervalSeconds: opts.render,
      failedFrames: opts.failedFrames, log });
  }
  server.on('error', (err) => {
    log(`cannot listen on 127.0.0.1:${opts.port}: ${err.message}`);
    process.exit(1);
  });
  server.listen(opts.port, '127.0.0.1', () => {
    const url = `http://127.0.0.1:${server.address().port}`;
    // The faults' windows count from the first moment the farm can answer, not from the time
    // spent generating its project.
    opts.faults.startedAt = opts.faults.now();
    web.start(url);
    process.stdout.write(`${JSON.stringify({
      url,
      swebURL: `${url}/`,
      key: opts.key,
      email: opts.email,
      downloadURL: `${url}/dl/:folder`,
      tusURL: `${url}/files/`,
      root: opts.root,
      uploads,
      folders: projectPlan.map((p) => p.folder),
    })}\n`);
    if (renderer) renderer.start();
    for (const seconds of opts.renewAuthorization) {
      renewals.push(setTimeout(() => web.renewAuthorizations(), seconds * 1000));
    }
  });
  const stop = () => {
    for (const timer of renewals) clearTimeout(timer);
    if (renderer) renderer.stop();
    web.stop();
    server.close(() => process.exit(0));
    server.closeAllConnections();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
