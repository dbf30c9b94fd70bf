'use strict';
// The download side of the farm: listings at /go/hash/<folder>.json and the files of each
// remote folder below /dl/<folder>/, read from the project root (see layout.js).
const path = require('path');
const { authorized, send } = require('./router');
const { serveFile } = require('./static-file');

// Percent-decodes a request path into safe components; null when a component could leave
// the root ("..", an encoded "/" or backslash, a NUL) or the encoding is broken.
function safeParts(encoded) {
  const parts = [];
  for (const raw of encoded.split('/')) {
    if (raw === '') continue;
    let part;
    try {
      part = decodeURIComponent(raw);
    } catch {
      return null;
    }
    if (part === '.' || part === '..' || /[/\\\0]/.test(part)) return null;
    parts.push(part);
  }
  return parts;
}

// The remote folder a request is for: the first path component, without ".json" for a listing.
function folderOf(parts, json) {
  if (parts.length === 1 && json) return parts[0].replace(/\.json$/, '');
  return parts[0];
}

// rate: bytes per second per file transfer, 0 for no limit.
// authorizationFor(folder): the "Authorization" value that a folder's project requires, or
// undefined for a folder of no project, which `authorization` guards (none when empty).
// logRequests: a function that gets one line per request once answered, its path as sent and
// its Range ("GET /dl/f/a%201.png bytes=100- 206", "-" without one), or null.
function registerDownloadServer(router, { root, authorization = '', rate = 0, authorizationFor = () => undefined, logRequests = null }) {
  const methods = ['GET', 'HEAD'];
  const serveBelow = (dir, { json = false } = {}) => async (req, res, rest) => {
    if (logRequests) {
      res.on('finish', () => logRequests(`${req.method} ${req.url} ${req.headers.range || '-'} ${res.statusCode}`));
    }
    const parts = safeParts(rest);
    const required = parts && parts.length > 0 ? authorizationFor(folderOf(parts, json)) : undefined;
    if (!authorized(req, res, required === undefined ? authorization : required)) return;
    if (!parts || parts.length === 0) return send(res, 404, 'not found\n');
    if (json && !parts[parts.length - 1].endsWith('.json')) return send(res, 404, 'not found\n');
    await serveFile(req, res, path.join(root, dir, ...parts),
      json ? { contentType: 'application/json' } : { rate });
  };
  router.add('/go/hash/', serveBelow('go/hash', { json: true }), { methods, name: 'download' });
  router.add('/dl/', serveBelow('dl'), { methods, name: 'download' });
  return router;
}

module.exports = { registerDownloadServer, safeParts };
