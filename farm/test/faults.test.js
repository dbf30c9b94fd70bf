'use strict';
// Faults that hold for a while (an outage of the download server, a refusal that ends), and a
// project whose rendering loses frames.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { Faults } = require('../lib/faults');
const { startFarm, request, api, tusUpload, waitFor } = require('../test-support/farm-process');
const { writeSceneArchive } = require('../lib/scene-archive');

// What a route does under faults at a moment: 'answer', 'dead' or the status sent.
async function outcome(faults, route) {
  let status = null;
  let destroyed = false;
  const req = { method: 'GET', socket: { destroy: () => { destroyed = true; } } };
  const res = { writeHead: (code) => { status = code; }, end: () => {} };
  const answers = await faults.apply(route, req, res);
  if (answers) return 'answer';
  return destroyed ? 'dead' : status;
}

test('a fault with a window holds only between its seconds', async () => {
  let now = 1000000;
  const faults = new Faults({ now: () => now });
  faults.add('dead', 'download@5-50');
  faults.add('status', 'downloadable=403@0-2');
  const at = async (seconds) => {
    now = 1000000 + seconds * 1000;
    return [await outcome(faults, 'download'), await outcome(faults, 'downloadable')];
  };
  assert.deepStrictEqual(await at(0), ['answer', 403]);
  assert.deepStrictEqual(await at(1.9), ['answer', 403]);
  assert.deepStrictEqual(await at(4.9), ['answer', 'answer']);
  assert.deepStrictEqual(await at(5), ['dead', 'answer']);
  assert.deepStrictEqual(await at(49.9), ['dead', 'answer']);
  assert.deepStrictEqual(await at(50), ['answer', 'answer']);
  // Without a window a fault holds always, as before.
  faults.add('status', 'download=500');
  assert.deepStrictEqual(await at(100), [500, 'answer']);
  assert.throws(() => faults.add('dead', 'download@9-3'), /empty window/);
});

test('a failed frame is never written nor listed, the next ones are', async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'farm-faults-test-'));
  const farm = await startFarm(['--root', path.join(tmp, 'farm'), '--folder', 'f=1x1KiB', '--frame-seconds', '0.2',
    '--frame-size', '16KiB', '--frames', '5', '--failed-frames', '2,4']);
  try {
    const fields = { renderer_id: 1, priority_id: 3, disclaimer: true, email: 'artist@studio.test' };
    const id = (await api(farm, 'POST', 'api/projects', { body: fields })).json().metadata.project_id;
    const validation = (await api(farm, 'GET', `api/projects/${id}/validate-upload?filename=Gap.vu3`)).json();
    const archive = writeSceneArchive(path.join(tmp, 'Gap.vu3'), { scene: 'Gap', size: 64 * 1024 });
    const upload = await tusUpload(validation.tuspload.endpoint, { ...validation.metadata, uploader_name: 'tarvosync' },
      fs.readFileSync(archive.file), 64 * 1024);
    assert.strictEqual(upload.status, 204, upload.body);
    const done = await waitFor(async () => {
      const p = (await api(farm, 'GET', 'api/projects/downloadable?secure')).json().projects.find((x) => x.id === id);
      return p && p.status === 'finished' ? p : null;
    }, { what: 'the end of the rendering' });
    assert.deepStrictEqual(done.frames, { rendered: 5, total: 5 });
    const listing = (await request('GET', `${farm.info.url}/go/hash/Gap_${id}.json`,
      { headers: { Authorization: done.authorization } })).json();
    assert.deepStrictEqual(Object.keys(listing.content.children.Images.children.camera1.children),
      ['frame_0001.png', 'frame_0003.png', 'frame_0005.png']);
    assert.ok(farm.log().includes(`frame 2 of Gap_${id} failed`));
  } finally {
    await farm.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});
