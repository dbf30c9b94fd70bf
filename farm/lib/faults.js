'use strict';
// Faults the farm can be told to show, per route, so that the demo and the tests meet a slow,
// dead or failing farm on purpose:
//   delay  the answer comes that many milliseconds late
//   dead   the connection is closed without an answer (the client sees a transport failure)
//   status the route answers this HTTP status with a short JSON body instead of its own answer
// Routes: downloadable, create, validate, update, pictures, pages, download, tus, or "all".
const ROUTES = ['downloadable', 'create', 'validate', 'update', 'pictures', 'pages', 'download', 'tus'];

class Faults {
  constructor() {
    this.byRoute = new Map();
  }

  // kind: 'delay' | 'dead' | 'status'; value: milliseconds, true, or a status code.
  set(route, kind, value) {
    if (route !== 'all' && !ROUTES.includes(route)) {
      throw new Error(`unknown route ${JSON.stringify(route)} (known: ${ROUTES.join(', ')}, all)`);
    }
    const targets = route === 'all' ? ROUTES : [route];
    for (const r of targets) {
      const entry = this.byRoute.get(r) || {};
      if (value === null || value === undefined || value === false) delete entry[kind];
      else entry[kind] = value;
      this.byRoute.set(r, entry);
    }
  }

  // Parses "ROUTE=VALUE" for --delay and --status, "ROUTE" for --dead.
  add(kind, text) {
    if (kind === 'dead') return this.set(text, 'dead', true);
    const m = /^([a-z]+)=(\d+)$/.exec(text || '');
    if (!m) throw new Error(`--${kind} wants ROUTE=NUMBER, not ${JSON.stringify(text)}`);
    const value = Number(m[2]);
    if (kind === 'status' && (value < 100 || value > 599)) throw new Error(`bad status ${value}`);
    return this.set(m[1], kind, value);
  }

  // Runs before a route answers: true when the route may answer, false when the fault took the
  // request (the connection is closed, or a status was sent).
  async apply(route, req, res) {
    const entry = this.byRoute.get(route);
    if (!entry) return true;
    if (entry.delay) await new Promise((resolve) => setTimeout(resolve, entry.delay));
    if (entry.dead) {
      req.socket.destroy();
      return false;
    }
    if (entry.status) {
      const body = `${JSON.stringify({ message: `The farm answers ${entry.status} on ${route} (a fault it was told to show).` })}\n`;
      res.writeHead(entry.status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
      res.end(req.method === 'HEAD' ? undefined : body);
      return false;
    }
    return true;
  }
}

module.exports = { Faults, ROUTES };
