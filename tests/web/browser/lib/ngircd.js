// A real ngIRCd started by a test on a free loopback port, with its files in a temporary folder.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { freePort, waitForListener } = require('./net');

class IrcServer {
  constructor(dir) {
    this.dir = dir;
    this.process = null;
  }

  async start() {
    this.port = await freePort();
    fs.mkdirSync(path.join(this.dir, 'include'), { recursive: true });
    const conf = path.join(this.dir, 'ngircd.conf');
    fs.writeFileSync(conf, [
      '[Global]', 'Name = irc.ngircd.test', 'Info = test', 'Listen = 127.0.0.1', 'Ports = ' + this.port,
      'MotdPhrase = test', 'AdminInfo1 = t', 'AdminInfo2 = t', 'AdminEMail = t@t',
      '[Limits]', 'MaxNickLength = 30', 'PingTimeout = 120', 'PongTimeout = 20', 'MaxJoins = 50',
      'MaxPenaltyTime = 0',
      '[Options]', 'DNS = no', 'Ident = no', 'PAM = no', 'IncludeDir = ' + path.join(this.dir, 'include'),
      'OperCanUseMode = yes',
      '[Operator]', 'Name = oper', 'Password = operpw', '',
    ].join('\n'));
    const log = fs.openSync(path.join(this.dir, 'ngircd.log'), 'a');
    this.process = spawn('ngircd', ['-n', '-f', conf], { stdio: ['ignore', log, log] });
    fs.closeSync(log);
    this.process.once('exit', () => { this.process = null; });
    await waitForListener(this.port, () => this.process !== null, 'ngircd');
  }

  async stop() {
    const child = this.process;
    if (!child) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await exited;
  }
}

module.exports = { IrcServer };
