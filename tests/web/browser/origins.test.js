// Pages of other sites cannot drive the server through the visitor's browser.
'use strict';

const http = require('node:http');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSystem, API_PASSWORD } = require('./lib/system');

let system;
let site;  // another origin: a plain page on its own port
before(async () => {
  system = await startSystem({ bots: [{ id: 'kestrel' }] });
  site = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title>');
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
});
after(async () => {
  if (site) site.close();
  if (system) await system.stop();
});

test('a page of another site can neither post to the API nor open the event stream', async () => {
  const { page } = await system.open('/');
  await page.goto('http://127.0.0.1:' + site.address().port + '/');
  const base = system.program.base;
  const outcome = await page.evaluate(async ({ base, password }) => {
    // The "simple" request a page may send anywhere without asking first.
    await fetch(base + '/quorvel/api/bots/add/', {
      method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify({ apiPassword: password, id: 'mole', botOptions: { nickname: 'mole' } }),
    }).catch(() => {});
    const opened = await new Promise((resolve) => {
      const socket = new WebSocket(base.replace('http', 'ws') + '/quorvel/');
      socket.onopen = () => resolve(true);
      socket.onerror = () => resolve(false);
    });
    return { opened };
  }, { base, password: API_PASSWORD });
  assert.equal(outcome.opened, false, 'the event stream opened for another site');
  const bots = await fetch(base + '/quorvel/api/bots/', { headers: { 'X-API-Password': API_PASSWORD } });
  assert.deepEqual(Object.keys((await bots.json()).bots), ['kestrel'], 'the other site added a bot');
});
