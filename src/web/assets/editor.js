// Shared script of every editor page. The pages run inside the dashboard's editor dialog and
// ask the dashboard for the API password on each request; opened on their own they do nothing.
'use strict';

const EDITOR_OUTSIDE_TEXT = 'Open this editor from the authenticated bot dashboard.';

function inEditorFrame() {
  return window.parent !== window;
}

function getParameterByName(name, address) {
  const url = new URL(address === undefined ? window.location.href : address, window.location.href);
  return url.searchParams.get(name);
}

function closeEditor() {
  if (!inEditorFrame()) return;
  try {
    window.parent.closeEditor(window, false);
  } catch (e) {
    // Not inside the dashboard: nothing to close.
  }
}

function getEditorPassword() {
  if (!inEditorFrame()) throw new Error('Open this editor from the authenticated dashboard.');
  return window.parent.getEditorPassword(window);
}

function isApiAddress(address) {
  const url = new URL(address, window.location.href);
  return url.origin === window.location.origin && url.pathname.startsWith('/quorvel/api/');
}

// Every request to our own API carries the password in its header; a page that cannot get
// the password sends nothing and its request fails.
$.ajaxPrefilter((options, original, request) => {
  if (!isApiAddress(options.url)) return;
  try {
    request.setRequestHeader('X-API-Password', getEditorPassword());
  } catch (e) {
    console.log('Request not sent: ' + e.message);
    request.abort('unauthenticated');
  }
});

// One JSON request to the bot's API: a JSON body for POST, never a cached read.
function apiRequest(method, path, body, timeout) {
  const settings = {
    url: '/quorvel/api/' + path,
    method,
    dataType: 'json',
    cache: false,
  };
  if (timeout) settings.timeout = timeout;
  if (body !== undefined) {
    settings.contentType = 'application/json; charset=utf-8';
    settings.data = JSON.stringify(body);
    settings.processData = false;
  }
  return $.ajax(settings);
}

function botPath(id, route) {
  return 'bot/' + encodeURIComponent(id) + '/' + route;
}

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape') return;
  event.preventDefault();
  closeEditor();
});

// The page's status line answers what the operator just did, and it sits at the end of a
// page that may be far longer than the dialog: once the operator has pressed or typed
// anything, each new message in it is scrolled into view (above the toolbar), in its words.
let operatorActed = false;
document.addEventListener('pointerdown', () => { operatorActed = true; }, true);
document.addEventListener('keydown', () => { operatorActed = true; }, true);

function keepStatusInView() {
  const line = document.getElementById('status');
  if (!line) return;
  new MutationObserver(() => {
    if (operatorActed && line.textContent.trim() !== '') line.scrollIntoView({ block: 'nearest' });
  }).observe(line, { childList: true, characterData: true, subtree: true });
}

document.addEventListener('DOMContentLoaded', keepStatusInView);

if (!inEditorFrame()) {
  document.addEventListener('DOMContentLoaded', () => {
    window.loaded = function () {};
    const message = document.createElement('p');
    message.className = 'editor-message';
    message.textContent = EDITOR_OUTSIDE_TEXT;
    document.body.replaceChildren(message);
  });
}
