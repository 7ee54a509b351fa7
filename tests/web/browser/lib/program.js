// build/quorvel run headless with a temporary configuration folder (-f), never the real home.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { freePort, waitForListener } = require('./net');

const SOURCE_DIR = path.resolve(__dirname, '..', '..', '..', '..');
const BINARY = process.env.QUORVEL_BINARY || path.join(SOURCE_DIR, 'build', 'quorvel');

const OPENAI_KEY = 'sk-browser-test-key';
const API_PASSWORD = 'correct horse battery';

class Program {
  // bots: [{ id, settings }] written as the bots' settings files.
  constructor(dir, { irc, api, bots }) {
    this.dir = dir;
    this.conf = path.join(dir, 'conf');
    this.logs = path.join(dir, 'logs');
    this.irc = irc;
    this.api = api;
    this.bots = bots;
    this.process = null;
    this.stderr = '';
  }

  get base() {
    return 'http://127.0.0.1:' + this.port;
  }

  botSettings(bot) {
    return Object.assign({
      nickname: bot.id,
      server: '127.0.0.1',
      port: this.irc.port,
      channels: { '#room': { join: true } },
      model: 'gpt-4o',
      gptTools: [],
    }, bot.settings || {});
  }

  // The bundled price table, with the fake endpoint priced like the provider's own.
  pricing() {
    const table = JSON.parse(fs.readFileSync(path.join(SOURCE_DIR, 'resources', 'default-pricing.json'), 'utf8'));
    table.endpoints = table.endpoints || {};
    table.endpoints[this.api.responsesUrl] = { 'gpt-4o': table.models['gpt-4o'] };
    return table;
  }

  async writeConfig() {
    this.port = await freePort();
    fs.mkdirSync(this.conf, { recursive: true });
    fs.mkdirSync(this.logs, { recursive: true });
    const master = {
      openAiKey: OPENAI_KEY,
      logPath: this.logs,
      apiServer: true,
      apiPort: this.port,
      apiPassword: API_PASSWORD,
      modelsApiUrl: this.api.modelsUrl,
      responsesApiUrl: this.api.responsesUrl,
    };
    fs.writeFileSync(path.join(this.conf, 'quorvel.json'), JSON.stringify(master, null, 2));
    fs.writeFileSync(path.join(this.conf, 'pricing.json'), JSON.stringify(this.pricing(), null, 2));
    for (const bot of this.bots) {
      fs.writeFileSync(path.join(this.conf, bot.id + '.json'), JSON.stringify(this.botSettings(bot), null, 2));
    }
  }

  async start() {
    if (!this.port) await this.writeConfig();
    const child = spawn(BINARY, ['-h', '-f', this.conf], {
      cwd: this.dir,
      env: Object.assign({}, process.env, { HOME: this.dir }),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    this.process = child;
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    child.once('exit', () => { if (this.process === child) this.process = null; });
    await waitForListener(this.port, () => this.process === child, 'quorvel (' + BINARY + ')');
  }

  async stop() {
    const child = this.process;
    if (!child) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  }

  settingsFile(id) {
    return path.join(this.conf, id + '.json');
  }

  readSettings(id) {
    return JSON.parse(fs.readFileSync(this.settingsFile(id), 'utf8'));
  }
}

module.exports = { Program, OPENAI_KEY, API_PASSWORD, BINARY };
