'use strict';
// A project's life on the farm: created, validated, uploaded through tus, checked, rendered
// frame by frame into its download folders, paid from the safe, finished; and what survives a
// restart of the farm.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { startFarm, request, api, tusUpload, waitFor } = require('../test-support/farm-process');
const { writeSceneArchive, checkSceneArchive } = require('../lib/scene-archive');
const { hashFile } = require('../lib/sparsehash');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'farm-life-test-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

const fields = { renderer_id: 1, priority_id: 3, disclaimer: true, email: 'artist@studio.test' };
const fast = ['--folder', 'f=1x1KiB', '--frame-seconds', '0.2', '--frame-size', '48KiB'];

async function newUpload(farm, filename) {
  const id = (await api(farm, 'POST', 'api/projects', { body: fields })).json().metadata.project_id;
  const validation = (await api(farm, 'GET', `api/projects/${id}/validate-upload?filename=${encodeURIComponent(filename)}`)).json();
  return { id, validation };
}

const projects = async (farm) => (await api(farm, 'GET', 'api/projects/downloadable?secure')).json();
const projectIn = async (farm, id) => (await projects(farm)).projects.find((p) => p.id === id);

test('an uploaded scene is checked, rendered into its folders, paid for and finished', async () => {
  const root = path.join(tmp, 'life');
  const farm = await startFarm(['--root', root, ...fast, '--frames', '3', '--frame-cost', '0.75', '--safe', '10']);
  try {
    const archive = writeSceneArchive(path.join(tmp, 'Shot_01.vu3'), { scene: 'Shot 01', size: 300 * 1024 });
    const data = fs.readFileSync(archive.file);
    const { id, validation } = await newUpload(farm, 'Shot_01.vu3');
    const upload = await tusUpload(validation.tuspload.endpoint, { ...validation.metadata, uploader_name: 'tarvosync' }, data, 100 * 1024);
    assert.strictEqual(upload.status, 204, upload.body);
    // The stored upload is the archive, byte for byte, and the farm says it checked it.
    const stored = path.join(farm.info.uploads, path.basename(new URL(upload.location).pathname));
    assert.ok(fs.readFileSync(stored).equals(data));
    await waitFor(() => farm.log().includes(`project ${id}: Shot_01.vu3 received, ${data.length} bytes, checked byte for byte`),
      { what: 'the check of the archive' });

    // Listed from its first frame on, rendering.
    const first = await waitFor(() => projectIn(farm, id), { what: 'the project in the list' });
    assert.ok(['inprogress', 'finished'].includes(first.status));
    assert.deepStrictEqual(first.download_folders, [{ name: `Shot_01_${id}` }, { name: `Shot_01_${id}_preview` }]);
    assert.match(first.authorization, /^Bearer [A-Za-z0-9_-]{20,}$/);

    const done = await waitFor(async () => {
      const p = await projectIn(farm, id);
      return p.status === 'finished' ? p : null;
    }, { what: 'the end of the rendering' });
    assert.strictEqual(done.safe_amount, 2.25);
    assert.deepStrictEqual(done.frames, { rendered: 3, total: 3 });
    const answer = await projects(farm);
    assert.strictEqual(answer.account.safe, 7.75);
    const later = await waitFor(async () => {
      const p = await projectIn(farm, id);
      return p.rendered_for_sec >= 1 ? p : null;
    }, { what: 'rendered_for_sec to grow' });
    assert.ok(later.rendered_for_sec >= 1);

    // The frames are served with the project's authorization, as listed.
    const auth = { Authorization: done.authorization };
    const listing = (await request('GET', `${farm.info.url}/go/hash/Shot_01_${id}.json`, { headers: auth })).json();
    const frames = listing.content.children.Images.children.camera1.children;
    assert.deepStrictEqual(Object.keys(frames), ['frame_0001.png', 'frame_0002.png', 'frame_0003.png']);
    for (const [name, node] of Object.entries(frames)) {
      const file = path.join(root, 'dl', `Shot_01_${id}`, 'Images', 'camera1', name);
      assert.strictEqual(node.size, fs.statSync(file).size);
      assert.strictEqual(node.hash, hashFile(file));
      const served = await request('GET', `${farm.info.url}/dl/Shot_01_${id}/Images/camera1/${name}`, { headers: auth });
      assert.ok(served.body.equals(fs.readFileSync(file)));
    }
    const previews = (await request('GET', `${farm.info.url}/go/hash/Shot_01_${id}_preview.json`, { headers: auth })).json();
    assert.strictEqual(Object.keys(previews.content.children.previews.children).length, 3);
    assert.strictEqual((await request('GET', `${farm.info.url}/go/hash/Shot_01_${id}.json`, { headers: { Authorization: 'Bearer 4821' } })).status, 401);

    // Another upload to the finished project renders three more frames after the first ones.
    const again = (await api(farm, 'GET', `api/projects/${id}/validate-upload?filename=Shot_01.vu3`)).json();
    assert.strictEqual((await tusUpload(again.tuspload.endpoint, again.metadata, data)).status, 204);
    const more = await waitFor(async () => {
      const p = await projectIn(farm, id);
      return p.status === 'finished' && p.frames.rendered === 6 ? p : null;
    }, { what: 'the second rendering' });
    assert.strictEqual(more.safe_amount, 4.5);
  } finally {
    await farm.stop();
  }
});

test('uploads the farm refuses or finds damaged never render', async () => {
  const farm = await startFarm(['--root', path.join(tmp, 'refused'), ...fast, '--max-upload', '200KiB']);
  try {
    const archive = writeSceneArchive(path.join(tmp, 'Damaged.vu3'), { scene: 'Damaged', size: 64 * 1024 });
    const data = fs.readFileSync(archive.file);
    const { id, validation } = await newUpload(farm, 'Damaged.vu3');
    const cases = [
      ['another file name', { ...validation.metadata, filename: 'Other.vu3' }, data, 403],
      ['another project', { ...validation.metadata, project_id: '4821' }, data, 403],
      ['no project', { filename: 'Damaged.vu3' }, data, 403],
      ['too large', validation.metadata, Buffer.alloc(300 * 1024), 413],
    ];
    for (const [what, metadata, body, status] of cases) {
      assert.strictEqual((await tusUpload(validation.tuspload.endpoint, metadata, body)).status, status, what);
    }
    // One byte changed on the way: the archive is refused as damaged, the project fails.
    const damaged = Buffer.from(data);
    damaged[damaged.length - 10] ^= 0xff;
    assert.strictEqual((await tusUpload(validation.tuspload.endpoint, validation.metadata, damaged)).status, 204);
    await waitFor(() => farm.log().includes(`project ${id}: the scene archive did not arrive whole: sha256`), { what: 'the check' });
    await new Promise((r) => setTimeout(r, 600));
    assert.strictEqual(await projectIn(farm, id), undefined);
    const page = (await request('GET', `${farm.info.swebURL}app/projects/${id}`)).body.toString();
    assert.match(page, /failed/);
    assert.match(page, /damaged/);
  } finally {
    await farm.stop();
  }
});

test('the scene archive check tells whole, damaged and foreign files apart', async () => {
  const { file } = writeSceneArchive(path.join(tmp, 'check', 'a.vu3'), { scene: 'A', size: 2000 });
  assert.strictEqual((await checkSceneArchive(file)).ok, true);
  const whole = fs.readFileSync(file);
  const variants = [
    ['a byte changed', (b) => { b[b.length - 1] ^= 1; return b; }, false],
    ['a byte missing', (b) => b.subarray(0, b.length - 1), false],
    ['a byte added', (b) => Buffer.concat([b, Buffer.from('x')]), false],
    ['the header cut', (b) => b.subarray(0, 20), false],
    ['a broken header', (b) => Buffer.concat([Buffer.from('TARVO-SCENE 1\n{nope\n'), b.subarray(200)]), false],
    ['another format', () => Buffer.from('PK\x03\x04 a zip'), null],
    ['empty', () => Buffer.alloc(0), null],
  ];
  for (const [what, change, ok] of variants) {
    const other = path.join(tmp, 'check', 'b.vu3');
    fs.writeFileSync(other, change(Buffer.from(whole)));
    assert.strictEqual((await checkSceneArchive(other)).ok, ok, what);
  }
});

test('a safe that runs dry pauses the rendering', async () => {
  const farm = await startFarm(['--root', path.join(tmp, 'dry'), ...fast, '--frames', '5', '--frame-cost', '1', '--safe', '3.5', '--min-safe', '1']);
  try {
    const { id, validation } = await newUpload(farm, 'Dry.vu3');
    assert.strictEqual((await tusUpload(validation.tuspload.endpoint, validation.metadata, Buffer.from('unchecked scene'))).status, 204);
    const paused = await waitFor(async () => {
      const p = await projectIn(farm, id);
      return p && p.status === 'paused' ? p : null;
    }, { what: 'the pause' });
    assert.deepStrictEqual(paused.frames, { rendered: 3, total: 5 });
    assert.strictEqual((await projects(farm)).account.safe, 0.5);
    assert.strictEqual((await api(farm, 'POST', 'api/projects', { body: fields })).status, 402);
    // A project that still has frames to render takes no other scene.
    const busy = await api(farm, 'GET', `api/projects/${id}/validate-upload?filename=Dry.vu3`);
    assert.strictEqual(busy.status, 422);
    assert.deepStrictEqual(busy.json().errors, { project_id: [`Project ${id} is rendering; upload to it once it has finished.`] });
  } finally {
    await farm.stop();
  }
});

test('account and projects survive a restart; --fresh forgets them and their frames', async () => {
  const root = path.join(tmp, 'restart');
  const args = ['--root', root, ...fast, '--frames', '2'];
  let farm = await startFarm([...args, '--safe', '50']);
  let id;
  let port;
  try {
    ({ id } = await newUpload(farm, 'Kept.vu3'));
    const validation = (await api(farm, 'GET', `api/projects/${id}/validate-upload?filename=Kept.vu3`)).json();
    assert.strictEqual((await tusUpload(validation.tuspload.endpoint, validation.metadata, Buffer.from('scene'))).status, 204);
    await waitFor(async () => (await projectIn(farm, id))?.status === 'finished', { what: 'the rendering' });
    port = new URL(farm.info.url).port;
  } finally {
    await farm.stop();
  }
  farm = await startFarm([...args, '--port', port]);
  try {
    const kept = await projectIn(farm, id);
    assert.strictEqual(kept.status, 'finished');
    assert.strictEqual((await projects(farm)).account.safe, 49);
    const next = (await api(farm, 'POST', 'api/projects', { body: fields })).json().metadata.project_id;
    assert.strictEqual(next, id + 1);
  } finally {
    await farm.stop();
  }
  farm = await startFarm([...args, '--fresh']);
  try {
    assert.deepStrictEqual((await projects(farm)).projects, []);
    assert.strictEqual((await projects(farm)).account.safe, 250);
    assert.ok(!fs.existsSync(path.join(root, 'dl', `Kept_${id}`)));
    assert.strictEqual((await api(farm, 'POST', 'api/projects', { body: fields })).json().metadata.project_id, id);
  } finally {
    await farm.stop();
  }
});

test('--renew-authorization hands every project a new download authorization and refuses the old one', async () => {
  const root = path.join(tmp, 'renew');
  const farm = await startFarm(['--root', root, '--demo', '--renew-authorization', '1']);
  try {
    const first = await projectIn(farm, 4821);
    const listing = `${farm.info.url}/go/hash/${first.download_folders[0].name}.json`;
    assert.strictEqual((await request('GET', listing, { headers: { authorization: first.authorization } })).status, 200);
    const renewed = await waitFor(async () => {
      const p = await projectIn(farm, 4821);
      return p.authorization !== first.authorization && p;
    }, { what: 'a new authorization' });
    assert.strictEqual((await request('GET', listing, { headers: { authorization: first.authorization } })).status, 401);
    assert.strictEqual((await request('GET', listing, { headers: { authorization: renewed.authorization } })).status, 200);
  } finally {
    await farm.stop();
  }
});
