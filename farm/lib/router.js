'use strict';
// The farm's HTTP routing: services register themselves on path prefixes (the download
// server, and later the web API and the tus endpoint), and the first match answers.
class Router {
  constructor() {
    this.routes = [];
  }

  // handler(req, res, rest): rest is the path after the prefix (still percent-encoded).
  // methods: an array of methods, or null for any (a tus server handles its own).
  add(prefix, handler, { methods = null } = {}) {
    this.routes.push({ prefix, handler, methods });
    return this;
  }

  async handle(req, res) {
    const pathname = (req.url || '/').split('?')[0];
    const route = this.routes.find((r) => pathname.startsWith(r.prefix));
    try {
      if (!route) return send(res, 404, 'not found\n');
      if (route.methods && !route.methods.includes(req.method)) {
        res.setHeader('Allow', route.methods.join(', '));
        return send(res, 405, 'method not allowed\n');
      }
      await route.handler(req, res, pathname.slice(route.prefix.length));
    } catch (err) {
      if (!res.headersSent) send(res, 500, `${err.message}\n`);
      else res.destroy(err);
    }
  }
}

function send(res, status, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(body), ...headers });
  res.end(res.req && res.req.method === 'HEAD' ? undefined : body);
}

// True when the request carries the expected "Authorization" value (or none is required);
// answers 401 otherwise.
function authorized(req, res, authorization) {
  if (!authorization || req.headers.authorization === authorization) return true;
  send(res, 401, 'unauthorized\n');
  return false;
}

module.exports = { Router, send, authorized };
