// The dashboard's card grid at a phone's width and a desktop's, checked by element boxes and
// kept as screenshots for a person to look at.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startSystem, waitText, byId, signedIn } = require('./lib/system');

const SHOTS = process.env.BROWSER_SCREENSHOTS || path.join(os.tmpdir(), 'quorvel-browser-screenshots');
const BOTS = ['kestrel', 'heron', 'osprey'];

let system;
before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  system = await startSystem({
    bots: BOTS.map((id) => ({ id, settings: id === 'osprey' ? { enabled: false } : {} })),
  });
});
after(async () => {
  if (system) await system.stop();
});

async function cardBoxes(width) {
  const { page } = await system.open('/', { viewport: { width, height: 900 } });
  await signedIn(page);
  await waitText(page.locator('#bot-count'), '3 bots');
  for (const id of BOTS) await waitText(byId(page, 'status_' + id), id === 'osprey' ? 'Disabled' : 'Connected');
  // The server names the bots in an order of its own; the cards are taken in reading order.
  const boxes = [];
  for (const id of BOTS) boxes.push(await byId(page, 'bot_' + id).boundingBox());
  boxes.sort((a, b) => a.y - b.y || a.x - b.x);
  const scrollWidth = await page.evaluate(() => document.documentElement.scrollWidth);
  await page.screenshot({ path: path.join(SHOTS, 'dashboard-' + width + '.png'), fullPage: true });
  return { page, boxes, scrollWidth };
}

test('at 500 px the cards form one column without sideways scrolling', async () => {
  const { page, boxes, scrollWidth } = await cardBoxes(500);
  assert.equal(scrollWidth, 500, 'nothing sticks out sideways');
  for (const box of boxes) {
    assert.equal(box.x, boxes[0].x, 'one column');
    assert.ok(box.width > 400, 'the card takes the width: ' + box.width);
  }
  assert.ok(boxes[1].y >= boxes[0].y + boxes[0].height && boxes[2].y >= boxes[1].y + boxes[1].height, 'stacked');
  assert.equal(await page.locator('.brand-secondary').isHidden(), true, 'the secondary brand text is hidden');
  system.checkClean();
});

test('at 1280 px the cards sit side by side, at least 360 px wide with 24 px gaps', async () => {
  const { page, boxes, scrollWidth } = await cardBoxes(1280);
  assert.equal(scrollWidth, 1280);
  for (const box of boxes) {
    assert.equal(box.y, boxes[0].y, 'one row');
    assert.ok(box.width >= 360, 'card width ' + box.width);
  }
  assert.equal(Math.round(boxes[1].x - (boxes[0].x + boxes[0].width)), 24);
  assert.equal(Math.round(boxes[2].x - (boxes[1].x + boxes[1].width)), 24);
  assert.equal(await page.locator('.brand-secondary').isVisible(), true);
  system.checkClean();
});
