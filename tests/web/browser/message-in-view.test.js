// At 1280 by 800 a refused Launch or Save shows its message where the operator is looking:
// after the click the page's status line is inside the browser's viewport, inside the
// editor dialog and above the page's toolbar, in the page's own words.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSystem, until, waitText, byId, signedIn, editorFrame } = require('./lib/system');

const VIEWPORT = { width: 1280, height: 800 };

let system;
let tab;
before(async () => {
  system = await startSystem({ bots: [{ id: 'kestrel' }] });
  tab = await system.open('/', { viewport: VIEWPORT });
  await signedIn(tab.page);
});
after(async () => {
  if (system) await system.stop();
});

async function ready(frame) {
  await until(async () => !(await frame.locator('#save-button').isDisabled()), 'the form to be ready');
}

// Whether the frame's status line lies inside the viewport, the dialog's page and above the
// toolbar; the boxes are in the viewport's coordinates.
async function statusInView(page, frame) {
  const status = await frame.locator('#status').boundingBox();
  const dialog = await page.locator('#editor-frame').boundingBox();
  const toolbar = await frame.locator('.toolbar').boundingBox();
  if (!status || !dialog) return false;
  const bottom = status.y + status.height;
  return status.y >= 0 && bottom <= VIEWPORT.height && status.y >= dialog.y &&
    bottom <= dialog.y + dialog.height && (!toolbar || bottom <= toolbar.y);
}

async function expectMessageInView(page, frame, text) {
  await waitText(frame.locator('#status'), text);
  await until(() => statusInView(page, frame), 'the message "' + text + '" inside the viewport');
}

function closeEditor(page) {
  return page.getByRole('button', { name: 'Close editor' }).click();
}

test('Launch on an empty form shows its refusal in view', async () => {
  const { page } = tab;
  await page.locator('header').getByRole('button', { name: 'Launch Bot' }).click();
  const frame = await editorFrame(page);
  await ready(frame);
  assert.equal(await statusInView(page, frame), false, 'the status line starts out of view');
  await frame.getByRole('button', { name: 'Launch Bot' }).click();
  await expectMessageInView(page, frame, 'Enter a bot identifier (when launching), server, nickname, and model.');

  // Scrolled back to the top, the same refusal comes into view again.
  await frame.evaluate(() => window.scrollTo(0, 0));
  assert.equal(await statusInView(page, frame), false);
  await frame.getByRole('button', { name: 'Launch Bot' }).click();
  await expectMessageInView(page, frame, 'Enter a bot identifier (when launching), server, nickname, and model.');
  await closeEditor(page);
  await until(async () => (await page.locator('#editor-dialog').getAttribute('open')) === null, 'the dialog to close');
});

test('a refused Save of the settings page shows its message in view', async () => {
  const { page, dialogs } = tab;
  await byId(page, 'bot_kestrel').getByRole('button', { name: 'Edit Model/Prompt' }).click();
  const frame = await editorFrame(page);
  await ready(frame);
  await frame.fill('#field-port', '0');
  await frame.evaluate(() => window.scrollTo(0, 0));
  await frame.getByRole('button', { name: 'Save' }).click();
  await expectMessageInView(page, frame, 'Enter a valid value for port.');
  // The unsaved change makes closing ask first.
  const discard = dialogs.expect('Discard unsaved bot settings?', true);
  await closeEditor(page);
  await discard;
  await until(async () => (await page.locator('#editor-dialog').getAttribute('open')) === null, 'the dialog to close');
});
