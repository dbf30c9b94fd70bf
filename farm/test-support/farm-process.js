'use strict';
// Helpers of the farm's tests: the farm as a child process, plain HTTP requests and a tus
// upload made by hand (so that the tests do not share code with the endpoint they check).
const { spawn } = require('child_process');
const http = require('http');
const path = require('path');

const FARM = path.join(__dirname, '..', 'farm.js');
const KEY = 'tarvo-demo-4821';

// Starts `farm.js serve` with the arguments; resolves once it prints its address line.
function startFarm(args) {
  const child = spawn(process.execPath, [FARM, 'serve', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    let out = '';
    const onExit = (code) => reject(new Error(`farm exited with ${code}: ${stderr}`));
    child.on('exit', onExit);
    child.stdout.on('data', (d) => {
      out += d;
      if (!out.includes('\n')) return;
      child.off('exit', onExit);
      const info = JSON.parse(out.slice(0, out.indexOf('\n')));
      resolve({
        info,
        child,
        log: () => stderr,
        stop: () => new Promise((done) => {
          if (child.exitCode !== null || child.signalCode !== null) return done(child.exitCode);
          child.once('exit', (code) => done(code));
          child.kill('SIGTERM');
          return undefined;
        }),
      });
    });
  });
}

// One request; resolves to {status, headers, body (Buffer), json()} or rejects on a transport
// failure (a closed connection included).
function request(method, url, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const data = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, body: data, json: () => JSON.parse(data.toString('utf8')) });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

const api = (farm, method, relative, { key = KEY, body, headers = {} } = {}) => request(method, `${farm.info.swebURL}${relative}`, {
  headers: { ...(key === null ? {} : { 'x-auth-token': key }), 'Content-Type': 'application/json', ...headers },
  body: body === undefined ? undefined : typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body),
});

const tusMetadata = (metadata) => Object.entries(metadata)
  .map(([k, v]) => `${k} ${Buffer.from(String(v)).toString('base64')}`).join(',');

// Creates a tus upload and sends the data in chunks; resolves to {status, location}, the status
// of the creation when it was refused.
async function tusUpload(endpoint, metadata, data, chunkSize = 64 * 1024) {
  const created = await request('POST', endpoint, {
    headers: { 'Tus-Resumable': '1.0.0', 'Upload-Length': data.length, 'Upload-Metadata': tusMetadata(metadata) },
  });
  if (created.status !== 201) return { status: created.status, body: created.body.toString('utf8') };
  const location = new URL(created.headers.location, endpoint).href;
  for (let offset = 0; offset < data.length; offset += chunkSize) {
    const piece = data.subarray(offset, offset + chunkSize);
    const patched = await request('PATCH', location, {
      headers: {
        'Tus-Resumable': '1.0.0', 'Upload-Offset': offset, 'Content-Type': 'application/offset+octet-stream', 'Content-Length': piece.length,
      },
      body: piece,
    });
    if (patched.status !== 204) return { status: patched.status, location, body: patched.body.toString('utf8') };
  }
  return { status: 204, location };
}

// Polls until check() gives a truthy value (resolved with it) or the time is up.
async function waitFor(check, { timeout = 20000, interval = 100, what = 'a condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

module.exports = { startFarm, request, api, tusUpload, tusMetadata, waitFor, KEY, FARM };
