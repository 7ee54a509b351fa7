// Launching a bot through the editor dialog: the form's own checks, a refusal by the server,
// then a launch whose card the dashboard draws from the event stream.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startSystem, until, waitText, byId, signedIn, editorFrame, apiRequests } = require('./lib/system');

let system;
let tab;
before(async () => {
  system = await startSystem({ bots: [{ id: 'kestrel' }] });
  tab = await system.open('/');
  await signedIn(tab.page);
});
after(async () => {
  if (system) await system.stop();
});

async function openLaunch(page) {
  await page.locator('header').getByRole('button', { name: 'Launch Bot' }).click();
  const frame = await editorFrame(page);
  await until(async () => !(await frame.locator('#save-button').isDisabled()), 'the launch form to be ready');
  return frame;
}

test('the launch form refuses incomplete input, shows the server refusal, then launches the bot', async () => {
  const { page, dialogs } = tab;
  const frame = await openLaunch(page);
  assert.equal(await page.locator('#editor-title').textContent(), 'Launch Bot');
  assert.equal(await page.locator('#editor-frame').getAttribute('title'), 'Launch Bot');
  assert.equal(await frame.locator('#heading').textContent(), 'Launch Bot');
  assert.equal(await frame.locator('#status').textContent(), '');
  assert.deepEqual(await frame.locator('#field-model option').allTextContents(), ['gpt-4o', 'gpt-4o-mini']);
  assert.equal(await frame.locator('#field-model').inputValue(), 'gpt-4o');
  assert.equal(await frame.locator('#launch-panel').isVisible(), true);
  assert.equal(await frame.locator('#reconnect-field').isHidden(), true);
  // New-bot defaults come from the server.
  assert.equal(await frame.locator('#field-port').inputValue(), '6667');
  assert.equal(await frame.locator('#field-contextDepth').inputValue(), '15');

  const launch = () => frame.getByRole('button', { name: 'Launch Bot' }).click();
  await launch();
  await waitText(frame.locator('#status'), 'Enter a bot identifier (when launching), server, nickname, and model.');

  await frame.fill('#field-botId', '  kestrel  ');
  await frame.fill('#field-server', '127.0.0.1');
  await frame.fill('#field-nickname', 'osprey');
  await frame.fill('#field-port', '0');
  await launch();
  await waitText(frame.locator('#status'), 'Enter a valid value for port.');
  await frame.fill('#field-port', String(system.irc.port));
  await frame.fill('#field-contextDepth', '2.5');
  await launch();
  await waitText(frame.locator('#status'), 'Enter a valid value for contextDepth.');
  await frame.fill('#field-contextDepth', '4');
  assert.deepEqual(apiRequests(tab, 'bots/add/'), [], 'nothing was sent so far');

  // The identifier of a running bot: the server refuses and the form stays open.
  await launch();
  await waitText(frame.locator('#status'), 'Unable to complete the bot command.');
  assert.equal(await page.locator('#editor-dialog').getAttribute('open'), '');

  await frame.fill('#field-botId', 'osprey');
  await frame.fill('#field-preamble', 'You are a careful bird.');
  await frame.fill('#field-aliases', 'rat catcher, os\nprey,os');
  await frame.fill('#field-ignore', 'rat catcher, os');
  await frame.uncheck('#field-greet');
  await frame.getByRole('button', { name: 'Disable all' }).click();
  await frame.check('#tool-grid input[value="list_notes"]');
  await launch();
  await until(async () => (await page.locator('#editor-dialog').getAttribute('open')) === null, 'the dialog to close');
  await waitText(byId(page, 'status_osprey'), 'Connected', 15000);
  await waitText(page.locator('#bot-count'), '2 bots');

  const sent = apiRequests(tab, 'bots/add/');
  assert.equal(sent.length, 2);
  const body = sent[1].json;
  // The browser writes the charset it encodes with in its own spelling ("UTF-8").
  assert.equal(sent[1].headers['content-type'].toLowerCase(), 'application/json; charset=utf-8');
  assert.equal(body.id, 'osprey');
  assert.equal(body.editor, true);
  assert.equal(body.botOptions.systemPreamble, 'You are a careful bird.');
  for (const key of ['botId', 'preamble', 'reconnect']) assert.equal(key in body.botOptions, false, key);
  assert.deepEqual(body.botOptions.aliases, ['rat catcher', 'os', 'prey']);
  assert.deepEqual(body.botOptions.ignore, ['rat', 'catcher', 'os']);
  assert.deepEqual(body.botOptions.gptTools, ['list_notes']);
  assert.equal(body.botOptions.greet, false);
  assert.equal(body.botOptions.contextDepth, 4);
  const stored = system.program.readSettings('osprey');
  assert.equal(stored.systemPreamble, 'You are a careful bird.');
  assert.deepEqual(stored.aliases, ['rat catcher', 'os', 'prey']);
  assert.equal(fs.existsSync(system.program.settingsFile('osprey')), true);
  assert.equal(dialogs.seen.length, 0, 'a saved form closes without asking');
  system.checkClean();
});

test('closing the launch form with unsaved input asks first', async () => {
  const { page, dialogs } = tab;
  const frame = await openLaunch(page);
  await frame.fill('#field-botId', 'half-typed');

  const kept = dialogs.expect('Discard unsaved bot settings?', false);
  await page.getByRole('button', { name: 'Close editor' }).click();
  await kept;
  assert.equal(await page.locator('#editor-dialog').getAttribute('open'), '');

  // Escape inside the page goes through the same question.
  const discarded = dialogs.expect('Discard unsaved bot settings?', true);
  await frame.locator('#field-botId').press('Escape');
  await discarded;
  await until(async () => (await page.locator('#editor-dialog').getAttribute('open')) === null, 'the dialog to close');
  assert.equal(await page.locator('#editor-frame').getAttribute('src'), 'about:blank');
  system.checkClean();
});
