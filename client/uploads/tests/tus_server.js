'use strict';
// A real tus 1.0 server for the upload tests and benchmark, on 127.0.0.1.
//   node tus_server.js --dir STORE [--port N] [--max-size BYTES] [--relative] [--path /files]
//                     [--expire-ms MS]
// Prints "listening <port>" on stdout once it accepts connections.

const http = require('http');
const path = require('path');
const {mountTusEndpoint} =
    require(path.join(__dirname, '..', '..', '..', 'farm', 'tus-endpoint.js'));

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};

const directory = option('--dir');
if (!directory) {
    console.error(
        'usage: tus_server.js --dir STORE [--port N] [--max-size BYTES] [--relative] [--path P]');
    process.exit(2);
}
const maxSize = option('--max-size');

const server = http.createServer();
mountTusEndpoint(server, {
    directory,
    path: option('--path', '/files'),
    maxSize: maxSize ? Number(maxSize) : undefined,
    relativeLocation: args.includes('--relative'),
    expireMs: Number(option('--expire-ms', '0')),
});
server.listen(Number(option('--port', '0')), '127.0.0.1', () => {
    process.stdout.write(`listening ${server.address().port}\n`);
});
