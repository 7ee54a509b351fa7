// A fake of the model provider's Responses and models endpoints on loopback. It answers from
// a script and checks each request the way the real service needs it; a violation is kept
// for the test to report, never answered with a 4xx that would only hide the fault.
'use strict';

const http = require('node:http');

const ALLOWED_KEYS = new Set(['model', 'input', 'user', 'instructions', 'tools', 'tool_choice']);

function answer(text, usage = { input_tokens: 1200, output_tokens: 300 }) {
  return {
    output: [{
      type: 'message', id: 'msg_1', role: 'assistant', status: 'completed',
      content: [{ type: 'output_text', text, annotations: [] }],
    }],
    usage: Object.assign({ total_tokens: usage.input_tokens + usage.output_tokens }, usage),
  };
}

class FakeModelApi {
  constructor(key, models = ['gpt-4o', 'gpt-4o-mini']) {
    this.key = key;
    this.models = models;
    this.script = [];
    this.requests = [];
    this.modelRequests = 0;
    this.violations = [];
  }

  async start() {
    this.server = http.createServer((req, res) => this.handle(req, res));
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
  }

  get responsesUrl() {
    return 'http://127.0.0.1:' + this.port + '/v1/responses';
  }

  get modelsUrl() {
    return 'http://127.0.0.1:' + this.port + '/v1/models';
  }

  reply(text, usage) {
    this.script.push(answer(text, usage));
  }

  violation(what) {
    this.violations.push(what);
  }

  handle(req, res) {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      if (req.headers.authorization !== 'Bearer ' + this.key) this.violation(req.url + ' without the key');
      if (req.url === '/v1/models') return this.answerModels(req, res);
      if (req.url === '/v1/responses') return this.answerResponse(req, res, body);
      this.violation('unexpected path ' + req.url);
      res.writeHead(404).end();
      return undefined;
    });
  }

  answerModels(req, res) {
    this.modelRequests += 1;
    if (req.method !== 'GET') this.violation('models list method ' + req.method);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ object: 'list', data: this.models.map((id) => ({ id, object: 'model' })) }));
  }

  answerResponse(req, res, raw) {
    if (req.method !== 'POST') this.violation('responses method ' + req.method);
    if (req.headers['content-type'] !== 'application/json') this.violation('content type ' + req.headers['content-type']);
    let body = null;
    try {
      body = JSON.parse(raw);
    } catch (e) {
      this.violation('body is not JSON: ' + e.message);
    }
    if (body && typeof body === 'object') {
      for (const key of Object.keys(body)) if (!ALLOWED_KEYS.has(key)) this.violation('unexpected key ' + key);
      if (typeof body.model !== 'string') this.violation('no model');
      if (!Array.isArray(body.input)) this.violation('no input array');
      this.requests.push(body);
    }
    const scripted = this.script.shift();
    if (!scripted) this.violation('request beyond the script');
    // Like the real service, the answer names the model that produced it; usage is priced by it.
    const reply = Object.assign({ model: body && typeof body.model === 'string' ? body.model : '' },
                                scripted || { output: [] });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(reply));
  }

  async stop() {
    if (!this.server) return;
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

module.exports = { FakeModelApi };
