// The dashboard signs in even after the server closed the session it opened at load.
// Slow: the program's sign-in deadline (10 s) cannot be shortened from outside the process, so
// this test waits for it in real time.
'use strict';

const { test, before, after } = require('node:test');
const { startSystem, until, waitText, signIn, API_PASSWORD } = require('./lib/system');

let system;
before(async () => {
  system = await startSystem({ bots: [{ id: 'kestrel' }] });
});
after(async () => {
  if (system) await system.stop();
});

test('signing in works after the server closed the unsigned session of the page', async () => {
  const { page } = await system.open('/');
  await waitText(page.locator('#connection-state'), 'Ready to sign in');
  // The server closes a session that has not signed in within 10 s (not shortened for the
  // program as a whole); the page then waits 10 s before it reconnects on its own.
  await waitText(page.locator('#connection-state'), 'Reconnecting...', 20000);
  await signIn(page, API_PASSWORD);
  await waitText(page.locator('#connection-state'), 'Live updates');
  await until(async () => (await page.locator('#bot-count').textContent()) === '1 bot', 'the bot card');
});
