'use strict';
// The farm's HTTP routing: services register themselves on path prefixes (the download
// server, the tus endpoint, the web API and site), and the first match answers.
const crypto = require('crypto');

class Router {
  // faults: an optional Faults (faults.js) consulted before a named route answers.
  constructor({ faults = null } = {}) {
    this.routes = [];
    this.faults = faults;
  }

  // handler(req, res, rest): rest is the path after the prefix (still percent-encoded).
  // methods: an array of methods, or null for any (a tus server handles its own).
  // name: the route's name for the faults; a handler that names its own sub-routes has none.
  add(prefix, handler, { methods = null, name = null } = {}) {
    this.routes.push({ prefix, handler, methods, name });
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
      if (route.name && this.faults && !(await this.faults.apply(route.name, req, res))) return;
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
  if (!authorization || sameSecret(req.headers.authorization, authorization)) return true;
  send(res, 401, 'unauthorized\n');
  return false;
}

// Compares a presented credential with the expected one in constant time.
function sameSecret(presented, expected) {
  if (typeof presented !== 'string') return false;
  const a = crypto.createHash('sha256').update(presented).digest();
  const b = crypto.createHash('sha256').update(expected).digest();
  return crypto.timingSafeEqual(a, b);
}

module.exports = { Router, send, authorized, sameSecret };
