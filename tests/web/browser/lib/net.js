// Loopback helpers: free ports and waiting for a listener.
'use strict';

const net = require('node:net');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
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
