'use strict';
// The sampled file hash of the listings: MurmurHash3 x64 128-bit (seeds 0) of the whole file
// below 131072 bytes, else of three 16384-byte samples at 0, size/2 and size-16384.
// The digest comes from an independent npm implementation, so that every end-to-end run
// cross-checks the downloader's own hasher. Its hex output is h1 then h2, most significant
// byte first: the byte order of the listings.
const fs = require('fs');
const murmur = require('murmurhash3js-revisited');

murmur.inputValidation = false; // we always hand it Buffers

const SAMPLE_SIZE = 16384;
const SIZE_THRESHOLD = 131072;

function readAt(fd, offset, length) {
  const buf = Buffer.alloc(length);
  let done = 0;
  while (done < length) {
    const n = fs.readSync(fd, buf, done, length - done, offset + done);
    if (n === 0) break;
    done += n;
  }
  return buf;
}

// Returns the 16 hash bytes of the file as standard Base64 (24 characters).
function hashFile(path) {
  const fd = fs.openSync(path, 'r');
  try {
    const size = fs.fstatSync(fd).size;
    let data;
    if (size < SIZE_THRESHOLD) {
      data = readAt(fd, 0, size);
    } else {
      const half = Math.floor(size / 2);
      data = Buffer.concat([
        readAt(fd, 0, SAMPLE_SIZE),
        readAt(fd, half, SAMPLE_SIZE),
        readAt(fd, size - SAMPLE_SIZE, SAMPLE_SIZE),
      ]);
    }
    return Buffer.from(murmur.x64.hash128(data), 'hex').toString('base64');
  } finally {
    fs.closeSync(fd);
  }
}

module.exports = { hashFile, SAMPLE_SIZE, SIZE_THRESHOLD };
