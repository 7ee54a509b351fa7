// The channels page: the live view of a channel (outside text shown as text), joining,
// leaving and giving operator status.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSystem, until, waitText, byId, signedIn, editorFrame, apiRequests } = require('./lib/system');

const HOSTILE = '<img src=x onerror=alert(1)>';

let system;
let tab;
let frame;
before(async () => {
  // No AI replies here: the channel holds only what the people say.
  system = await startSystem({ bots: [{ id: 'kestrel', settings: { gptEnabled: false } }] });
  tab = await system.open('/');
  await signedIn(tab.page);
  await waitText(byId(tab.page, 'status_kestrel'), 'Connected');
  await byId(tab.page, 'bot_kestrel').getByRole('button', { name: 'Channels' }).click();
  frame = await editorFrame(tab.page);
});
after(async () => {
  if (system) await system.stop();
});

test('a channel shows live, a hostile line as plain text, with its roster and operator action', async () => {
  await waitText(frame.locator('#heading'), 'kestrel - Channels');
  await waitText(frame.locator('#connection-line'), '');
  const row = frame.locator('#channel-list li', { hasText: '#room' });
  await row.getByRole('button', { name: '#room' }).click();
  await waitText(frame.locator('#view-channel'), '#room');
  await waitText(frame.locator('#view-status'), 'Live updates every 2 seconds.');
  assert.equal(await frame.locator('#view-topic').textContent(), '(No topic)');
  assert.equal(await frame.locator('#message-empty').isVisible(), true);

  const ann = await system.person('ann');
  ann.say('#room', HOSTILE);
  ann.say('#room', 'second line');
  const messages = frame.getByRole('list', { name: 'Channel messages' });
  await until(async () => (await messages.locator('li').count()) === 2, 'both lines in the view');
  const first = messages.locator('li').first();
  assert.equal(await first.locator('.sender').textContent(), 'ann');
  assert.equal(await first.locator('.body').textContent(), HOSTILE);
  assert.equal(await messages.locator('img').count(), 0, 'no markup was made from the line');
  assert.match(await first.locator('time').getAttribute('datetime'), /^\d{4}-\d\d-\d\dT/);
  assert.equal(await frame.locator('#message-empty').isHidden(), true);

  await waitText(frame.locator('#roster-heading'), 'Roster (2)');
  assert.deepEqual(await frame.locator('#roster-list li').allTextContents(), ['ann', '@kestrel']);

  // The bot created the channel, so it is operator there and may give the status away.
  const op = frame.getByRole('button', { name: 'Set Operator' });
  await until(() => op.isVisible(), 'the operator button');
  const asked = tab.dialogs.expect('Give operator status in #room to which nickname?', ' ann ');
  await op.click();
  await asked;
  await waitText(frame.locator('#view-status'), 'Operator status requested for ann in #room.');
  await ann.expect((m) => m.command === 'MODE' && m.params[0] === '#room' && m.params[1] === '+o' && m.params[2] === 'ann');
  await waitText(frame.locator('#roster-heading'), 'Roster (2)');
  await until(async () => (await frame.locator('#roster-list li').allTextContents()).includes('@ann'), 'ann as operator');
  assert.deepEqual(apiRequests(tab, 'bot/kestrel/channels/').map((r) => r.json),
                   [{ action: 'op', channel: '#room', nickname: 'ann' }]);
  system.checkClean();
});

test('joining checks the name first; join and leave go to IRC and the list follows', async () => {
  await frame.getByRole('button', { name: 'Back to channels' }).click();
  await until(() => frame.locator('#list-part').isVisible(), 'the channel list');
  const before = apiRequests(tab, 'bot/kestrel/channels/').length;

  await frame.fill('#join-channel', 'lobby');
  await frame.getByRole('button', { name: 'Join' }).click();
  await waitText(frame.locator('#status'), 'Enter a channel name such as #lobby.');
  assert.equal(apiRequests(tab, 'bot/kestrel/channels/').length, before);

  await frame.fill('#join-channel', ' #second ');
  await frame.getByRole('button', { name: 'Join' }).click();
  await waitText(frame.locator('#status'),
    'Join requested for #second. The list updates when the IRC server responds.');
  assert.equal(await frame.locator('#join-channel').inputValue(), '');
  const second = frame.locator('#channel-list li', { hasText: '#second' });
  await until(async () => (await second.count()) === 1, '#second in the list');
  assert.deepEqual(await frame.locator('#channel-list li button.link').allTextContents(), ['#room', '#second']);

  const asked = tab.dialogs.expect('Leave #second?', true);
  await second.getByRole('button', { name: 'Leave' }).click();
  await asked;
  await waitText(frame.locator('#status'),
    'Leave requested for #second. The list updates when the IRC server responds.');
  await until(async () => (await second.count()) === 0, '#second to leave the list');
  system.checkClean();
});
