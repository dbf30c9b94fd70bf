// Starts programs on the host for the Windows tests under wine, which can neither read the
// output of a host program they start nor end it. A test connects and sends one JSON line,
// {"program": ..., "args": [...], "forwardErrors": bool}; the program's standard output comes
// back on the connection until the program ends, and then the connection closes. Anything the
// test sends after that line, or closing its end, kills the program (SIGKILL, as a crash would).
//   node hostpeers.js <file to write the port to>
'use strict';
const fs = require('fs');
const net = require('net');
const { spawn } = require('child_process');

const [portFile] = process.argv.slice(2);

const server = net.createServer((socket) => {
  let request = Buffer.alloc(0);
  let child = null;
  const kill = () => {
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  };
  socket.on('data', (chunk) => {
    if (child) return kill();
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
      stdio: ['ignore', 'pipe', launch.forwardErrors ? 'inherit' : 'ignore'],
    });
    child.on('error', () => socket.end());
    child.stdout.pipe(socket, { end: false });
    child.on('close', () => socket.end());  // its output has been passed on whole
    if (request.length > newline + 1) kill();
  });
  socket.on('close', kill);
  socket.on('error', kill);
});
server.listen(0, '127.0.0.1', () => fs.writeFileSync(portFile, String(server.address().port)));
