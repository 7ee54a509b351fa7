// The bot settings page and the master configuration page: saves, and refusals shown.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSystem, until, waitText, byId, signedIn, editorFrame, apiRequests } = require('./lib/system');
const { OPENAI_KEY } = require('./lib/program');

let system;
let tab;
before(async () => {
  system = await startSystem({
    bots: [{ id: 'kestrel', settings: { model: 'house-model', systemPreamble: 'Be kind.', aliases: ['kes'] } }],
  });
  tab = await system.open('/');
  await signedIn(tab.page);
  await waitText(byId(tab.page, 'status_kestrel'), 'Connected');
});
after(async () => {
  if (system) await system.stop();
});

async function openSettings(page) {
  await byId(page, 'bot_kestrel').getByRole('button', { name: 'Edit Model/Prompt' }).click();
  const frame = await editorFrame(page);
  await until(async () => !(await frame.locator('#save-button').isDisabled()), 'the settings form to be ready');
  return frame;
}

function dialogClosed(page) {
  return until(async () => (await page.locator('#editor-dialog').getAttribute('open')) === null, 'the dialog to close');
}

test('the settings page shows the bot, saves model, prompt and lists, and shows a refusal', async () => {
  const { page, dialogs } = tab;
  let frame = await openSettings(page);
  assert.equal(await page.locator('#editor-title').textContent(), 'Edit Model/Prompt');
  assert.equal(await frame.locator('#heading').textContent(), 'kestrel - Edit Bot');
  // A model the provider does not list stays selected, appended to the list.
  assert.deepEqual(await frame.locator('#field-model option').allTextContents(), ['gpt-4o', 'gpt-4o-mini', 'house-model']);
  assert.equal(await frame.locator('#field-model').inputValue(), 'house-model');
  assert.equal(await frame.locator('#field-preamble').inputValue(), 'Be kind.');
  assert.equal(await frame.locator('#field-aliases').inputValue(), 'kes');
  assert.equal(await frame.locator('#password-status').textContent(), 'No password saved.');
  assert.equal(await frame.locator('#launch-panel').isHidden(), true);
  assert.equal(await frame.locator('#reconnect-field').isVisible(), true);

  await frame.selectOption('#field-model', 'gpt-4o-mini');
  await frame.fill('#field-preamble', 'Be brief. “Quotes” stay 🙂');
  await frame.fill('#field-aliases', 'rat catcher, kes');
  await frame.fill('#field-password', 'new-irc-secret');
  await frame.getByRole('button', { name: 'Save' }).click();
  await dialogClosed(page);
  await waitText(byId(page, 'model_kestrel'), 'gpt-4o-mini');

  const stored = system.program.readSettings('kestrel');
  assert.equal(stored.model, 'gpt-4o-mini');
  assert.equal(stored.systemPreamble, 'Be brief. “Quotes” stay 🙂');
  assert.deepEqual(stored.aliases, ['rat catcher', 'kes']);
  assert.equal(stored.password, 'new-irc-secret');
  const sent = apiRequests(tab, 'bot/kestrel/settings/')[0].json;
  assert.equal(sent.reconnect, false);
  assert.equal('botId' in sent, false);

  // Reopened, the saved password is only reported; a bad address is refused by the server.
  frame = await openSettings(page);
  assert.equal(await frame.locator('#password-status').textContent(), 'A password is saved. Blank keeps it.');
  assert.equal(await frame.locator('#field-password').inputValue(), '');
  await frame.locator('summary', { hasText: 'Advanced AI endpoints' }).click();
  await frame.fill('#field-modelsApiUrl', 'ftp://files.invalid/models');
  await frame.getByRole('button', { name: 'Save' }).click();
  await waitText(frame.locator('#status'), /modelsApiUrl/);
  assert.equal(await page.locator('#editor-dialog').getAttribute('open'), '', 'the editor stays open');
  assert.equal(system.program.readSettings('kestrel').modelsApiUrl, undefined, 'nothing was stored');

  const discard = dialogs.expect('Discard unsaved bot settings?', true);
  await page.getByRole('button', { name: 'Close editor' }).click();
  await discard;
  await dialogClosed(page);
  system.checkClean();
});

test('the master page shows the summary, refuses an empty key and a bad address, and saves both', async () => {
  const { page } = tab;
  await page.getByRole('button', { name: 'Master Config' }).click();
  const frame = await editorFrame(page);
  await waitText(frame.locator('#key-status'), 'An OpenAI key is configured. Its value is never returned to the browser.');
  assert.match(await frame.locator('#pricing-status').textContent(), /^\d+ models configured\. Last verified: .+\.$/);
  assert.match(await frame.locator('#pricing-source').textContent(), /^Source: ./);
  assert.equal(await frame.locator('#url-responsesApiUrl').inputValue(), system.api.responsesUrl);
  assert.equal(await frame.locator('#url-completionsApiUrl').inputValue(), '');
  assert.equal(await frame.locator('#apply-pricing').isDisabled(), true, 'nothing to apply before a preview');
  assert.equal(await frame.locator('#openai-key').inputValue(), '', 'the key is never shown');

  await frame.getByRole('button', { name: 'Save key' }).click();
  await waitText(frame.locator('#status'), 'Enter a replacement OpenAI key.');
  assert.equal(await frame.locator('#status').getAttribute('class'), 'status-line error');
  assert.equal(apiRequests(tab, 'master/').filter((r) => r.method === 'POST').length, 0);

  await frame.fill('#url-completionsApiUrl', 'not a url');
  await frame.getByRole('button', { name: 'Save URL overrides' }).click();
  await waitText(frame.locator('#status'), /completionsApiUrl/);
  const master = () => JSON.parse(fs.readFileSync(path.join(system.program.conf, 'quorvel.json'), 'utf8'));
  assert.equal(master().completionsApiUrl, undefined);

  await frame.fill('#url-completionsApiUrl', 'http://127.0.0.1:9/v1/chat/completions');
  await frame.getByRole('button', { name: 'Save URL overrides' }).click();
  await waitText(frame.locator('#status'),
    'API URL overrides saved. Bots without their own overrides will use these settings; no restart needed.');
  assert.equal(master().completionsApiUrl, 'http://127.0.0.1:9/v1/chat/completions');

  await frame.fill('#openai-key', '  ' + OPENAI_KEY + '  ');
  await frame.getByRole('button', { name: 'Save key' }).click();
  await waitText(frame.locator('#status'), 'OpenAI key saved. New requests will use it; no restart needed.');
  assert.equal(await frame.locator('#openai-key').inputValue(), '');
  const keyRequest = apiRequests(tab, 'master/').filter((r) => r.json && r.json.action === 'save')[0];
  assert.deepEqual(keyRequest.json, { action: 'save', openAiKey: OPENAI_KEY });

  // Nothing unsaved: the dialog closes without a question.
  await page.getByRole('button', { name: 'Close editor' }).click();
  await dialogClosed(page);
  system.checkClean();
});
