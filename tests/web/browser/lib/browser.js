// Debian's chromium, found on PATH, driven by playwright-core; never a downloaded browser.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'];

function chromiumOnPath() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (e) {
      // not here
    }
  }
  throw new Error('chromium is not on PATH; scripts/install-deps.sh installs it');
}

// Playwright gives every launch a fresh temporary profile (its own --user-data-dir). What
// Chromium keeps beside the profile (crash reports, the settings cache) goes under `home`, a
// folder of the test's own, never into the real home folder.
function launchBrowser(home) {
  const env = Object.assign({}, process.env, { HOME: home });
  for (const name of ['XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_DATA_HOME']) delete env[name];
  return chromium.launch({ executablePath: chromiumOnPath(), headless: true, args: FLAGS, env });
}

// Answers the page's confirm, prompt and alert dialogs in the order the test expects them;
// any other dialog (an alert from injected markup, say) is dismissed and kept as a fault.
class Dialogs {
  constructor(page) {
    this.expected = [];
    this.seen = [];
    this.faults = [];
    page.on('dialog', (dialog) => this.handle(dialog));
  }

  // response: true accepts, false dismisses, a string answers a prompt.
  expect(message, response = true) {
    return new Promise((resolve) => this.expected.push({ message, response, resolve }));
  }

  async handle(dialog) {
    const seen = { type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() };
    this.seen.push(seen);
    const next = this.expected.shift();
    if (!next) {
      this.faults.push('unexpected ' + seen.type + ': ' + seen.message);
      await dialog.dismiss();
      return;
    }
    if (next.message !== seen.message) this.faults.push('expected "' + next.message + '", got "' + seen.message + '"');
    if (next.response === false) await dialog.dismiss();
    else if (typeof next.response === 'string') await dialog.accept(next.response);
    else await dialog.accept();
    next.resolve(seen);
  }
}

// A tab with its own context: dialogs, uncaught page errors and the event-stream frames it
// sent and received are recorded for the test.
async function openTab(browser, url, { viewport = { width: 1280, height: 900 }, beforeLoad } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const tab = { context, page, dialogs: new Dialogs(page), errors: [], sent: [], received: [], requests: [] };
  page.on('pageerror', (error) => tab.errors.push(error.message));
  page.on('request', (request) => tab.requests.push({ method: request.method(), url: request.url(),
                                                       body: request.postData(), headers: request.headers() }));
  page.on('websocket', (socket) => {
    socket.on('framesent', (frame) => tab.sent.push(JSON.parse(frame.payload)));
    socket.on('framereceived', (frame) => tab.received.push(JSON.parse(frame.payload)));
  });
  if (beforeLoad) await beforeLoad(page);
  await page.goto(url);
  return tab;
}

module.exports = { launchBrowser, openTab, chromiumOnPath };
