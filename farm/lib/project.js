'use strict';
// Render projects for the demo, the tests and the benchmarks: a plan (remote folders with
// their files and sizes) and the writing of that plan to disk with its listings.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { folderDir, listingFile, checkFolderName } = require('./layout');
const { scanFolder, writeListing } = require('./listing');

const KiB = 1024;
const MiB = 1024 * KiB;

// A small seeded generator, so that a project has the same sizes on every machine.
function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pad = (n, width = 4) => String(n).padStart(width, '0');

// One shot of a production: two cameras (one with a blank in its name), a drone camera with a
// non-ASCII name, render passes of very different sizes, and a folder of previews.
function demoPlan(seed = 4821) {
  const random = mulberry32(seed);
  const size = (min, max) => Math.floor(min + random() * (max - min));
  const frames = (dir, prefix, ext, count, min, max) =>
    Array.from({ length: count }, (_, i) => ({
      path: `${dir}/${prefix}_${pad(i + 1)}.${ext}`,
      size: size(min, max),
    }));
  return [
    {
      folder: 'forest_chase_4821',
      files: [
        ...frames('Images/camera1', 'frame', 'png', 10, 1.2 * MiB, 2.6 * MiB),
        ...frames('Images/camera 2', 'frame', 'png', 6, 1.2 * MiB, 2.6 * MiB),
        ...frames('Images/caméra_drone', 'frame', 'exr', 4, 2.5 * MiB, 4.5 * MiB),
        ...frames('Passes/beauty', 'beauty', 'exr', 4, 2 * MiB, 3.5 * MiB),
        ...frames('Passes/depth', 'depth', 'exr', 6, 100 * KiB, 400 * KiB),
      ],
    },
    {
      folder: 'forest_chase_4821_preview',
      files: [
        ...frames('previews', 'take1', 'jpg', 6, 100 * KiB, 300 * KiB),
        ...frames('previews', 'take2', 'jpg', 6, 100 * KiB, 300 * KiB),
      ],
    },
  ];
}

// count files of one size, perDir to a subfolder: <folder>/part_NNN/frame_NNNNN.bin
function gridPlan(folder, count, fileSize, perDir = 500) {
  const files = [];
  for (let i = 0; i < count; i++) {
    files.push({ path: `part_${pad(Math.floor(i / perDir), 3)}/frame_${pad(i, 5)}.bin`, size: fileSize });
  }
  return [{ folder, files }];
}

// "4MiB", "96KiB", "1500" -> bytes
function parseSize(text) {
  const m = /^(\d+(?:\.\d+)?)\s*(B|KiB|MiB|GiB)?$/.exec(text);
  if (!m) throw new Error(`bad size: ${text}`);
  const unit = { B: 1, KiB, MiB, GiB: 1024 * MiB }[m[2] || 'B'];
  return Math.round(Number(m[1]) * unit);
}

// Incompressible content, like rendered images.
function writeRandomFile(file, size) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const tmp = path.join(path.dirname(file), `.${path.basename(file)}.tmp`);
  const fd = fs.openSync(tmp, 'w', 0o644);
  try {
    const chunk = Buffer.allocUnsafe(Math.min(size, MiB) || 1);
    for (let left = size; left > 0;) {
      const n = Math.min(left, chunk.length);
      crypto.randomFillSync(chunk, 0, n);
      fs.writeSync(fd, chunk, 0, n);
      left -= n;
    }
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(tmp, file);
}

// Writes the files of the plan that are missing (or of another size) and every listing.
function writeProject(root, plan, log = () => {}) {
  for (const { folder, files } of plan) {
    checkFolderName(folder);
    const dir = folderDir(root, folder);
    let written = 0;
    for (const f of files) {
      const file = path.join(dir, ...f.path.split('/'));
      let existing = -1;
      try {
        existing = fs.statSync(file).size;
      } catch {
        // absent: written below
      }
      if (existing !== f.size) {
        writeRandomFile(file, f.size);
        written++;
      }
    }
    if (written > 0 || !fs.existsSync(listingFile(root, folder))) {
      log(`${folder}: ${files.length} files (${written} written), hashing for the listing`);
      writeListing(root, folder, scanFolder(root, folder));
    }
  }
}

module.exports = { demoPlan, gridPlan, parseSize, writeProject, writeRandomFile, mulberry32, KiB, MiB };
