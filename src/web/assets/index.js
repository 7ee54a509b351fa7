// Quorvel dashboard: signs in over the event stream, draws one card per bot and hosts the
// editor pages in a modal dialog. The API password lives only in the sign-in field.
'use strict';

const RECONNECT_DELAY_MS = 10000;
const HEARTBEAT_INTERVAL_MS = 20000;
const DOWNLOAD_RELEASE_MS = 1000;
const COST_TOOLTIP = 'Historical estimate across all bots, including removed bots. Not a billing total.';
const COST_TOOLTIP_INCOMPLETE = ' Some usage is unpriced, untracked, or not persisted.';

const state = {
  socket: null,
  debug: false,
  reconnectTimer: null,
  heartbeatTimer: null,
  detailsOpen: new Map(),
  host: window.location.hostname,
  protocol: window.location.protocol.replace(/:$/, ''),
  port: window.location.port,
  httpBase: '',
  authenticated: false,
  importing: false,
  // A sign-in asked for while no socket was open (the server closes a session that does
  // not sign in within seconds): sent as soon as the socket opens.
  authOnOpen: false,
};

function $id(id) {
  return document.getElementById(id);
}

// ---- Small DOM helpers: every outside text goes in as text, never as HTML ----

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(label, className, onClick) {
  const node = element('button', className, label);
  node.type = 'button';
  node.addEventListener('click', onClick);
  return node;
}

function formatCount(value) {
  const n = Number(value);
  return (Number.isFinite(n) ? n : 0).toLocaleString();
}

function formatCost(value) {
  const n = Number(value);
  return '$' + (Number.isFinite(n) ? n : 0).toFixed(6);
}

function numberOf(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

// ---- Connection state ----

function setConnectionState(text, connected) {
  const node = $id('connection-state');
  node.textContent = text;
  node.classList.toggle('connected', connected);
}

function logTraffic(prefix, text) {
  if (state.debug) console.log(prefix + text);
}

function send(message) {
  const socket = state.socket;
  try {
    if (!socket || socket.readyState !== WebSocket.OPEN) throw new Error('WebSocket is not open');
    const text = JSON.stringify(message);
    if (message.command !== 'auth') logTraffic('Transmit: ', text);
    socket.send(text);
  } catch (e) {
    console.log('Unable to send ' + message.command + ': ' + e.message);
  }
}

function sendAuth() {
  send({ command: 'auth', password: $id('password').value });
}

function connect() {
  if (state.socket && (state.socket.readyState === WebSocket.CONNECTING ||
                       state.socket.readyState === WebSocket.OPEN)) {
    return;
  }
  clearTimeout(state.reconnectTimer);
  state.reconnectTimer = null;
  if (!state.host) {
    state.debug = true;
    state.host = '127.0.0.1';
    state.protocol = 'http';
    state.port = '6553';
    state.httpBase = 'http://127.0.0.1:6553';
  }
  const scheme = state.protocol.startsWith('https') ? 'wss' : 'ws';
  const port = state.port ? ':' + state.port : '';
  let socket;
  try {
    socket = new WebSocket(scheme + '://' + state.host + port + '/quorvel/');
  } catch (e) {
    console.log('WebSocket connection failed: ' + e.message);
    scheduleReconnect();
    return;
  }
  state.socket = socket;
  socket.addEventListener('open', () => onSocketOpen(socket));
  socket.addEventListener('error', () => onSocketError(socket));
  socket.addEventListener('close', (event) => onSocketClose(socket, event));
  socket.addEventListener('message', (event) => onSocketMessage(socket, event));
}

function scheduleReconnect() {
  clearTimeout(state.reconnectTimer);
  state.reconnectTimer = setTimeout(connect, RECONNECT_DELAY_MS);
}

function onSocketOpen(socket) {
  if (socket !== state.socket) return;
  setConnectionState('Ready to sign in', true);
  if ($id('signin-section').hidden || state.authOnOpen) {
    state.authOnOpen = false;
    sendAuth();
  }
}

function onSocketError(socket) {
  if (socket !== state.socket) return;
  setConnectionState('Connection unavailable', false);
}

function onSocketClose(socket, event) {
  if (socket !== state.socket) return;
  stopHeartbeat();
  setConnectionState('Reconnecting...', false);
  console.log('WebSocket connection closed', event.code, event.reason);
  scheduleReconnect();
}

function onSocketMessage(socket, event) {
  if (socket !== state.socket) return;
  logTraffic('Receive: ', String(event.data));
  let message;
  try {
    message = JSON.parse(event.data);
  } catch (e) {
    return;
  }
  if (!message || typeof message !== 'object') return;
  const handler = messageHandlers[message.action];
  if (handler) handler(message);
}

function startHeartbeat() {
  stopHeartbeat();
  state.heartbeatTimer = setInterval(() => {
    if (state.socket && state.socket.readyState === WebSocket.OPEN) send({ command: 'ping' });
  }, HEARTBEAT_INTERVAL_MS);
}

function stopHeartbeat() {
  clearInterval(state.heartbeatTimer);
  state.heartbeatTimer = null;
}

// ---- Signing in ----

function setSignedIn(signedIn) {
  $id('signin-section').hidden = signedIn;
  $id('workspace-section').hidden = !signedIn;
  $id('total-cost').hidden = !signedIn;
  for (const id of ['master-button', 'import-button', 'launch-button']) $id(id).hidden = !signedIn;
}

function onAuthOk() {
  state.authenticated = true;
  startHeartbeat();
  const cost = $id('total-cost');
  cost.textContent = 'Total Cost Estimate: loading...';
  cost.removeAttribute('title');
  rememberAllDetails();
  $id('bot-grid').replaceChildren();
  updateCount();
  setConnectionState('Live updates', true);
  $id('signin-error').textContent = '';
  setSignedIn(true);
}

function onAuthFail(message) {
  state.authenticated = false;
  stopHeartbeat();
  state.detailsOpen.clear();
  closeEditor(null, true);
  setSignedIn(false);
  $id('signin-error').textContent = message.error === undefined ? '' : String(message.error);
  setConnectionState('Sign in required', true);
}

// ---- Bot cards ----

function cardFor(id) {
  return $id('bot_' + id);
}

function rememberDetails(id) {
  const card = cardFor(id);
  const details = card && card.querySelector('details.stats-details');
  if (details) state.detailsOpen.set(id, details.open);
}

function rememberAllDetails() {
  for (const card of $id('bot-grid').children) {
    const details = card.querySelector('details.stats-details');
    if (details && card.dataset.botId !== undefined) state.detailsOpen.set(card.dataset.botId, details.open);
  }
}

function updateCount() {
  const count = $id('bot-grid').children.length;
  $id('bot-count').textContent = count + (count === 1 ? ' bot' : ' bots');
  $id('empty-state').hidden = count > 0;
}

function createCard(id) {
  const card = element('article', 'bot-card');
  card.id = 'bot_' + id;
  card.dataset.botId = id;

  const head = element('div', 'bot-head');
  const lamp = element('img');
  lamp.id = 'avatar_img_' + id;
  lamp.width = 44;
  lamp.height = 44;
  lamp.alt = '';
  lamp.src = 'DISCONNECTED.svg';
  const identity = element('div', 'identity');
  const nickname = element('h3');
  nickname.id = 'nickname_' + id;
  const model = element('div', 'line');
  model.id = 'model_' + id;
  const server = element('div', 'line');
  server.id = 'server_' + id;
  const status = element('span', 'status-pill');
  status.id = 'status_' + id;
  identity.append(nickname, model, server, status);
  head.append(lamp, identity);

  const stats = element('div', 'stats');
  stats.id = 'stats_' + id;

  const actions = element('div', 'action-grid');
  actions.append(
    button('Edit Model/Prompt', '', () => openBotEditor('preamble.html', 'Edit Model/Prompt', id)),
    button('Notes', '', () => openBotEditor('notes.html', 'Notes', id)),
    button('Channels', '', () => openBotEditor('channels.html', 'Channels', id)),
    button('Tools', '', () => openBotEditor('tools.html', 'Tools', id)));

  const lifecycle = element('div', 'lifecycle-row');
  const toggle = button('Disable', '', () => toggleBot(id));
  toggle.id = 'toggle_' + id;
  lifecycle.append(toggle,
    button('Export Bot', '', () => exportBot(id)),
    button('Delete', 'danger', () => deleteBot(id)));

  card.append(head, stats, actions, element('hr', 'divider'), lifecycle);
  return card;
}

function statusLabel(stats) {
  const disabled = stats.enabled === false;
  const connected = !disabled && stats.status === 'CONNECTED';
  if (disabled) return { text: 'Disabled', kind: 'disconnected', connected };
  if (connected) return { text: 'Connected', kind: 'connected', connected };
  if (stats.status === 'ERROR') return { text: 'Connection error', kind: 'error', connected };
  return { text: 'Disconnected', kind: 'disconnected', connected };
}

function updateCard(id, stats) {
  if (!stats || typeof stats !== 'object') stats = {};
  $id('nickname_' + id).textContent = textOf(stats.nickname);
  $id('model_' + id).textContent = textOf(stats.model);
  $id('server_' + id).textContent = textOf(stats.ircServer) || id;

  const label = statusLabel(stats);
  const pill = $id('status_' + id);
  pill.textContent = label.text;
  pill.className = 'status-pill ' + label.kind;

  const lamp = label.connected ? 'CONNECTED.svg' : stats.status === 'ERROR' ? 'ERROR.svg' : 'DISCONNECTED.svg';
  const img = $id('avatar_img_' + id);
  if (img.getAttribute('src') !== lamp) img.src = lamp;

  rememberDetails(id);
  renderStats($id('stats_' + id), id, stats);
  $id('toggle_' + id).textContent = stats.enabled === false ? 'Enable' : 'Disable';
}

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function statTile(label, value, accent) {
  const tile = element('div', 'stat-tile');
  tile.append(element('span', 'label', label), element('span', accent ? 'value accent' : 'value', value));
  return tile;
}

function detailRow(list, label, value) {
  list.append(element('dt', '', label), element('dd', '', value));
}

function renderStats(container, id, stats) {
  const usage = stats.usage && typeof stats.usage === 'object' ? stats.usage : null;
  const grid = element('div', 'stat-grid');
  grid.append(statTile('Messages Handled', formatCount(stats.messagesHandled)),
              statTile('Messages Seen', formatCount(stats.messagesSeen)));
  if (usage) {
    grid.append(statTile('AI Tokens', formatCount(usage.tokensSpent)),
                statTile('Est. Cost (USD)', formatCost(usage.costEstimate), true));
  }

  const details = element('details', 'stats-details');
  details.open = state.detailsOpen.get(id) === true;
  details.addEventListener('toggle', () => state.detailsOpen.set(id, details.open));
  const summary = element('summary', '', 'Activity & usage details');
  const errors = numberOf(stats.errorCount);
  if (errors > 0) summary.append(element('span', 'error-count', '(' + formatCount(errors) + ' errors)'));
  const list = element('dl');
  detailRow(list, 'Errors', formatCount(stats.errorCount));
  if (usage) {
    detailRow(list, 'Input / Output', formatCount(usage.inputTokensSpent) + ' / ' + formatCount(usage.outputTokensSpent));
    detailRow(list, 'Cached Input', formatCount(usage.cachedTokensSpent));
    detailRow(list, 'AI Requests', formatCount(usage.requests));
  }
  details.append(summary, list);

  const parts = [grid, details];
  if (usage) {
    if (numberOf(usage.unpricedTokensSpent) > 0) {
      parts.push(element('div', 'warning-line',
        'Unpriced Tokens: ' + formatCount(usage.unpricedTokensSpent) + '. Cost estimate is incomplete.'));
    }
    if (numberOf(usage.untrackedRequests) > 0) {
      parts.push(element('div', 'warning-line',
        'Missing Usage: ' + formatCount(usage.untrackedRequests) + ' request(s).'));
    }
    if (usage.trackingError) parts.push(element('div', 'warning-line', 'Usage save failed; check server logs.'));
  }
  container.replaceChildren(...parts);
}

function onBotAdded(message) {
  const id = textOf(message.id);
  if (!cardFor(id)) $id('bot-grid').append(createCard(id));
  updateCard(id, message.stats);
  updateCount();
}

function onBotStats(message) {
  const id = textOf(message.id);
  if (cardFor(id)) updateCard(id, message.stats);
}

function onBotRemoved(message) {
  const id = textOf(message.id);
  state.detailsOpen.delete(id);
  const card = cardFor(id);
  if (card) card.remove();
  updateCount();
}

function onUsageTotals(message) {
  const usage = message.usage && typeof message.usage === 'object' ? message.usage : {};
  const incomplete = numberOf(usage.unpricedTokensSpent) > 0 || numberOf(usage.untrackedRequests) > 0 ||
                     Boolean(usage.trackingError);
  const cost = $id('total-cost');
  cost.textContent = 'Total Cost Estimate: ' + formatCost(usage.costEstimate) + ' USD' +
                     (incomplete ? ' (incomplete)' : '');
  cost.title = COST_TOOLTIP + (incomplete ? COST_TOOLTIP_INCOMPLETE : '');
  cost.hidden = !state.authenticated;
}

function onLaunch(message) {
  if (message.error !== undefined) window.alert('Unable to launch bot: ' + message.error);
}

const messageHandlers = {
  usageTotals: onUsageTotals,
  botRemoved: onBotRemoved,
  botAdded: onBotAdded,
  botStats: onBotStats,
  authOk: onAuthOk,
  authFail: onAuthFail,
  launch: onLaunch,
};

// ---- Bot actions ----

function toggleBot(id) {
  const toggle = $id('toggle_' + id);
  if (!toggle) return;
  if (toggle.textContent === 'Disable') {
    if (!window.confirm('Are you sure you want to disable this bot? It will disconnect from IRC until enabled again.')) return;
    send({ command: 'disable', id });
  } else {
    send({ command: 'enable', id });
  }
}

function deleteBot(id) {
  if (!window.confirm('Are you sure you want to delete this bot?')) return;
  send({ command: 'remove', id });
}

function setTransferStatus(text, isError) {
  const node = $id('transfer-status');
  node.textContent = text;
  node.classList.toggle('error', Boolean(isError));
}

// Export and import: the password goes in a header, never in the address.
async function apiRequest(method, path, body) {
  if (!state.authenticated) throw new Error('Sign in before importing or exporting bots.');
  const options = {
    method,
    cache: 'no-store',
    headers: { 'X-API-Password': $id('password').value, 'Content-Type': 'application/json' },
  };
  if (body !== undefined) options.body = JSON.stringify(body);
  const response = await fetch(state.httpBase + '/quorvel/api/' + path, options);
  let answer = null;
  try {
    answer = await response.json();
  } catch (e) {
    answer = null;
  }
  if (answer && typeof answer === 'object' && answer.error !== undefined) throw new Error(String(answer.error));
  if (!response.ok) throw new Error('Bot configuration request failed (HTTP ' + response.status + ').');
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) {
    throw new Error('Bot configuration request failed (HTTP ' + response.status + ').');
  }
  return answer;
}

async function exportBot(id) {
  if (!window.confirm('Export this bot? The JSON file includes saved IRC passwords and channel keys. Keep it private.')) return;
  try {
    const settings = await apiRequest('GET', 'bot/' + encodeURIComponent(id) + '/export/');
    const blob = new Blob([JSON.stringify(settings, null, 2) + '\n'], { type: 'application/json' });
    const url = URL.createObjectURL(blob);
    const link = element('a');
    link.href = url;
    link.download = id + '.json';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_RELEASE_MS);
    setTransferStatus('Exported ' + id + '.json. Keep this file private.', false);
  } catch (e) {
    setTransferStatus('Unable to export bot: ' + e.message, true);
  }
}

function chooseImportFile() {
  if (!state.authenticated || state.importing) return;
  const chooser = $id('import-file');
  chooser.value = '';
  chooser.click();
}

function proposedIdentifier(fileName) {
  return fileName.replace(/\.json$/i, '');
}

async function importFile(file) {
  state.importing = true;
  $id('import-button').disabled = true;
  try {
    let text = await file.text();
    if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    let config;
    try {
      config = JSON.parse(text);
    } catch (e) {
      config = null;
    }
    if (!config || typeof config !== 'object' || Array.isArray(config)) {
      throw new Error('Select a JSON object containing one bot configuration.');
    }
    const answer = window.prompt('Bot identifier for the import (existing bots will not be overwritten):',
                                 proposedIdentifier(file.name));
    if (answer === null) return;
    const id = answer.trim();
    if (!id) throw new Error('Enter a bot identifier.');
    if (!window.confirm('Import "' + id + '"? It will stay disabled until you enable it. Only import configurations you trust.')) return;
    setTransferStatus('Importing ' + id + '...', false);
    const result = await apiRequest('POST', 'bots/import/', { id, botOptions: config });
    onBotAdded({ id: result.id, stats: result.bot });
    setTransferStatus('Imported ' + textOf(result.id) + '.', false);
  } catch (e) {
    setTransferStatus('Unable to import bot: ' + e.message, true);
  } finally {
    state.importing = false;
    $id('import-button').disabled = false;
  }
}

// ---- Editor dialog ----

function editorFrame() {
  return $id('editor-frame');
}

function editorDialog() {
  return $id('editor-dialog');
}

// Called by the editor page in the frame for every API request it makes.
function getEditorPassword(caller) {
  const frame = editorFrame();
  if (!state.authenticated || !editorDialog().open || !caller || caller !== frame.contentWindow) {
    throw new Error('Editor is not authenticated.');
  }
  return $id('password').value;
}

function removeLeaveWarning() {
  try {
    const page = editorFrame().contentWindow;
    if (page) page.onbeforeunload = null;
  } catch (e) {
    // A page we cannot reach has no warning of ours to remove.
  }
}

function editorCanClose() {
  try {
    const page = editorFrame().contentWindow;
    if (page && typeof page.editorCanClose === 'function' && page.editorCanClose() === false) return false;
  } catch (e) {
    // A page we cannot reach holds nothing of ours to ask about.
  }
  removeLeaveWarning();
  return true;
}

function closeEditor(caller, force) {
  const frame = editorFrame();
  if (caller && caller !== frame.contentWindow) return;
  const dialog = editorDialog();
  if (!dialog.open) return;
  if (!force && !editorCanClose()) return;
  // A forced close (the sign-in was refused) blanks the page without asking it.
  removeLeaveWarning();
  dialog.close();
  onEditorClosed();
}

// Runs right after the close, not from the later close event, so a page opened again at
// once is never blanked by the close that came before it.
function onEditorClosed() {
  if (editorDialog().open) return;
  document.body.classList.remove('dialog-open');
  editorFrame().src = 'about:blank';
}

function openEditor(page, title) {
  if (!state.authenticated) return;
  const dialog = editorDialog();
  if (dialog.open && !editorCanClose()) return;
  $id('editor-title').textContent = title;
  const frame = editorFrame();
  frame.title = title;
  frame.src = page;
  if (!dialog.open) {
    dialog.showModal();
    document.body.classList.add('dialog-open');
  }
}

function openBotEditor(page, title, id) {
  openEditor(page + '?id=' + encodeURIComponent(id), title);
}

// ---- Wiring ----

function wirePage() {
  $id('signin-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if (state.socket && state.socket.readyState === WebSocket.OPEN) {
      sendAuth();
    } else {
      state.authOnOpen = true;
      connect();
    }
  });
  $id('master-button').addEventListener('click', () => openEditor('master.html', 'Master Config'));
  $id('launch-button').addEventListener('click', () => openEditor('launch.html', 'Launch Bot'));
  $id('empty-launch-button').addEventListener('click', () => openEditor('launch.html', 'Launch Bot'));
  $id('import-button').addEventListener('click', chooseImportFile);
  $id('import-file').addEventListener('change', (event) => {
    const file = event.target.files && event.target.files[0];
    if (file) importFile(file);
  });
  $id('editor-close').addEventListener('click', () => closeEditor(null, false));
  const dialog = editorDialog();
  // Escape asks the page first; the dialog's own cancel never closes it by itself.
  dialog.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    closeEditor(null, false);
  });
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    closeEditor(null, false);
  });
  dialog.addEventListener('close', onEditorClosed);
}

window.getEditorPassword = getEditorPassword;
window.closeEditor = closeEditor;
window.editorCanClose = editorCanClose;

wirePage();
connect();
