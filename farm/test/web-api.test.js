'use strict';
// The farm's web API and site as the client meets them: the key check, the answers' shapes,
// the refusals, the pictures and pages, and the faults the farm can be told to show.
const assert = require('assert');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { startFarm, request, api, KEY } = require('../test-support/farm-process');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'farm-web-test-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

const validFields = { renderer_id: 3, priority_id: 2, disclaimer: true, email: 'artist@studio.test' };

test('web API', async (t) => {
  // The demo project is generated once for all the subtests (about 60 MiB of frames).
  const farm = await startFarm(['--root', path.join(tmp, 'demo'), '--demo', '--folder', 'loose=1x1KiB',
    '--authorization', 'Bearer loose', '--published-version', '9.8.7', '--safe', '100']);
  t.after(() => farm.stop());

  await t.test('the API key is checked in x-auth-token on every API call', async () => {
    const calls = [
      ['GET', 'api/projects/downloadable?secure'],
      ['POST', 'api/projects', validFields],
      ['GET', 'api/projects/4821/validate-upload?filename=a.vu3'],
    ];
    for (const [method, relative, body] of calls) {
      for (const key of [null, '', 'wrong', `${KEY}x`, KEY.toUpperCase()]) {
        const res = await api(farm, method, relative, { key, body });
        assert.strictEqual(res.status, 401, `${method} ${relative} with ${JSON.stringify(key)}`);
        assert.deepStrictEqual(res.json(), { message: 'Unauthenticated.' });
      }
    }
    // Refused calls change nothing.
    const list = (await api(farm, 'GET', 'api/projects/downloadable?secure')).json();
    assert.deepStrictEqual(list.projects.map((p) => p.id), [4821]);
  });

  await t.test('the downloadable projects: account, addresses and complete project records', async () => {
    const res = await api(farm, 'GET', 'api/projects/downloadable?secure');
    assert.strictEqual(res.status, 200);
    assert.match(res.headers['content-type'], /^application\/json/);
    const answer = res.json();
    assert.deepStrictEqual(answer.account, { email: 'artist@demo.tarvo.test', id: 1207, safe: 100 });
    const url = farm.info.url;
    assert.deepStrictEqual(answer.urls, { refill: `${url}/app/safe/refill`, project: `${url}/app/projects/:id`, download: `${url}/dl/:folder` });
    assert.strictEqual(answer.projects.length, 1);
    const p = answer.projects[0];
    assert.strictEqual(p.id, 4821);
    assert.strictEqual(p.filename, 'forest_chase.vu3');
    assert.strictEqual(p.status, 'finished');
    assert.ok(Number.isInteger(p.rendered_for_sec) && p.rendered_for_sec >= 1200, String(p.rendered_for_sec));
    assert.strictEqual(typeof p.safe_amount, 'number');
    assert.strictEqual(p.authorization, 'Bearer loose');
    assert.deepStrictEqual(p.download_folders, [{ name: 'forest_chase_4821' }, { name: 'forest_chase_4821_preview' }]);
    // "?secure" is a flag: the same answer without it.
    assert.deepStrictEqual((await api(farm, 'GET', 'api/projects/downloadable')).json().projects, answer.projects);
  });

  await t.test('project creation: 200 with the new id, 422 with the invalid fields, 400 and 413', async () => {
    const cases = [
      [{ ...validFields, renderer_id: undefined }, { renderer_id: ['The renderer id field is required.'] }],
      [{ ...validFields, renderer_id: 99 }, { renderer_id: ['The selected renderer id is invalid.'] }],
      [{ ...validFields, priority_id: '2x' }, { priority_id: ['The selected priority id is invalid.'] }],
      [{ ...validFields, disclaimer: 'yes' }, { disclaimer: ['The disclaimer must be accepted.'] }],
      [{ ...validFields, email: '' }, { email: ['The email field is required.'] }],
      [{ ...validFields, email: 'not an address' }, { email: ['The email must be a valid email address.'] }],
      [{ ...validFields, name: 'x'.repeat(121) }, { name: ['The name must be a string of at most 120 characters.'] }],
      [{}, {
        renderer_id: ['The renderer id field is required.'], priority_id: ['The priority id field is required.'],
        disclaimer: ['The disclaimer must be accepted.'], email: ['The email field is required.'],
      }],
    ];
    for (const [fields, errors] of cases) {
      const res = await api(farm, 'POST', 'api/projects', { body: fields });
      assert.strictEqual(res.status, 422, JSON.stringify(fields));
      assert.deepStrictEqual(res.json(), { message: 'The given data was invalid.', errors }, JSON.stringify(fields));
    }
    for (const body of ['{"renderer_id": 3', '[1, 2]', '"text"', 'null']) {
      const res = await api(farm, 'POST', 'api/projects', { body });
      assert.strictEqual(res.status, 400, body);
      assert.strictEqual(typeof res.json().message, 'string');
    }
    const huge = JSON.stringify({ ...validFields, name: 'x'.repeat(70 * 1024) });
    assert.strictEqual((await api(farm, 'POST', 'api/projects', { body: huge })).status, 413);

    const first = await api(farm, 'POST', 'api/projects', { body: validFields });
    assert.strictEqual(first.status, 200);
    const id = first.json().metadata.project_id;
    assert.ok(Number.isInteger(id));
    const second = (await api(farm, 'POST', 'api/projects', { body: { ...validFields, name: 'Second' } })).json();
    assert.strictEqual(second.metadata.project_id, id + 1);
    // A project without frames is not listed.
    const listed = (await api(farm, 'GET', 'api/projects/downloadable?secure')).json().projects.map((p) => p.id);
    assert.ok(!listed.includes(id));
  });

  await t.test('upload validation: the tus endpoint and chunk size, or 404 and 422', async () => {
    const id = (await api(farm, 'POST', 'api/projects', { body: validFields })).json().metadata.project_id;
    const ok = await api(farm, 'GET', `api/projects/${id}/validate-upload?filename=my+scene%26v2.vu3`);
    assert.strictEqual(ok.status, 200);
    assert.deepStrictEqual(ok.json(), {
      tuspload: { endpoint: farm.info.tusURL, chunkSize: 5 * 1024 * 1024 },
      metadata: { project_id: String(id), filename: 'my scene&v2.vu3' },
    });
    const refusals = [
      [`api/projects/999999/validate-upload?filename=a.vu3`, 404],
      [`api/projects/abc/validate-upload?filename=a.vu3`, 404],
      [`api/projects/${id}/validate-upload`, 422],
      [`api/projects/${id}/validate-upload?filename=`, 422],
      [`api/projects/${id}/validate-upload?filename=..%2F..%2Fetc.vu3`, 422],
      [`api/projects/${id}/validate-upload?filename=noextension`, 422],
    ];
    for (const [relative, status] of refusals) {
      const res = await api(farm, 'GET', relative);
      assert.strictEqual(res.status, status, relative);
      assert.strictEqual(typeof res.json().message, 'string', relative);
      if (status === 422) assert.ok(Array.isArray(res.json().errors.filename), relative);
    }
  });

  await t.test('each project has its own download authorization; other folders keep the farm-wide one', async () => {
    const listing = (folder, authorization) => request('GET', `${farm.info.url}/go/hash/${folder}.json`,
      { headers: authorization ? { Authorization: authorization } : {} });
    const file = (folder, rel, authorization) => request('HEAD', `${farm.info.url}/dl/${folder}/${rel}`,
      { headers: authorization ? { Authorization: authorization } : {} });
    assert.strictEqual((await listing('forest_chase_4821', 'Bearer loose')).status, 200);
    assert.strictEqual((await listing('forest_chase_4821', 'Bearer other')).status, 401);
    assert.strictEqual((await listing('forest_chase_4821', null)).status, 401);
    assert.strictEqual((await file('forest_chase_4821_preview', 'previews/take1_0001.jpg', 'Bearer loose')).status, 200);
    assert.strictEqual((await file('forest_chase_4821_preview', 'previews/take1_0001.jpg', 'Bearer x')).status, 401);
    assert.strictEqual((await listing('loose', 'Bearer loose')).status, 200);
    assert.strictEqual((await listing('loose', null)).status, 401);
  });

  await t.test('the update-information document at each platform path, without a key', async () => {
    const installers = { win: /tarvosync-9\.8\.7-setup\.exe$/, mac: /tarvosync-9\.8\.7\.dmg$/, linux: /tarvosync-9\.8\.7-x86_64\.tar\.gz$/ };
    for (const platform of ['win', 'mac', 'linux']) {
      const res = await request('GET', `${farm.info.url}/api/tarvotools/tarvosync/${platform}/-.json`);
      assert.strictEqual(res.status, 200, platform);
      const doc = res.json();
      assert.strictEqual(doc.tarvochecker.last_version, '9.8.7');
      assert.match(doc.tarvochecker.url, installers[platform]);
      assert.match(doc.tarvochecker.last_changelog, /9\.8\.7/);
      assert.deepStrictEqual(doc.marketing, { active: false, img: `${farm.info.url}/pictures/marketing.png` });
      assert.deepStrictEqual(doc.dashboard, { img: `${farm.info.url}/pictures/dashboard.png` });
      // The pictures it names are 545 by 110 PNGs.
      for (const address of [doc.marketing.img, doc.dashboard.img]) {
        const picture = await request('GET', address);
        assert.strictEqual(picture.status, 200);
        assert.strictEqual(picture.headers['content-type'], 'image/png');
        assert.deepStrictEqual(picture.body.subarray(1, 4).toString(), 'PNG');
        assert.deepStrictEqual([picture.body.readUInt32BE(16), picture.body.readUInt32BE(20)], [545, 110]);
      }
    }
    assert.strictEqual((await request('GET', `${farm.info.url}/api/tarvotools/tarvosync/freebsd/-.json`)).status, 404);
  });

  await t.test('the pages the client opens, with every outside value escaped', async () => {
    const id = (await api(farm, 'POST', 'api/projects', { body: validFields })).json().metadata.project_id;
    const hostile = '<img src=x onerror=alert(1)>.vu3';
    assert.strictEqual((await api(farm, 'GET', `api/projects/${id}/validate-upload?filename=${encodeURIComponent(hostile)}`)).status, 200);
    for (const page of ['', 'my-profile', 'support/help-center', 'en/download', 'app/projects', `app/projects/${id}`,
      'app/projects/4821', 'app/safe/refill', 'docs/start']) {
      const res = await request('GET', `${farm.info.swebURL}${page}`);
      assert.strictEqual(res.status, 200, page);
      assert.match(res.headers['content-type'], /^text\/html/, page);
      const html = res.body.toString();
      assert.ok(!html.includes('<img'), page);
      if (page.startsWith('app/projects')) assert.ok(page === 'app/projects/4821' || html.includes('&lt;img src=x'), page);
    }
    assert.match((await request('GET', `${farm.info.swebURL}my-profile`)).body.toString(), new RegExp(KEY));
    assert.match((await request('GET', `${farm.info.swebURL}en/download`)).body.toString(), /9\.8\.7/);
    assert.strictEqual((await request('GET', `${farm.info.swebURL}app/projects/999999`)).status, 404);
    assert.strictEqual((await request('GET', `${farm.info.swebURL}no/such/page`)).status, 404);
  });

  await t.test('unknown API paths and methods are answered in JSON', async () => {
    const cases = [
      ['GET', 'api/nothing', 404],
      ['DELETE', 'api/projects', 405],
      ['POST', 'api/projects/downloadable?secure', 405],
      ['PUT', 'api/projects/1/validate-upload?filename=a.vu3', 405],
    ];
    for (const [method, relative, status] of cases) {
      const res = await api(farm, method, relative);
      assert.strictEqual(res.status, status, `${method} ${relative}`);
      assert.strictEqual(typeof res.json().message, 'string');
    }
  });
});

test('a project is refused with 402 when the safe is too low', async () => {
  const farm = await startFarm(['--root', path.join(tmp, 'poor'), '--folder', 'f=1x1KiB', '--safe', '0.5', '--min-safe', '1']);
  try {
    const res = await api(farm, 'POST', 'api/projects', { body: validFields });
    assert.strictEqual(res.status, 402);
    assert.match(res.json().message, /0\.5 tc/);
    // Invalid fields are told before the safe.
    assert.strictEqual((await api(farm, 'POST', 'api/projects', { body: {} })).status, 422);
    assert.strictEqual((await api(farm, 'GET', 'api/projects/downloadable?secure')).json().account.safe, 0.5);
  } finally {
    await farm.stop();
  }
});

test('faults per route: a delay, a dead route, a forced status', async () => {
  const farm = await startFarm(['--root', path.join(tmp, 'faults'), '--folder', 'f=1x1KiB', '--delay', 'update=400',
    '--dead', 'downloadable', '--status', 'create=503', '--status', 'validate=204', '--dead', 'download']);
  try {
    const started = Date.now();
    assert.strictEqual((await request('GET', `${farm.info.url}/api/tarvotools/tarvosync/win/-.json`)).status, 200);
    assert.ok(Date.now() - started >= 380, `${Date.now() - started} ms`);
    await assert.rejects(api(farm, 'GET', 'api/projects/downloadable?secure'), /socket hang up|ECONNRESET/);
    await assert.rejects(request('GET', `${farm.info.url}/go/hash/f.json`), /socket hang up|ECONNRESET/);
    assert.strictEqual((await api(farm, 'POST', 'api/projects', { body: validFields })).status, 503);
    const validate = await api(farm, 'GET', 'api/projects/1/validate-upload?filename=a.vu3');
    assert.strictEqual(validate.status, 204);
    assert.strictEqual(validate.body.length, 0);
    // The routes that were left alone answer as usual.
    assert.strictEqual((await request('GET', `${farm.info.url}/pictures/dashboard.png`)).status, 200);
  } finally {
    await farm.stop();
  }
});

test('a bad command line is refused with the usage', async () => {
  const { spawnSync } = require('child_process');
  const { FARM } = require('../test-support/farm-process');
  for (const args of [['serve', '--dead', 'nowhere'], ['serve', '--delay', 'update'], ['serve', '--frames', '0'],
    ['serve', '--key', ' padded '], ['serve', '--status', 'create=42'], ['fly']]) {
    const run = spawnSync(process.execPath, [FARM, ...args, '--root', path.join(tmp, 'never')], { encoding: 'utf8' });
    assert.strictEqual(run.status, 2, args.join(' '));
    assert.match(run.stderr, /usage:/, args.join(' '));
  }
});

test('a port in use is a clear failure', async () => {
  const blocker = net.createServer().listen(0, '127.0.0.1');
  await new Promise((r) => blocker.once('listening', r));
  try {
    await assert.rejects(startFarm(['--root', path.join(tmp, 'busy'), '--folder', 'f=1x1KiB', '--port', String(blocker.address().port)]),
      /cannot listen/);
  } finally {
    blocker.close();
  }
});
