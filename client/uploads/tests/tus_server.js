'use strict';
// A real tus 1.0 server for the upload tests and benchmark, on 127.0.0.1.
//   node tus_server.js --dir STORE [--port N] [--max-size BYTES] [--relative] [--path /files]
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
// Every byte that reached the server, headers and bodies of every request, for the tests that
// count what was sent twice: GET /received answers the sum so far.
let received = 0;
const open = new Set();
server.on('connection', (socket) => {
    open.add(socket);
    socket.on('close', () => {
        if (!socket.countsNothing) received += socket.bytesRead;
        open.delete(socket);
    });
});
server.on('request', (req, res) => {
    // The questions themselves are not counted.
    req.socket.countsNothing = true;
    let total = received;
    for (const socket of open) {
        if (!socket.countsNothing) total += socket.bytesRead;
    }
    res.writeHead(200, {'Content-Type': 'text/plain'});
    res.end(String(total));
});
mountTusEndpoint(server, {
    directory,
    path: option('--path', '/files'),
    maxSize: maxSize ? Number(maxSize) : undefined,
    relativeLocation: args.includes('--relative'),
});
server.listen(Number(option('--port', '0')), '127.0.0.1', () => {
    process.stdout.write(`listening ${server.address().port}\n`);
});
