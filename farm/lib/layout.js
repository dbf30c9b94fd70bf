'use strict';
// Where the farm keeps a project on disk. The layout is the URL space of the download server,
// so a plain static web server (nginx) pointed at the root serves exactly what the farm does:
//   <root>/dl/<folder>/<path>        the files of a remote folder
//   <root>/go/hash/<folder>.json     its listing
const fs = require('fs');
const path = require('path');

function folderDir(root, folder) {
  return path.join(root, 'dl', folder);
}

function listingFile(root, folder) {
  return path.join(root, 'go', 'hash', `${folder}.json`);
}

// Writes through a temporary file and a rename, so readers see the old or the new file whole.
function writeAtomic(file, data) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const tmp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
  fs.writeFileSync(tmp, data);
  fs.renameSync(tmp, file);
}

// A remote folder name must stay one path component.
function checkFolderName(folder) {
  if (!folder || folder === '.' || folder === '..' || /[/\\\0]/.test(folder)) {
    throw new Error(`bad remote folder name: ${JSON.stringify(folder)}`);
  }
}

module.exports = { folderDir, listingFile, writeAtomic, checkFolderName };
