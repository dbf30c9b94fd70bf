'use strict';
// The farm's tus 1.0 upload endpoint (@tus/server with @tus/file-store), for the demo farm,
// the tests and the benchmarks. Upload addresses end in "/<project id>-<random name>", the form
// the client reads the project id from.
//
//   const { mountTusEndpoint } = require('./tus-endpoint');
//   mountTusEndpoint(httpServer, { path: '/files', directory: '/srv/uploads' });
//
// mountTusEndpoint takes over the requests below `path` and passes every other request to the
// 'request' listeners the server had when it was mounted (404 when it had none). A server that
// dispatches on its own can use tusRequestHandler instead.

const crypto = require('crypto');
const path = require('path');
const { Server } = require('@tus/server');
const { FileStore } = require('@tus/file-store');

// "<project id>-<random>": digits only from the metadata's project_id (so a hostile value can
// never leave the store directory), 0 when it has none.
function uploadName(metadata) {
  const projectId = metadata && typeof metadata.project_id === 'string' ? metadata.project_id : '';
  const digits = /^[0-9]+$/.test(projectId) ? projectId : '0';
  return `${digits}-${crypto.randomBytes(6).toString('hex')}`;
}

// options: directory (required), path ('/files'), maxSize (bytes; larger uploads are refused
// at creation with 413), relativeLocation (false: answer absolute upload addresses),
// checkCreate(metadata) (throws {status_code, body} to refuse an upload at creation),
// finished(metadata, file) (called once an upload is complete, with the stored file's path;
// the client's last PATCH is answered once it has returned), expireMs (an unfinished upload older
// than this is gone: 410 to its requests; 0 or absent: never).
function createTusServer(options = {}) {
  if (!options.directory) throw new Error('tus endpoint: options.directory is required');
  const hooks = {};
  if (options.checkCreate) {
    hooks.onUploadCreate = async (req, upload) => {
      options.checkCreate(upload.metadata || {});
      return {};
    };
  }
  if (options.finished) {
    hooks.onUploadFinish = async (req, upload) => {
      await options.finished(upload.metadata || {}, path.join(options.directory, upload.id));
      return {};
    };
  }
  return new Server({
    path: options.path || '/files',
    datastore: new FileStore({
      directory: options.directory,
      expirationPeriodInMilliseconds: options.expireMs || 0,
    }),
    namingFunction: (req, metadata) => uploadName(metadata),
    maxSize: options.maxSize,
    relativeLocation: Boolean(options.relativeLocation),
    ...hooks,
  });
}

function belongsTo(prefix, url) {
  const pathname = (url || '').split('?')[0];
  return pathname === prefix || pathname.startsWith(prefix + '/');
}

// A request handler: (req, res) => true when it took the request (its path is below `path`).
function tusRequestHandler(options = {}) {
  const tus = createTusServer(options);
  const prefix = options.path || '/files';
  const handler = (req, res) => {
    if (!belongsTo(prefix, req.url)) return false;
    tus.handle(req, res);
    return true;
  };
  handler.tusServer = tus;
  return handler;
}

function mountTusEndpoint(httpServer, options = {}) {
  const handler = tusRequestHandler(options);
  const previous = httpServer.listeners('request');
  httpServer.removeAllListeners('request');
  httpServer.on('request', (req, res) => {
    if (handler(req, res)) return;
    if (previous.length === 0) {
      res.statusCode = 404;
      res.end('Not found\n');
      return;
    }
    for (const listener of previous) listener.call(httpServer, req, res);
  });
  // Uploads of large chunks over slow links take longer than Node's default request timeout.
  httpServer.requestTimeout = 0;
  return handler.tusServer;
}

module.exports = { mountTusEndpoint, tusRequestHandler, createTusServer, uploadName };
