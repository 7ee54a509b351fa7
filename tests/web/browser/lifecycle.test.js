// Enabling, disabling, deleting, exporting and importing bots from their cards.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSystem, until, waitText, byId, signedIn, apiRequests } = require('./lib/system');

const DISABLE_TEXT = 'Are you sure you want to disable this bot? It will disconnect from IRC until enabled again.';
const DELETE_TEXT = 'Are you sure you want to delete this bot?';
const EXPORT_TEXT = 'Export this bot? The JSON file includes saved IRC passwords and channel keys. Keep it private.';
const IMPORT_PROMPT = 'Bot identifier for the import (existing bots will not be overwritten):';

let system;
let tab;
before(async () => {
  system = await startSystem({
    bots: [{ id: 'kestrel' }, { id: 'heron', settings: { password: 'irc-secret', channels: { '#room': { join: true, key: 'k3y' } } } }],
  });
  tab = await system.open('/');
  await signedIn(tab.page);
  await waitText(tab.page.locator('#bot-count'), '2 bots');
});
after(async () => {
  if (system) await system.stop();
});

function commands(name) {
  return tab.sent.filter((m) => m.command === name);
}

test('disable asks first and a refusal sends nothing; enable needs no question', async () => {
  const { page, dialogs } = tab;
  await waitText(byId(page, 'status_kestrel'), 'Connected');

  const declined = dialogs.expect(DISABLE_TEXT, false);
  await byId(page, 'toggle_kestrel').click();
  await declined;
  assert.deepEqual(commands('disable'), []);

  const accepted = dialogs.expect(DISABLE_TEXT, true);
  await byId(page, 'toggle_kestrel').click();
  await accepted;
  await waitText(byId(page, 'status_kestrel'), 'Disabled');
  await waitText(byId(page, 'toggle_kestrel'), 'Enable');
  assert.equal(await byId(page, 'avatar_img_kestrel').getAttribute('src'), 'DISCONNECTED.svg');
  assert.deepEqual(commands('disable'), [{ command: 'disable', id: 'kestrel' }]);

  await byId(page, 'toggle_kestrel').click();
  await waitText(byId(page, 'status_kestrel'), 'Connected', 15000);
  await waitText(byId(page, 'toggle_kestrel'), 'Disable');
  assert.deepEqual(commands('enable'), [{ command: 'enable', id: 'kestrel' }]);
  system.checkClean();
});

test('export downloads the settings file; import refuses an existing identifier, then creates the bot disabled', async () => {
  const { page, dialogs } = tab;
  const asked = dialogs.expect(EXPORT_TEXT, true);
  const download = page.waitForEvent('download');
  await byId(page, 'bot_heron').getByRole('button', { name: 'Export Bot' }).click();
  await asked;
  const file = await download;
  assert.equal(file.suggestedFilename(), 'heron.json');
  const saved = path.join(system.dir, 'heron.json');
  await file.saveAs(saved);
  const text = fs.readFileSync(saved, 'utf8');
  const settings = system.program.readSettings('heron');
  // The bot's live settings, written with an indent of 2 and a final line break; the
  // program keeps members in an order of its own, so the content is compared, not the text.
  assert.deepEqual(JSON.parse(text), settings);
  assert.equal(text, JSON.stringify(JSON.parse(text), null, 2) + '\n');
  assert.equal(JSON.parse(text).password, 'irc-secret', 'the export holds the saved secrets');
  await waitText(page.locator('#transfer-status'), 'Exported heron.json. Keep this file private.');
  const exportRequest = apiRequests(tab, 'bot/heron/export/')[0];
  assert.equal(exportRequest.method, 'GET');
  assert.equal(exportRequest.headers['x-api-password'] !== undefined, true, 'the password goes in the header');

  const importFile = async (file, steps) => {
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Import Bot' }).click();
    const waits = steps.map(([message, response]) => dialogs.expect(message, response));
    await (await chooser).setFiles(file);
    const seen = await Promise.all(waits);
    return seen;
  };

  // The proposed identifier is the file name; an existing bot is never overwritten.
  const [proposal] = await importFile(saved, [[IMPORT_PROMPT, 'heron'],
    ['Import "heron"? It will stay disabled until you enable it. Only import configurations you trust.', true]]);
  assert.equal(proposal.defaultValue, 'heron');
  await waitText(page.locator('#transfer-status'), /^Unable to import bot: Bot already exists: heron/);
  assert.equal(await page.locator('#transfer-status').getAttribute('class'), 'transfer-status error');

  await importFile(saved, [[IMPORT_PROMPT, '  egret  '],
    ['Import "egret"? It will stay disabled until you enable it. Only import configurations you trust.', true]]);
  await waitText(page.locator('#transfer-status'), 'Imported egret.');
  await waitText(byId(page, 'status_egret'), 'Disabled');
  await waitText(page.locator('#bot-count'), '3 bots');
  const body = apiRequests(tab, 'bots/import/').pop().json;
  assert.equal(body.id, 'egret');
  assert.deepEqual(body.botOptions, settings);
  assert.equal(fs.existsSync(system.program.settingsFile('egret')), true);

  // A file holding an array is refused before any question or request.
  const arrayFile = path.join(system.dir, 'list.json');
  fs.writeFileSync(arrayFile, '\ufeff[{"nickname": "x"}]');
  const before = apiRequests(tab, 'bots/import/').length;
  await importFile(arrayFile, []);
  await waitText(page.locator('#transfer-status'), 'Unable to import bot: Select a JSON object containing one bot configuration.');
  assert.equal(apiRequests(tab, 'bots/import/').length, before);
  system.checkClean();
});

test('delete asks first; the card goes when the server says the bot was removed', async () => {
  const { page, dialogs } = tab;
  await waitText(byId(page, 'status_egret'), 'Disabled');
  const declined = dialogs.expect(DELETE_TEXT, false);
  await byId(page, 'bot_egret').getByRole('button', { name: 'Delete' }).click();
  await declined;
  assert.deepEqual(commands('remove'), []);

  const accepted = dialogs.expect(DELETE_TEXT, true);
  await byId(page, 'bot_egret').getByRole('button', { name: 'Delete' }).click();
  await accepted;
  await until(async () => (await byId(page, 'bot_egret').count()) === 0, 'the card to go');
  await waitText(page.locator('#bot-count'), '2 bots');
  assert.deepEqual(commands('remove'), [{ command: 'remove', id: 'egret' }]);
  system.checkClean();
});
