// The dashboard through a restart of the program: it shows "Reconnecting...", comes back by
// itself, signs in again without the operator, and keeps each card's details open or closed.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSystem, until, waitText, byId, signedIn } = require('./lib/system');

let system;
before(async () => {
  system = await startSystem({ bots: [{ id: 'kestrel' }, { id: 'heron' }] });
});
after(async () => {
  if (system) await system.stop();
});

function detailsOpen(page, id) {
  return page.evaluate((botId) => document.getElementById('stats_' + botId).querySelector('details').open, id);
}

test('after a restart the page reconnects, signs in again and keeps the details sections as they were', async () => {
  // The page's timers run on a clock the test moves, so the 10 s retry and 20 s heartbeat need no waiting.
  const tab = await system.open('/', { beforeLoad: (page) => page.clock.install() });
  const { page } = tab;
  await signedIn(page);
  for (const id of ['kestrel', 'heron']) await waitText(byId(page, 'status_' + id), 'Connected');

  await page.clock.fastForward(20000);
  await until(() => tab.sent.some((m) => m.command === 'ping'), 'the heartbeat ping');
  await until(() => tab.received.some((m) => m.action === 'pong'), 'the pong');

  await byId(page, 'stats_kestrel').locator('summary').click();
  assert.equal(await detailsOpen(page, 'kestrel'), true);
  assert.equal(await detailsOpen(page, 'heron'), false);

  await system.program.stop();
  await waitText(page.locator('#connection-state'), 'Reconnecting...');
  await system.program.start();
  assert.equal(await page.locator('#connection-state').textContent(), 'Reconnecting...', 'no retry before its time');

  await until(async () => {
    await page.clock.fastForward(10000);
    return (await page.locator('#connection-state').textContent()) === 'Live updates';
  }, 'the page to be live again', 15000);
  const auths = tab.sent.filter((m) => m.command === 'auth');
  assert.equal(auths.length, 2, 'signed in again by itself');
  assert.equal(auths[1].password, auths[0].password);

  for (const id of ['kestrel', 'heron']) await waitText(byId(page, 'status_' + id), 'Connected', 15000);
  await waitText(page.locator('#bot-count'), '2 bots');
  assert.equal(await detailsOpen(page, 'kestrel'), true, 'kestrel stays open');
  assert.equal(await detailsOpen(page, 'heron'), false, 'heron stays closed');
  assert.equal(await page.locator('#signin-section').isHidden(), true);
  system.checkClean();
});
