'use strict';
// Faults the farm can be told to show, per route, so that the demo and the tests meet a slow,
// dead or failing farm on purpose:
//   delay  the answer comes that many milliseconds late
//   dead   the connection is closed without an answer (the client sees a transport failure)
//   status the route answers this HTTP status with a short JSON body instead of its own answer
// Routes: downloadable, create, validate, update, pictures, pages, download, tus, or "all".
// A fault may hold only for a while: "@FROM-TO" after the route names the seconds since the farm
// started between which it applies (an outage of the download server, a refusal that ends).
const ROUTES = ['downloadable', 'create', 'validate', 'update', 'pictures', 'pages', 'download', 'tus'];

class Faults {
  constructor({ now = () => Date.now() } = {}) {
    this.byRoute = new Map();
    this.now = now;
    this.startedAt = now();
  }

  // kind: 'delay' | 'dead' | 'status'; value: milliseconds, true, or a status code; window:
  // [from, to] in seconds since the start, or none for always.
  set(route, kind, value, window = null) {
    if (route !== 'all' && !ROUTES.includes(route)) {
      throw new Error(`unknown route ${JSON.stringify(route)} (known: ${ROUTES.join(', ')}, all)`);
    }
    const targets = route === 'all' ? ROUTES : [route];
    for (const r of targets) {
      const entry = this.byRoute.get(r) || {};
      if (value === null || value === undefined || value === false) {
        delete entry[kind];
        delete entry[`${kind}Window`];
      } else {
        entry[kind] = value;
        if (window) entry[`${kind}Window`] = window;
        else delete entry[`${kind}Window`];
      }
      this.byRoute.set(r, entry);
    }
  }

  // Parses "ROUTE=VALUE" for --delay and --status, "ROUTE" for --dead, each optionally followed
  // by "@FROM-TO" (seconds since the start).
  add(kind, text) {
    const w = /^(.*)@(\d+(?:\.\d+)?)-(\d+(?:\.\d+)?)$/.exec(text || '');
    const window = w ? [Number(w[2]), Number(w[3])] : null;
    if (window && window[1] <= window[0]) throw new Error(`empty window in ${JSON.stringify(text)}`);
    const rest = w ? w[1] : text;
    if (kind === 'dead') return this.set(rest, 'dead', true, window);
    const m = /^([a-z]+)=(\d+)$/.exec(rest || '');
    if (!m) throw new Error(`--${kind} wants ROUTE=NUMBER[@FROM-TO], not ${JSON.stringify(text)}`);
    const value = Number(m[2]);
    if (kind === 'status' && (value < 100 || value > 599)) throw new Error(`bad status ${value}`);
    return this.set(m[1], kind, value, window);
  }

  // Whether the fault of kind holds now.
  active(entry, kind) {
    if (!entry[kind]) return false;
    const window = entry[`${kind}Window`];
    if (!window) return true;
    const seconds = (this.now() - this.startedAt) / 1000;
    return seconds >= window[0] && seconds < window[1];
  }

  // Runs before a route answers: true when the route may answer, false when the fault took the
  // request (the connection is closed, or a status was sent).
  async apply(route, req, res) {
    const entry = this.byRoute.get(route);
    if (!entry) return true;
    if (this.active(entry, 'delay')) await new Promise((resolve) => setTimeout(resolve, entry.delay));
    if (this.active(entry, 'dead')) {
      req.socket.destroy();
      return false;
    }
    if (this.active(entry, 'status')) {
      const body = `${JSON.stringify({ message: `The farm answers ${entry.status} on ${route} (a fault it was told to show).` })}\n`;
      res.writeHead(entry.status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
      res.end(req.method === 'HEAD' ? undefined : body);
      return false;
    }
    return true;
  }
}

module.exports = { Faults, ROUTES };
