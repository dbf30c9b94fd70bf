'use strict';
// Serves one file the way a download server does: HEAD, one byte range ("Range: bytes=a-b",
// "bytes=a-", "bytes=-n"), "Accept-Ranges: bytes" and "Last-Modified".
const fs = require('fs');
const { Transform } = require('stream');
const { send } = require('./router');

// Holds a response body to an average rate, so that a transfer on the loopback lasts long
// enough to watch (the demo) or to interrupt.
class Throttle extends Transform {
  constructor(bytesPerSecond) {
    super();
    this.rate = bytesPerSecond;
    this.start = Date.now();
    this.sent = 0;
  }

  _transform(chunk, encoding, done) {
    this.sent += chunk.length;
    this.push(chunk);
    const wait = this.start + (this.sent / this.rate) * 1000 - Date.now();
    if (wait > 0) setTimeout(done, wait);
    else done();
  }
}

function parseRange(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(header || '');
  if (!m || (m[1] === '' && m[2] === '')) return null; // absent or several ranges: whole file
  let start;
  let end;
  if (m[1] === '') {
    start = Math.max(0, size - Number(m[2]));
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  }
  if (start >= size || start > end) return { unsatisfiable: true };
  return { start, end };
}

async function serveFile(req, res, file, { contentType = 'application/octet-stream', rate = 0 } = {}) {
  let stat;
  try {
    stat = await fs.promises.stat(file);
  } catch {
    return send(res, 404, 'not found\n');
  }
  if (!stat.isFile()) return send(res, 404, 'not found\n');

  const headers = {
    'Content-Type': contentType,
    'Accept-Ranges': 'bytes',
    'Last-Modified': stat.mtime.toUTCString(),
  };
  const range = parseRange(req.headers.range, stat.size);
  if (range && range.unsatisfiable) {
    return send(res, 416, 'range not satisfiable\n', { 'Content-Range': `bytes */${stat.size}` });
  }
  const start = range ? range.start : 0;
  const end = range ? range.end : stat.size - 1;
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${stat.size}`;
  headers['Content-Length'] = end - start + 1;
  res.writeHead(range ? 206 : 200, headers);
  if (req.method === 'HEAD' || stat.size === 0) return res.end();

  await new Promise((resolve) => {
    const stream = fs.createReadStream(file, { start, end });
    stream.on('error', (err) => {
      res.destroy(err);
      resolve();
    });
    res.on('close', () => {
      stream.destroy();
      resolve();
    });
    if (rate > 0) stream.pipe(new Throttle(rate)).pipe(res);
    else stream.pipe(res);
  });
}

module.exports = { serveFile, parseRange };
