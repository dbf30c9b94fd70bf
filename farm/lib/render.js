'use strict';
// Keeps "rendering": adds a frame to a folder every few seconds and updates the listing,
// the way the farm's output grows while a job runs. A frame becomes visible in the listing
// only once it is complete on disk.
const path = require('path');
const { folderDir } = require('./layout');
const { scanFolder, addFile, writeListing } = require('./listing');
const { writeRandomFile, mulberry32, MiB } = require('./project');

class Renderer {
  constructor({ root, folder, subdir = 'Images/camera1', prefix = 'frame', ext = 'png', intervalSeconds = 5, log = () => {} }) {
    this.root = root;
    this.folder = folder;
    this.subdir = subdir;
    this.prefix = prefix;
    this.ext = ext;
    this.intervalMs = intervalSeconds * 1000;
    this.log = log;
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

  renderFrame() {
    const name = `${this.prefix}_${String(this.next++).padStart(4, '0')}.${this.ext}`;
    const rel = `${this.subdir}/${name}`;
    const file = path.join(folderDir(this.root, this.folder), ...rel.split('/'));
    writeRandomFile(file, Math.floor((1.2 + this.random() * 1.4) * MiB));
    addFile(this.listing.content, rel, file);
    writeListing(this.root, this.folder, this.listing);
    this.log(`rendered ${this.folder}/${rel}`);
  }
}

module.exports = { Renderer };
