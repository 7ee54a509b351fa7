// Dashboard sign-in, live bot cards and the password staying inside the dashboard.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSystem, until, waitText, byId, signIn, signedIn, apiRequests, API_PASSWORD } = require('./lib/system');

let system;
before(async () => {
  system = await startSystem({ bots: [{ id: 'kestrel' }] });
});
after(async () => {
  if (system) await system.stop();
});

test('a wrong password is refused, the right one shows the live card; an IRC line updates it in place', async () => {
  const { page } = await system.open('/');
  await waitText(page.locator('#connection-state'), 'Ready to sign in');
  const historyAtLoad = await page.evaluate(() => history.length);
  assert.equal(await page.title(), 'Quorvel Manager');
  assert.equal(await page.locator('#total-cost').isHidden(), true);
  for (const name of ['Master Config', 'Import Bot', 'Launch Bot']) {
    assert.equal(await page.locator('header button', { hasText: name }).isHidden(), true, name);
  }

  await signIn(page, 'not the password');
  await waitText(page.locator('#signin-error'), 'Invalid Password!');
  await waitText(page.locator('#connection-state'), 'Sign in required');
  assert.equal(await page.locator('#workspace-section').isHidden(), true);

  await signIn(page, API_PASSWORD);
  await waitText(page.locator('#connection-state'), 'Live updates');
  assert.equal(await page.locator('#signin-error').textContent(), '');
  assert.equal(await page.locator('#signin-section').isHidden(), true);
  assert.equal(await page.locator('#password').inputValue(), API_PASSWORD, 'the field keeps the password');
  await waitText(page.locator('#bot-count'), '1 bot');
  assert.equal(await page.locator('#empty-state').isHidden(), true);

  await waitText(byId(page, 'status_kestrel'), 'Connected');
  assert.equal(await byId(page, 'avatar_img_kestrel').getAttribute('src'), 'CONNECTED.svg');
  assert.equal(await byId(page, 'nickname_kestrel').textContent(), 'kestrel');
  assert.equal(await byId(page, 'model_kestrel').textContent(), 'gpt-4o');
  assert.equal(await byId(page, 'server_kestrel').textContent(), '127.0.0.1');
  assert.equal(await byId(page, 'toggle_kestrel').textContent(), 'Disable');
  await waitText(page.locator('#total-cost'), 'Total Cost Estimate: $0.000000 USD');
  assert.equal(await page.locator('#total-cost').getAttribute('title'),
               'Historical estimate across all bots, including removed bots. Not a billing total.');

  // One line addressed to the bot: it is seen, answered through the model, and priced.
  await page.evaluate(() => { window.notReloaded = true; });
  const ann = await system.person('ann');
  system.api.reply('Hello ann!', { input_tokens: 1200, output_tokens: 300 });
  ann.say('#room', 'kestrel: hello there');
  await ann.expect((m) => m.command === 'PRIVMSG' && m.nick === 'kestrel' && m.params[1] === 'Hello ann!');

  const stats = byId(page, 'stats_kestrel');
  const tile = (label) => stats.locator('.stat-tile', { hasText: label }).locator('.value');
  await waitText(tile('Messages Handled'), '1');
  await waitText(tile('Messages Seen'), /^[1-9]/);
  await waitText(tile('AI Tokens'), (1500).toLocaleString('en-US'));
  // gpt-4o at 2.50 per million input and 10.00 per million output tokens.
  await waitText(tile('Est. Cost (USD)'), '$0.006000');
  await waitText(page.locator('#total-cost'), 'Total Cost Estimate: $0.006000 USD');
  assert.equal(await page.evaluate(() => window.notReloaded), true, 'the page was not reloaded');

  const summary = stats.locator('details summary');
  assert.equal(await summary.textContent(), 'Activity & usage details');
  await summary.click();
  const details = await stats.locator('details dl').innerText();
  assert.match(details, /Input \/ Output\s+1,200 \/ 300/);
  assert.match(details, /AI Requests\s+1/);

  const auth = system.tabs[0].sent.filter((m) => m.command === 'auth');
  assert.deepEqual(auth.map((m) => m.password), ['not the password', API_PASSWORD]);
  assert.equal(new URL(page.url()).search, '', 'signing in leaves the address alone');
  assert.equal(await page.evaluate(() => history.length), historyAtLoad, 'signing in adds no history entry');
  system.checkClean();
});

test('an editor page opened on its own, or framed outside the dialog, cannot obtain the password', async () => {
  const alone = await system.open('/preamble.html?id=kestrel');
  await waitText(alone.page.locator('body'), 'Open this editor from the authenticated bot dashboard.');
  const refusal = await alone.page.evaluate(() => {
    try {
      return getEditorPassword();
    } catch (e) {
      return e.message;
    }
  });
  assert.equal(refusal, 'Open this editor from the authenticated dashboard.');
  assert.deepEqual(apiRequests(alone, 'bot/kestrel/models/'), []);
  assert.equal(alone.requests.filter((r) => r.url.includes('/quorvel/api/')).length, 0);

  // Inside the signed-in dashboard, but not the dialog's own frame: refused as well.
  const { page } = system.tabs[0];
  const dashboardRefusal = await page.evaluate(() => {
    try {
      return getEditorPassword(window);
    } catch (e) {
      return e.message;
    }
  });
  assert.equal(dashboardRefusal, 'Editor is not authenticated.');
  await page.evaluate(() => {
    const frame = document.createElement('iframe');
    frame.id = 'stray-frame';
    frame.src = 'preamble.html?id=kestrel';
    document.body.append(frame);
  });
  const stray = page.frameLocator('#stray-frame');
  await waitText(stray.locator('#status'), 'Unable to load models and settings. Reopen to retry.');
  const strayRequests = system.tabs[0].requests.filter((r) => r.url.includes('/quorvel/api/bot/kestrel/models/'));
  assert.deepEqual(strayRequests, [], 'no request left the stray frame');
  system.checkClean();
});
