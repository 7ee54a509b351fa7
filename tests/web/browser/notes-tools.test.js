// The notes page and the tools page: refusals with their texts, saves, and a note changed
// outside the page.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSystem, until, waitText, byId, signedIn, editorFrame, apiRequests } = require('./lib/system');

const BAD_NAME = 'Enter a file name without slashes, e.g. todo.txt';

let system;
let tab;
before(async () => {
  system = await startSystem({ bots: [{ id: 'kestrel', settings: { gptEnabled: false } }] });
  // The page's clock is ours, so the notes page's background refresh needs no real wait.
  tab = await system.open('/', { beforeLoad: (page) => page.clock.install() });
  await signedIn(tab.page);
});
after(async () => {
  if (system) await system.stop();
});

function findFile(root, name) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    const full = path.join(root, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    } else if (entry.name === name) {
      return full;
    }
  }
  return null;
}

async function openPage(name) {
  await byId(tab.page, 'bot_kestrel').getByRole('button', { name }).click();
  return editorFrame(tab.page);
}

async function closeDialog() {
  await tab.page.getByRole('button', { name: 'Close editor' }).click();
  await until(async () => (await tab.page.locator('#editor-dialog').getAttribute('open')) === null, 'the dialog to close');
}

test('notes: bad names are refused, a prefixed note is saved, reloaded when changed outside, and deleted', async () => {
  const { page, dialogs } = tab;
  const frame = await openPage('Notes');
  await waitText(frame.locator('#heading'), 'kestrel - Notes');
  await until(() => frame.locator('#notes-empty').isVisible(), 'the empty text');
  assert.equal(await frame.locator('#notes-empty').textContent(), 'No notes yet.');

  await frame.getByRole('button', { name: 'New' }).click();
  assert.equal(await frame.locator('#prefix-help').textContent(),
               'Ordinary note: read by the AI only when requested through its tools.');
  for (const bad of ['a/b.txt', 'a\\b.txt', '..', 'x'.repeat(129), '   ']) {
    await frame.fill('#note-name', bad);
    await frame.getByRole('button', { name: 'Save' }).click();
    await waitText(frame.locator('#status'), BAD_NAME);
    await frame.evaluate(() => { document.getElementById('status').textContent = ''; });
  }
  assert.equal(apiRequests(tab, 'bot/kestrel/notes/').filter((r) => r.method === 'POST').length, 0);

  await frame.selectOption('#note-prefix', 'nickname.');
  assert.equal(await frame.locator('#prefix-help').textContent(),
               'Automatically included when this nickname speaks. Example: charlie.txt matches charlie.');
  await frame.fill('#note-name', ' ann.txt ');
  await frame.fill('#note-content', 'likes <b>tea</b>');
  await frame.locator('#note-content').press('Control+s');
  await waitText(frame.locator('#status'), 'Saved nickname.ann.txt.');
  const row = frame.locator('#note-list li');
  await waitText(row.locator('.note-name'), 'nickname.ann.txt');
  assert.match(await row.locator('.note-meta').textContent(), /^16 B - /);
  assert.equal(await row.getAttribute('class'), 'selected');
  const file = findFile(system.program.logs, 'nickname.ann.txt');
  assert.ok(file, 'the note file exists');
  assert.equal(fs.readFileSync(file, 'utf8'), 'likes <b>tea</b>');

  // Changed elsewhere while open and unedited: reloaded in place at the next refresh.
  fs.writeFileSync(file, 'likes coffee now');
  fs.utimesSync(file, new Date(), new Date(Date.now() + 60000));
  await page.clock.fastForward(5000);
  await waitText(frame.locator('#status'), '"nickname.ann.txt" was updated outside this window and has been reloaded.');
  assert.equal(await frame.locator('#note-content').inputValue(), 'likes coffee now');

  // While edited, only a warning: the operator's text stays.
  await frame.fill('#note-content', 'my own edit');
  fs.writeFileSync(file, 'third version');
  fs.utimesSync(file, new Date(), new Date(Date.now() + 120000));
  await page.clock.fastForward(5000);
  await waitText(frame.locator('#status'),
    '"nickname.ann.txt" was changed outside this window. Saving will overwrite those changes.');
  assert.equal(await frame.locator('#note-content').inputValue(), 'my own edit');

  const kept = dialogs.expect('Discard unsaved changes to this note?', false);
  await page.getByRole('button', { name: 'Close editor' }).click();
  await kept;
  assert.equal(await page.locator('#editor-dialog').getAttribute('open'), '');
  await frame.fill('#note-content', 'third version');
  await frame.getByRole('button', { name: 'Save' }).click();
  await waitText(frame.locator('#status'), 'Saved nickname.ann.txt.');

  const asked = dialogs.expect('Permanently delete the note "nickname.ann.txt"?', true);
  await frame.getByRole('button', { name: 'Delete' }).click();
  await asked;
  await waitText(frame.locator('#status'), 'Deleted nickname.ann.txt.');
  assert.equal(await frame.locator('#note-editor').isHidden(), true);
  assert.equal(await frame.locator('#notes-empty').isVisible(), true);
  assert.equal(fs.existsSync(file), false);
  await closeDialog();
  system.checkClean();
});

test('tools: every error is listed at once and nothing is sent; a good tool is saved and redrawn', async () => {
  const frame = await openPage('Tools');
  await waitText(frame.locator('#heading'), 'kestrel - Tools');
  assert.equal(await frame.locator('#tools-empty').isVisible(), true);

  await frame.getByRole('button', { name: 'Add Tool' }).click();
  assert.equal(await frame.locator('#tools-empty').isHidden(), true);
  const card = frame.locator('.tool-card').first();
  await card.getByLabel('URL').fill('example.com/weather');
  await card.getByRole('button', { name: 'Add Parameter' }).click();
  await card.getByPlaceholder('name (e.g. subject)').fill('bad name');
  await frame.getByRole('button', { name: 'Save' }).click();
  await waitText(frame.locator('#status'),
    'Tool 1 needs a purpose. Tool 1 needs an http(s) URL. Tool 1: parameter names may only use letters, numbers, _ and -.');
  assert.deepEqual(apiRequests(tab, 'bot/kestrel/tools/').filter((r) => r.method === 'POST'), []);

  await card.getByLabel('Purpose').fill('Find the weather');
  await card.getByLabel('URL').fill('http://127.0.0.1:9/weather');
  await card.getByLabel('Method').selectOption('GET');
  const rows = card.locator('.param-row');
  await rows.nth(0).locator('.param-name').fill('city');
  await rows.nth(0).getByLabel('Parameter description for the AI').fill('  the city asked about  ');
  await card.getByRole('button', { name: 'Add Parameter' }).click();
  await rows.nth(1).locator('.param-name').fill('units');
  await rows.nth(1).getByLabel('Parameter mode').selectOption('exactly');
  await rows.nth(1).getByLabel('Exact parameter value').fill(' metric ');
  await card.getByRole('button', { name: 'Add Parameter' }).click();
  await frame.getByRole('button', { name: 'Save' }).click();
  await waitText(frame.locator('#status'), 'Saved. The bot will use these tools on its next reply.');

  const expected = [{
    purpose: 'Find the weather', url: 'http://127.0.0.1:9/weather', method: 'GET',
    params: { city: 'the city asked about', units: { mode: 'exactly', value: ' metric ' } },
  }];
  const posted = apiRequests(tab, 'bot/kestrel/tools/').filter((r) => r.method === 'POST');
  assert.deepEqual(posted.map((r) => r.json), [{ toolUrls: expected }]);
  assert.deepEqual(system.program.readSettings('kestrel').toolUrls, expected);
  const redrawn = frame.locator('.param-row');
  assert.equal(await redrawn.count(), 2, 'the empty row was dropped');
  assert.equal(await redrawn.nth(1).getByLabel('Parameter mode').inputValue(), 'exactly');
  assert.equal(await redrawn.nth(1).locator('.param-value').inputValue(), ' metric ');
  await closeDialog();
  system.checkClean();
});
