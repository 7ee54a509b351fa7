// A raw IRC client that plays a person in a channel.
'use strict';

const net = require('node:net');

function parseLine(line) {
  let rest = line;
  let source = '';
  if (rest.startsWith(':')) {
    const space = rest.indexOf(' ');
    source = rest.slice(1, space);
    rest = rest.slice(space + 1);
  }
  const params = [];
  while (rest.length > 0) {
    if (rest.startsWith(':')) {
      params.push(rest.slice(1));
      break;
    }
    const space = rest.indexOf(' ');
    if (space < 0) {
      params.push(rest);
      break;
    }
    params.push(rest.slice(0, space));
    rest = rest.slice(space + 1);
  }
  const command = params.shift();
  return { source, nick: source.split('!')[0], command, params, line };
}

class IrcPeer {
  constructor(port, nick) {
    this.port = port;
    this.nick = nick;
    this.messages = [];
    this.waiters = [];
    this.buffer = '';
  }

  connect() {
    return new Promise((resolve, reject) => {
      this.socket = net.connect({ host: '127.0.0.1', port: this.port }, resolve);
      this.socket.once('error', reject);
      this.socket.setEncoding('utf8');
      this.socket.on('data', (chunk) => this.onData(chunk));
    });
  }

  onData(chunk) {
    this.buffer += chunk;
    let end;
    while ((end = this.buffer.indexOf('\n')) >= 0) {
      const line = this.buffer.slice(0, end).replace(/\r$/, '');
      this.buffer = this.buffer.slice(end + 1);
      const message = parseLine(line);
      if (message.command === 'PING') this.send('PONG :' + (message.params[0] || ''));
      this.messages.push(message);
      this.waiters = this.waiters.filter((w) => !w.check(message));
    }
  }

  send(line) {
    this.socket.write(line + '\r\n');
  }

  // Resolves with the first message, seen before or after the call, that matches.
  expect(predicate, timeoutMs = 10000, what = 'an IRC message') {
    const seen = this.messages.find(predicate);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(this.nick + ' did not receive ' + what)), timeoutMs);
      this.waiters.push({
        check: (m) => {
          if (!predicate(m)) return false;
          clearTimeout(timer);
          resolve(m);
          return true;
        },
      });
    });
  }

  async register() {
    await this.connect();
    this.send('NICK ' + this.nick);
    this.send('USER ' + this.nick + ' 0 * :' + this.nick);
    await this.expect((m) => m.command === '001', 10000, 'the welcome');
  }

  async join(channel) {
    this.send('JOIN ' + channel);
    await this.expect((m) => m.command === '366' && m.params[1] === channel, 10000, 'the names of ' + channel);
  }

  say(target, text) {
    this.send('PRIVMSG ' + target + ' :' + text);
  }

  close() {
    if (this.socket) this.socket.destroy();
  }
}

module.exports = { IrcPeer };
