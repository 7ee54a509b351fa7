// The whole system for one test file: ngIRCd, the fake model API, the program with its bots,
// and one browser; plus the waits and checks the browser tests share.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { IrcServer } = require('./ngircd');
const { IrcPeer } = require('./ircPeer');
const { FakeModelApi } = require('./fakeModelApi');
const { Program, OPENAI_KEY, API_PASSWORD } = require('./program');
const { launchBrowser, openTab } = require('./browser');

async function startSystem({ bots = [{ id: 'kestrel' }], models } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-browser-'));
  const system = { dir, tabs: [], peers: [] };
  system.irc = new IrcServer(path.join(dir, 'irc'));
  await system.irc.start();
  system.api = new FakeModelApi(OPENAI_KEY, models);
  await system.api.start();
  system.program = new Program(dir, { irc: system.irc, api: system.api, bots });
  await system.program.start();
  system.browser = await launchBrowser(path.join(dir, 'browser-home'));

  system.open = async (page = '/', options) => {
    const tab = await openTab(system.browser, system.program.base + page, options);
    system.tabs.push(tab);
    return tab;
  };
  system.person = async (nick, channel = '#room') => {
    const peer = new IrcPeer(system.irc.port, nick);
    system.peers.push(peer);
    await peer.register();
    if (channel) await peer.join(channel);
    return peer;
  };
  // Faults seen on the way: page errors, unexpected dialogs, bad requests to the model API.
  system.checkClean = () => {
    for (const tab of system.tabs) {
      assert.deepEqual(tab.errors, [], 'uncaught page errors');
      assert.deepEqual(tab.dialogs.faults, [], 'dialog faults');
      assert.deepEqual(tab.dialogs.expected.map((e) => e.message), [], 'dialogs that never came');
      const leaked = tab.requests.filter((r) => r.url.includes(API_PASSWORD) ||
                                                r.url.includes(encodeURIComponent(API_PASSWORD)));
      assert.deepEqual(leaked.map((r) => r.url), [], 'the password in a request address');
    }
    assert.deepEqual(system.api.violations, [], 'model API violations');
  };
  system.stop = async () => {
    for (const peer of system.peers) peer.close();
    if (system.browser) await system.browser.close();
    await system.program.stop();
    await system.irc.stop();
    await system.api.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return system;
}

// Polls a condition until it holds; the failure names what was awaited and the last value.
async function until(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e.message;
    }
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what + ' (last: ' + JSON.stringify(last) + ')');
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Waits until the element's text equals the expected text (or matches a pattern).
async function waitText(locator, expected, timeoutMs = 10000) {
  let last = null;
  try {
    await until(async () => {
      last = await locator.textContent({ timeout: timeoutMs });
      return expected instanceof RegExp ? expected.test(last) : last === expected;
    }, String(expected), timeoutMs);
  } catch (e) {
    throw new Error('expected text ' + String(expected) + ', last seen ' + JSON.stringify(last));
  }
}

// Elements whose ids are built from bot identifiers, looked up the way the page does.
function byId(page, id) {
  return page.locator('[id="' + id.replace(/["\\]/g, '\\$&') + '"]');
}

async function signIn(page, password = API_PASSWORD) {
  await page.fill('#password', password);
  await page.click('#signin-form button[type="submit"]');
}

async function signedIn(page, password = API_PASSWORD) {
  await waitText(page.locator('#connection-state'), 'Ready to sign in');
  await signIn(page, password);
  await waitText(page.locator('#connection-state'), 'Live updates');
}

// The page in the dashboard's editor dialog.
async function editorFrame(page) {
  await until(async () => (await page.locator('#editor-dialog').getAttribute('open')) !== null, 'the editor dialog');
  const handle = await page.$('#editor-frame');
  return until(async () => {
    const frame = await handle.contentFrame();
    return frame && frame.url() !== 'about:blank' ? frame : null;
  }, 'the editor page');
}

// The API requests a tab made to a route, with their JSON bodies.
function apiRequests(tab, route) {
  return tab.requests
    .filter((r) => new URL(r.url).pathname === '/quorvel/api/' + route)
    .map((r) => Object.assign({}, r, { json: r.body ? JSON.parse(r.body) : undefined }));
}

module.exports = { startSystem, apiRequests, until, waitText, byId, signIn, signedIn, editorFrame, API_PASSWORD };
