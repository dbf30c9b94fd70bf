'use strict';
// The listing of a remote folder: {"hasher": ..., "content": <root inode>}, where a directory
// is {"isDir": true, "children": {name: inode}} and a file {"size": n, "hash": base64}.
// Keys with empty values are left out, as the download server does.
const fs = require('fs');
const path = require('path');
const { hashFile } = require('./sparsehash');
const { folderDir, listingFile, writeAtomic } = require('./layout');

const HASHER = 'murmur3-x64-128-sparse';

function fileNode(file, size) {
  const node = {};
  if (size > 0) node.size = size;
  node.hash = hashFile(file);
  return node;
}

// Builds the inode of a directory tree; temporary files (leading ".") are not listed.
function scanDir(dir) {
  const children = {};
  const entries = fs.readdirSync(dir, { withFileTypes: true })
    .filter((e) => !e.name.startsWith('.'))
    .sort((a, b) => Buffer.compare(Buffer.from(a.name), Buffer.from(b.name)));
  for (const e of entries) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) {
      children[e.name] = scanDir(p);
    } else if (e.isFile()) {
      children[e.name] = fileNode(p, fs.statSync(p).size);
    }
  }
  const node = { isDir: true };
  if (Object.keys(children).length > 0) node.children = children;
  return node;
}

// Adds (or replaces) one file in a listing tree; relPath uses "/" separators.
function addFile(content, relPath, file) {
  const parts = relPath.split('/').filter(Boolean);
  let node = content;
  for (const part of parts.slice(0, -1)) {
    node.children = node.children || {};
    node = node.children[part] = node.children[part] || { isDir: true };
  }
  node.children = node.children || {};
  node.children[parts[parts.length - 1]] = fileNode(file, fs.statSync(file).size);
}

function scanFolder(root, folder) {
  return { hasher: HASHER, content: scanDir(folderDir(root, folder)) };
}

function writeListing(root, folder, listing) {
  writeAtomic(listingFile(root, folder), JSON.stringify(listing));
}

module.exports = { scanFolder, addFile, writeListing, HASHER };
