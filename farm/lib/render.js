'use strict';
// Keeps "rendering": adds a frame to a folder every few seconds and updates the listing,
// the way the farm's output grows while a job runs. A frame becomes visible in the listing
// only once it is complete on disk.
const path = require('path');
const { folderDir } = require('./layout');
const { scanFolder, addFile, writeListing } = require('./listing');
const { writeRandomFile, mulberry32, MiB } = require('./project');

// frameSize: about how large a frame is (bytes, give or take a fifth); 0 for 1.2 to 2.6 MiB.
// previewFolder: when set, each frame also gets a small preview in previews/ of that folder.
class Renderer {
  constructor({ root, folder, subdir = 'Images/camera1', prefix = 'frame', ext = 'png', intervalSeconds = 5,
    frameSize = 0, previewFolder = null, failedFrames = new Set(), log = () => {} }) {
    this.root = root;
    this.folder = folder;
    this.frameSize = frameSize;
    this.previewFolder = previewFolder;
    this.previewListing = previewFolder ? scanFolder(root, previewFolder) : null;
    this.subdir = subdir;
    this.prefix = prefix;
    this.ext = ext;
    this.intervalMs = intervalSeconds * 1000;
    this.log = log;
    this.failedFrames = failedFrames;
    this.random = mulberry32(Date.now());
    this.listing = scanFolder(root, folder);
    this.next = this.countFrames() + 1;
    this.timer = null;
  }

  countFrames() {
    let node = this.listing.content;
    for (const part of this.subdir.split('/')) node = node && node.children && node.children[part];
    return node && node.children ? Object.keys(node.children).length : 0;
  }

  start() {
    this.timer = setInterval(() => this.renderFrame(), this.intervalMs);
    this.timer.unref();
  }

  stop() {
    clearInterval(this.timer);
  }

  frameBytes() {
    if (this.frameSize > 0) return Math.max(1, Math.floor(this.frameSize * (0.8 + this.random() * 0.4)));
    return Math.floor((1.2 + this.random() * 1.4) * MiB);
  }

  // Writes the next frame (and its preview) and publishes it in the listings; returns its
  // path below the folder.
  // A frame of failedFrames fails on the farm: nothing is written for it, null is returned.
  renderFrame() {
    if (this.failedFrames.has(this.next)) {
      this.log(`frame ${this.next} of ${this.folder} failed`);
      this.next++;
      return null;
    }
    const number = String(this.next++).padStart(4, '0');
    const rel = `${this.subdir}/${this.prefix}_${number}.${this.ext}`;
    const size = this.frameBytes();
    if (this.previewListing) {
      const previewRel = `previews/${this.prefix}_${number}.jpg`;
      const preview = path.join(folderDir(this.root, this.previewFolder), ...previewRel.split('/'));
      writeRandomFile(preview, Math.max(1, Math.floor(size / 8)));
      addFile(this.previewListing.content, previewRel, preview);
      writeListing(this.root, this.previewFolder, this.previewListing);
    }
    const file = path.join(folderDir(this.root, this.folder), ...rel.split('/'));
    writeRandomFile(file, size);
    addFile(this.listing.content, rel, file);
    writeListing(this.root, this.folder, this.listing);
    this.log(`rendered ${this.folder}/${rel}`);
    return rel;
  }
}

module.exports = { Renderer };
