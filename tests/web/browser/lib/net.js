// Loopback helpers: free ports and waiting for a listener.
'use strict';

const net = require('node:net');

// A port nothing listens on now, taken at random below the kernel's range of ephemeral ports
// (and apart from the range the C++ tests use), so the clients and listeners other tests open
// meanwhile never take it first.
function tryListen(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '0.0.0.0', () => server.close(() => resolve(true)));
  });
}

async function freePort() {
  for (let attempt = 0; attempt < 1000; attempt++) {
    const port = 10000 + Math.floor(Math.random() * 10000);
    if (await tryListen(port)) return port;
  }
  throw new Error('no free port');
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// Polls until something listens on the port; `alive` reports whether the owner still runs.
async function waitForListener(port, alive, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await canConnect(port)) return;
    if (alive && !alive()) throw new Error(what + ' exited before it listened on port ' + port);
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(what + ' did not listen on port ' + port);
}

module.exports = { freePort, canConnect, waitForListener };
