'use strict';
// The demo's scene archives: what the plugin stand-in sends and the farm checks on arrival.
//   "TARVO-SCENE 1\n" + one JSON line {"scene", "payload": bytes, "sha256": hex of the payload}
//   + the payload (incompressible bytes, like a packed scene)
// The farm recomputes the digest and the size of what the tus endpoint stored, so any byte
// lost, added or changed on the way shows.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const MAGIC = 'TARVO-SCENE 1\n';
const MAX_HEADER = 4096;

function writeSceneArchive(file, { scene = 'scene', size = 1024 * 1024 } = {}) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const payload = crypto.randomBytes(size);
  const sha256 = crypto.createHash('sha256').update(payload).digest('hex');
  const header = `${MAGIC}${JSON.stringify({ scene, payload: size, sha256 })}\n`;
  const tmp = `${file}.tmp`;
  fs.writeFileSync(tmp, Buffer.concat([Buffer.from(header), payload]));
  fs.renameSync(tmp, file);
  return { file, size: header.length + size, sha256 };
}

// Checks a received archive. Resolves to
//   {ok: true, scene, payload, sha256}      a demo archive, whole
//   {ok: false, reason}                     a demo archive that did not arrive as it was sent
//   {ok: null}                              not a demo archive: nothing to check it against
async function checkSceneArchive(file) {
  const handle = await fs.promises.open(file, 'r');
  try {
    const { size } = await handle.stat();
    const head = Buffer.alloc(Math.min(size, MAX_HEADER));
    await handle.read(head, 0, head.length, 0);
    if (!head.subarray(0, MAGIC.length).equals(Buffer.from(MAGIC))) return { ok: null };
    const end = head.indexOf('\n', MAGIC.length);
    if (end < 0) return { ok: false, reason: 'the header line is cut off' };
    let header;
    try {
      header = JSON.parse(head.subarray(MAGIC.length, end).toString('utf8'));
    } catch {
      return { ok: false, reason: 'the header is not JSON' };
    }
    if (!Number.isSafeInteger(header.payload) || typeof header.sha256 !== 'string') {
      return { ok: false, reason: 'the header lacks payload or sha256' };
    }
    const start = end + 1;
    if (size - start !== header.payload) {
      return { ok: false, reason: `${size - start} payload bytes arrived, ${header.payload} were sent` };
    }
    const hash = crypto.createHash('sha256');
    const chunk = Buffer.alloc(1024 * 1024);
    for (let at = start; at < size;) {
      const { bytesRead } = await handle.read(chunk, 0, Math.min(chunk.length, size - at), at);
      if (bytesRead === 0) break;
      hash.update(chunk.subarray(0, bytesRead));
      at += bytesRead;
    }
    const sha256 = hash.digest('hex');
    if (sha256 !== header.sha256) return { ok: false, reason: `sha256 ${sha256} differs from the sent ${header.sha256}` };
    return { ok: true, scene: String(header.scene), payload: header.payload, sha256 };
  } finally {
    await handle.close();
  }
}

module.exports = { writeSceneArchive, checkSceneArchive, MAGIC };
