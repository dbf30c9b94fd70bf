'use strict';
// The plugin stand-in against a scripted bridge: the requests it builds, how it reads the
// answer (to the end of the connection) and its exit status.
const assert = require('assert');
const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { checkSceneArchive } = require('../lib/scene-archive');

const PLUGIN = path.join(__dirname, '..', 'plugin.js');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'farm-plugin-test-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

// A bridge that reads one request and answers with reply(requestText): a text written in
// pieces, or null to close without a word.
async function scriptedBridge(reply) {
  const seen = [];
  const server = net.createServer((socket) => {
    let text = '';
    socket.on('data', (d) => {
      text += d;
      try {
        JSON.parse(text);
      } catch {
        return; // not whole yet
      }
      seen.push(text);
      const answer = reply(text);
      if (answer === null) return socket.end();
      // Written in two pieces a moment apart: the plugin must read to the end.
      socket.write(answer.slice(0, 3));
      setTimeout(() => socket.end(answer.slice(3)), 50);
      return undefined;
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { port: server.address().port, seen, close: () => server.close() };
}

function runPlugin(args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [PLUGIN, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
  });
}

test('each command sends the request a plugin sends', async () => {
  const bridge = await scriptedBridge(() => '{"status":"uploading","id":5001}');
  const out = path.join(tmp, 'scenes');
  const scene = path.join(out, 'Forest Flythrough Camera B.vu3');
  try {
    const cases = [
      [['create', '--out', out, '--size', '4KiB'],
        { method: 'create_and_upload', sweb: { renderer_id: 3, priority_id: 2, disclaimer: true }, upload: { file_path: scene } }],
      [['create', '--out', out, '--size', '4KiB', '--download', '--email', 'x@y.test', '--renderer', '1', '--filename', 'Shot.vu3'],
        { method: 'create_and_upload', sweb: { renderer_id: 1, priority_id: 2, disclaimer: true, email: 'x@y.test' },
          upload: { file_path: scene, filename: 'Shot.vu3' }, download: {} }],
      [['create', '--out', out, '--size', '4KiB', '--no-disclaimer', '--local-folder', '/tmp/frames', '--filter', '', '--remote-subfolder', 'Images'],
        { method: 'create_and_upload', sweb: { renderer_id: 3, priority_id: 2 }, upload: { file_path: scene },
          download: { local_folder: '/tmp/frames', filter: '', remote_subfolder: 'Images' } }],
      [['existing', '--project', '4821', '--out', out, '--size', '4KiB', '--filter', '*.png'],
        { method: 'upload_existing_project', sweb: { project_id: 4821 }, upload: { file_path: scene }, download: { filter: '*.png' } }],
      [['get', 'api/projects/downloadable?secure'], { method: 'sweb_get_json', url: 'api/projects/downloadable?secure' }],
      [['legacy', '--out', out, '--size', '4KiB', '--start-sync'],
        { renderer_id: 3, priority_id: 2, archive_path: scene, job_name: 'Forest Flythrough Camera B.vu3', start_sync: true }],
      [['legacy', '--out', out, '--size', '4KiB', '--filename', 'Job.vu3'],
        { renderer_id: 3, priority_id: 2, archive_path: scene, job_name: 'Job.vu3' }],
      [['raw', '{"method":"foo"}'], { method: 'foo' }],
    ];
    for (const [args, expected] of cases) {
      const run = await runPlugin(['--port', String(bridge.port), ...args]);
      assert.strictEqual(run.code, 0, `${args.join(' ')}: ${run.stderr}`);
      assert.strictEqual(run.stdout, '{"status":"uploading","id":5001}\n', args.join(' '));
      assert.deepStrictEqual(JSON.parse(bridge.seen.at(-1)), expected, args.join(' '));
    }
    // The generated archive is a whole demo scene archive.
    assert.strictEqual((await checkSceneArchive(scene)).ok, true);
  } finally {
    bridge.close();
  }
});

test('the exit status tells an answer, an error answer and no answer apart', async () => {
  const replies = { '{"x":1}': '{"error":"Unknown method \'x\'"}', '{"x":2}': null, '{"x":3}': '[1,2]', '{"x":4}': 'not json' };
  const bridge = await scriptedBridge((text) => replies[text]);
  try {
    const cases = [['{"x":1}', 1], ['{"x":2}', 2], ['{"x":3}', 0], ['{"x":4}', 1]];
    for (const [request, code] of cases) {
      const run = await runPlugin(['--port', String(bridge.port), 'raw', request]);
      assert.strictEqual(run.code, code, `${request}: ${run.stderr}`);
    }
  } finally {
    bridge.close();
  }
  // Nobody listening.
  const refused = await runPlugin(['--port', String(bridge.port), 'get', 'api/x']);
  assert.strictEqual(refused.code, 2);
  assert.match(refused.stderr, /no answer: .*ECONNREFUSED/);
});

test('a bad command line is refused with the usage', async () => {
  for (const args of [[], ['fly'], ['existing'], ['get'], ['create', '--size', 'lots'], ['create', '--renderer', 'x'],
    ['create', '--archive', path.join(tmp, 'absent.vu3')], ['raw', '{}', 'more']]) {
    const run = await runPlugin(args);
    assert.strictEqual(run.code, 64, args.join(' '));
    assert.match(run.stderr, /usage:/, args.join(' '));
  }
});
