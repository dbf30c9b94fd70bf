'use strict';
// The farm's web API and web site on one prefix ("/"): the JSON calls that the client makes with
// its API key in "x-auth-token", the update-information document, the banner pictures and the
// pages that the client opens in the browser. See farm.js for the list.
const { ApiError } = require('./web-farm');
const { sendJson, sendPage, sendPng, pages, updateDocument, picture } = require('./site');

const BODY_LIMIT = 64 * 1024;

// Reads a JSON request body of at most BODY_LIMIT bytes.
function readJsonBody(req) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (declared > BODY_LIMIT) {
      reject(new ApiError(413, { message: `The request body is larger than ${BODY_LIMIT} bytes.` }));
      return;
    }
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > BODY_LIMIT) {
        reject(new ApiError(413, { message: `The request body is larger than ${BODY_LIMIT} bytes.` }));
        req.pause();
        return;
      }
      chunks.push(chunk);
    });
    req.on('error', reject);
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      try {
        resolve(JSON.parse(text));
      } catch {
        reject(new ApiError(400, { message: 'The request body is not JSON.' }));
      }
    });
  });
}

// options: faults (Faults), tusEndpoint() (absolute address of the tus endpoint), chunkSize,
// site ({version, marketing, key}), logRequests (a function that gets one line per API call).
function registerWebApi(router, farm, options) {
  const { faults, tusEndpoint, chunkSize, site, logRequests } = options;

  const api = (name, methods, pattern, handler, { auth = true } = {}) => ({ name, methods, pattern, handler, auth, json: true });
  const page = (name, pattern, handler) => ({ name, methods: ['GET', 'HEAD'], pattern, handler, auth: false, json: false });
  const routes = [
    api('downloadable', ['GET'], /^\/api\/projects\/downloadable$/, () => [200, farm.downloadable()]),
    api('create', ['POST'], /^\/api\/projects$/, async (req) => [200, farm.createProject(await readJsonBody(req))]),
    api('validate', ['GET'], /^\/api\/projects\/([^/]+)\/validate-upload$/, (req, m, query) =>
      [200, farm.validateUpload(m[1], query.get('filename'), tusEndpoint(), chunkSize)]),
    api('update', ['GET', 'HEAD'], /^\/api\/tarvotools\/tarvosync\/(win|mac|linux)\/-\.json$/, (req, m) =>
      [200, updateDocument(farm.url, site, m[1])], { auth: false }),
    page('pictures', /^\/pictures\/(dashboard|marketing)\.png$/, (req, m) => picture(m[1])),
    ...pages(farm, site).map(([pattern, render]) => page('pages', pattern, render)),
  ];

  router.add('/', async (req, res) => {
    const [rawPath, rawQuery = ''] = (req.url || '/').split('?');
    let pathname;
    try {
      pathname = decodeURIComponent(rawPath);
    } catch {
      pathname = rawPath;
    }
    const query = new URLSearchParams(rawQuery);
    const isApi = pathname.startsWith('/api/');
    if (isApi && logRequests) res.on('finish', () => logRequests(`${req.method} ${rawPath} ${res.statusCode}`));
    const candidates = routes.map((r) => ({ route: r, match: r.pattern.exec(pathname) })).filter((c) => c.match);
    if (candidates.length === 0) {
      if (isApi) return sendJson(res, 404, { message: 'Not found.' });
      return sendPage(res, 404, 'Not found', '<p>There is no such page on the demo farm.</p>');
    }
    const found = candidates.find((c) => c.route.methods.includes(req.method));
    if (!found) {
      const allow = [...new Set(candidates.flatMap((c) => c.route.methods))].join(', ');
      return sendJson(res, 405, { message: `The ${req.method} method is not supported here.` }, { Allow: allow });
    }
    const { route, match } = found;
    if (!(await faults.apply(route.name, req, res))) return undefined;
    if (route.auth && !farm.keyMatches(req.headers['x-auth-token'])) {
      return sendJson(res, 401, { message: 'Unauthenticated.' });
    }
    try {
      const answer = await route.handler(req, match, query);
      if (route.json) return sendJson(res, answer[0], answer[1]);
      if (answer.png) return sendPng(res, answer.png);
      return sendPage(res, answer.status || 200, answer.title, answer.body);
    } catch (err) {
      if (err instanceof ApiError) {
        if (err.status === 413) res.setHeader('Connection', 'close');
        return sendJson(res, err.status, err.body);
      }
      throw err;
    }
  });
  return router;
}

module.exports = { registerWebApi, readJsonBody, BODY_LIMIT };
