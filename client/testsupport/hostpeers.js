// Starts programs on the host for the Windows tests under wine, which can neither read the
// output of a host program they start nor end it. A test connects and sends one JSON line,
// {"program": ..., "args": [...], "errors": bool}. What the program writes comes back in frames:
// a channel byte, the payload's length (4 bytes, big-endian), the payload. 'o' carries standard
// output, 'e' standard error (only when "errors" is true; otherwise it is dropped), and 'x',
// the last frame before the connection closes, how it ended: {"code": n, "signal": name} as
// Node reports them, or {"error": text} when it did not start. Each byte the test sends after
// its line asks to end the program: 't' with SIGTERM, any other with SIGKILL (as a crash
// would); so does closing its end of the connection.
//   node hostpeers.js <file to write the port to>
'use strict';
const fs = require('fs');
const net = require('net');
const { spawn } = require('child_process');

const [portFile] = process.argv.slice(2);

const frame = (channel, payload) => {
  const header = Buffer.alloc(5);
  header.write(channel, 0, 'latin1');
  header.writeUInt32BE(payload.length, 1);
  return Buffer.concat([header, payload]);
};

const server = net.createServer((socket) => {
  let request = Buffer.alloc(0);
  let child = null;
  let ended = false;
  const signal = (name) => {
    if (child && child.exitCode === null && child.signalCode === null) child.kill(name);
  };
  const ask = (bytes) => bytes.forEach((byte) => signal(byte === 0x74 /* t */ ? 'SIGTERM' : 'SIGKILL'));
  // Its output has been passed on whole by then: 'close' comes after its pipes have ended.
  const end = (how) => {
    if (ended) return;
    ended = true;
    socket.end(frame('x', Buffer.from(JSON.stringify(how))));
  };
  socket.on('data', (chunk) => {
    if (child) return ask(chunk);
    request = Buffer.concat([request, chunk]);
    const newline = request.indexOf(10);
    if (newline < 0) return;
    let launch;
    try {
      launch = JSON.parse(request.subarray(0, newline).toString());
    } catch (e) {
      return socket.destroy();
    }
    child = spawn(launch.program, launch.args, {
      stdio: ['ignore', 'pipe', launch.errors ? 'pipe' : 'ignore'],
    });
    child.on('error', (err) => end({ error: err.message }));
    child.stdout.on('data', (data) => socket.write(frame('o', data)));
    if (launch.errors) child.stderr.on('data', (data) => socket.write(frame('e', data)));
    child.on('close', (code, signalName) => end({ code, signal: signalName }));
    ask(request.subarray(newline + 1));
  });
  socket.on('close', () => signal('SIGKILL'));
  socket.on('error', () => signal('SIGKILL'));
});
server.listen(0, '127.0.0.1', () => fs.writeFileSync(portFile, String(server.address().port)));
