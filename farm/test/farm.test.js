'use strict';
// The demo farm's own checks: the listing hash, the request paths it refuses, and the
// download server's answers (the downloader's end-to-end tests cover the rest).
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const test = require('node:test');
const murmur = require('murmurhash3js-revisited');
const { hashFile } = require('../lib/sparsehash');
const { parseRange } = require('../lib/static-file');
const { safeParts, registerDownloadServer } = require('../lib/download-server');
const { Router } = require('../lib/router');
const { writeProject, gridPlan } = require('../lib/project');
const { startFarm, api, tusUpload } = require('../test-support/farm-process');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'farm-test-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

test('hash of a small file is the MurmurHash3 of its bytes, in listing byte order', () => {
  const file = path.join(tmp, 'hello');
  fs.writeFileSync(file, 'hello');
  assert.strictEqual(Buffer.from(hashFile(file), 'base64').toString('hex'), 'cbd8a7b341bd9b025b1e906a48ae1d19');
  fs.writeFileSync(file, '');
  assert.strictEqual(hashFile(file), Buffer.alloc(16).toString('base64'));
});

test('hash of a large file covers three samples only', () => {
  const size = 131072;
  const data = Buffer.alloc(size, 7);
  const file = path.join(tmp, 'large');
  fs.writeFileSync(file, data);
  const samples = Buffer.concat([data.subarray(0, 16384), data.subarray(65536, 65536 + 16384), data.subarray(size - 16384)]);
  assert.strictEqual(hashFile(file), Buffer.from(murmur.x64.hash128(samples), 'hex').toString('base64'));
  data[20000] = 9; // outside every sample
  fs.writeFileSync(file, data);
  assert.strictEqual(hashFile(file), Buffer.from(murmur.x64.hash128(samples), 'hex').toString('base64'));
  fs.writeFileSync(file, Buffer.alloc(size - 1, 7)); // one byte shorter: hashed whole
  assert.strictEqual(hashFile(file), Buffer.from(murmur.x64.hash128(Buffer.alloc(size - 1, 7)), 'hex').toString('base64'));
});

test('ranges', () => {
  assert.deepStrictEqual(parseRange('bytes=10-', 100), { start: 10, end: 99 });
  assert.deepStrictEqual(parseRange('bytes=10-19', 100), { start: 10, end: 19 });
  assert.deepStrictEqual(parseRange('bytes=-5', 100), { start: 95, end: 99 });
  assert.deepStrictEqual(parseRange('bytes=100-', 100), { unsatisfiable: true });
  assert.strictEqual(parseRange('bytes=1-2,5-6', 100), null);
  assert.strictEqual(parseRange(undefined, 100), null);
});

test('paths that could leave the root are refused', () => {
  assert.deepStrictEqual(safeParts('a%20b/c%C3%A9'), ['a b', 'cé']);
  for (const bad of ['..', 'a/../..', '%2e%2e/x', 'a%2Fb', 'a%5Cb', 'a%00', '%zz']) {
    assert.strictEqual(safeParts(bad), null, bad);
  }
});

test('download server: authorization, HEAD, ranges, listings', async () => {
  const root = path.join(tmp, 'root');
  writeProject(root, gridPlan('render', 2, 1000, 1));
  const router = registerDownloadServer(new Router(), { root, authorization: 'Bearer t' });
  const server = http.createServer((req, res) => router.handle(req, res)).listen(0, '127.0.0.1');
  await new Promise((resolve) => server.once('listening', resolve));
  const request = (method, p, headers = {}) => new Promise((resolve, reject) => {
    http.request({ host: '127.0.0.1', port: server.address().port, method, path: p, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject).end();
  });
  const auth = { Authorization: 'Bearer t' };
  try {
    assert.strictEqual((await request('GET', '/go/hash/render.json')).status, 401);
    const listing = JSON.parse((await request('GET', '/go/hash/render.json', auth)).body);
    const file = listing.content.children.part_000.children['frame_00000.bin'];
    assert.strictEqual(file.size, 1000);
    assert.strictEqual(file.hash, hashFile(path.join(root, 'dl/render/part_000/frame_00000.bin')));

    const head = await request('HEAD', '/dl/render/part_000/frame_00000.bin', auth);
    assert.strictEqual(head.status, 200);
    assert.strictEqual(head.headers['content-length'], '1000');
    assert.strictEqual(head.headers['accept-ranges'], 'bytes');
    assert.match(head.headers['last-modified'], /GMT$/);
    assert.strictEqual(head.body.length, 0);

    const part = await request('GET', '/dl/render/part_000/frame_00000.bin', { ...auth, Range: 'bytes=600-' });
    assert.strictEqual(part.status, 206);
    assert.strictEqual(part.headers['content-range'], 'bytes 600-999/1000');
    assert.deepStrictEqual(part.body, fs.readFileSync(path.join(root, 'dl/render/part_000/frame_00000.bin')).subarray(600));

    assert.strictEqual((await request('GET', '/dl/render/part_000/nope.bin', auth)).status, 404);
    assert.strictEqual((await request('GET', '/dl/render/%2e%2e/%2e%2e/go/hash/render.json', auth)).status, 404);
    assert.strictEqual((await request('POST', '/dl/render/part_000/frame_00000.bin', auth)).status, 405);
  } finally {
    server.close();
  }
});

test('the farm takes validated tus uploads, at addresses that end in /<project id>-<name>', async () => {
  const root = path.join(tmp, 'tus-farm');
  const farm = await startFarm(['--root', root, '--folder', 'f=1x1KiB']);
  try {
    const created = await api(farm, 'POST', 'api/projects', { body: { renderer_id: 1, priority_id: 1, disclaimer: true, email: 'a@b.test' } });
    const id = created.json().metadata.project_id;
    const body = Buffer.from('scene archive');
    const meta = { project_id: String(id), filename: 'a.vu3' };
    assert.strictEqual((await tusUpload(farm.info.tusURL, meta, body)).status, 403, 'not validated yet');
    assert.strictEqual((await api(farm, 'GET', `api/projects/${id}/validate-upload?filename=a.vu3`)).status, 200);
    const upload = await tusUpload(farm.info.tusURL, meta, body);
    assert.strictEqual(upload.status, 204);
    const location = new URL(upload.location);
    assert.match(location.pathname, new RegExp(`^/files/${id}-[0-9a-f]+$`));
    const stored = path.join(`${root}-uploads`, path.basename(location.pathname));
    assert.deepStrictEqual(fs.readFileSync(stored), body);
  } finally {
    await farm.stop();
  }
});
