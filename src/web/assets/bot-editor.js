// Bot editor of launch.html (a new bot) and preamble.html (a running bot, named by "id").
'use strict';

const SWITCH_KEYS = ['acceptInvites', 'greet', 'privateMessages', 'greetPublic', 'secure', 'gptEnabled', 'enabled'];
const TEXT_KEYS = ['server', 'nickname', 'user', 'realName', 'operatorName', 'definitionServer',
                   'modelsApiUrl', 'responsesApiUrl'];
const NUMBER_KEYS = ['port', 'contextDepth', 'followUpSeconds', 'replyCooldownSeconds', 'openQuestionSeconds',
                     'maxToolRounds'];
const LIST_KEYS = ['ignore', 'aliases', 'botOps'];
const LOAD_TIMEOUT_MS = 30000;
const SAVE_TIMEOUT_MS = 15000;
const UNSAVED_TEXT = 'You have unsaved bot settings.';

const editor = {
  botId: getParameterByName('id'),
  ready: false,
  saving: false,
  manualModel: false,
  savedState: null,
};

function launchMode() {
  return editor.botId === null;
}

function field(key) {
  return document.getElementById('field-' + key);
}

function setStatus(text, isError) {
  const line = document.getElementById('status');
  line.textContent = text;
  line.classList.toggle('error', Boolean(isError));
}

function setControlsEnabled(enabled) {
  for (const control of document.querySelectorAll('#form-container input, #form-container select, ' +
                                                  '#form-container textarea, #form-container button')) {
    control.disabled = !enabled;
  }
  document.getElementById('save-button').disabled = !enabled;
}

// ---- Reading the form ----

function splitList(text, key) {
  const separators = key === 'aliases' ? /[\r\n,]+/ : /[\s,]+/;
  const entries = [];
  for (const part of text.split(separators)) {
    const entry = part.trim();
    if (entry && !entries.includes(entry)) entries.push(entry);
  }
  return entries;
}

function selectedModel() {
  return editor.manualModel ? field('modelManual').value.trim() : field('model').value;
}

function checkedTools() {
  return Array.from(document.querySelectorAll('#tool-grid input[type="checkbox"]'))
    .filter((box) => box.checked)
    .map((box) => box.value);
}

function numberValue(key) {
  const text = field(key).value.trim();
  return /^[+-]?\d+$/.test(text) ? Number(text) : text;
}

function editorState() {
  const state = {
    model: selectedModel(),
    preamble: field('preamble').value,
    gptTools: checkedTools(),
  };
  for (const key of SWITCH_KEYS) state[key] = field(key).checked;
  for (const key of TEXT_KEYS) state[key] = field(key).value.trim();
  for (const key of NUMBER_KEYS) state[key] = numberValue(key);
  for (const key of LIST_KEYS) state[key] = splitList(field(key).value, key);
  state.password = field('password').value;
  state.operatorPassword = field('operatorPassword').value;
  state.clearPassword = field('clearPassword').checked;
  state.clearOperatorPassword = field('clearOperatorPassword').checked;
  state.reconnect = !launchMode() && field('reconnect').checked;
  if (launchMode()) state.botId = field('botId').value.trim();
  return state;
}

function stateText() {
  return JSON.stringify(editorState());
}

function hasUnsavedChanges() {
  return editor.ready && stateText() !== editor.savedState;
}

// ---- Filling the form ----

function fillModels(models, current) {
  const select = field('model');
  select.replaceChildren();
  const names = models.map((m) => String(m));
  if (!launchMode() && !names.includes(current)) names.push(current);
  for (const name of names) select.append(new Option(name, name));
  if (launchMode()) {
    if (names.length > 0) select.selectedIndex = 0;
  } else {
    select.value = current;
  }
  editor.manualModel = launchMode() && names.length === 0;
  document.getElementById('model-select-field').hidden = editor.manualModel;
  document.getElementById('model-manual-field').hidden = !editor.manualModel;
}

function fillTools(builtInTools, enabledTools) {
  const grid = document.getElementById('tool-grid');
  grid.replaceChildren();
  const enabled = Array.isArray(enabledTools) ? enabledTools.map(String) : [];
  for (const name of builtInTools.map(String)) {
    const label = document.createElement('label');
    label.className = 'check';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.name = 'gptTools';
    box.value = name;
    box.checked = enabled.includes(name);
    label.append(box, document.createTextNode(' ' + name));
    grid.append(label);
  }
}

function textValue(value) {
  return value === undefined || value === null ? '' : String(value);
}

function fillForm(answer) {
  const options = answer.options;
  document.getElementById('heading').textContent =
    launchMode() ? 'Launch Bot' : textValue(answer.bot.id === undefined ? editor.botId : answer.bot.id) + ' - Edit Bot';
  document.getElementById('launch-panel').hidden = !launchMode();
  document.getElementById('reconnect-field').hidden = launchMode();
  field('preamble').value = launchMode() ? '' : answer.preamble;
  for (const key of SWITCH_KEYS) field(key).checked = options[key] === true;
  for (const key of TEXT_KEYS) field(key).value = textValue(options[key]);
  for (const key of NUMBER_KEYS) field(key).value = textValue(options[key]);
  for (const key of LIST_KEYS) field(key).value = Array.isArray(options[key]) ? options[key].map(String).join('\n') : '';
  document.getElementById('password-status').textContent =
    options.hasPassword === true ? 'A password is saved. Blank keeps it.' : 'No password saved.';
  document.getElementById('operator-password-status').textContent =
    options.hasOperatorPassword === true ? 'A password is saved. Blank keeps it.' : 'No password saved.';
  fillModels(answer.models, launchMode() ? '' : textValue(answer.model));
  fillTools(answer.builtInTools, options.gptTools);
}

function answerIsUsable(answer) {
  if (!answer || typeof answer !== 'object' || answer.error !== undefined) return false;
  if (!Array.isArray(answer.models) || !answer.options || typeof answer.options !== 'object' ||
      !Array.isArray(answer.builtInTools)) {
    return false;
  }
  if (launchMode()) return true;
  return Boolean(answer.bot) && typeof answer.preamble === 'string' && answer.model !== undefined;
}

function onSettingsLoaded(answer) {
  if (!answerIsUsable(answer)) {
    setStatus(answer && answer.error !== undefined ? String(answer.error) : 'Unable to load bot settings. Reopen to retry.', true);
    return;
  }
  fillForm(answer);
  editor.ready = true;
  editor.savedState = stateText();
  setControlsEnabled(true);
  if (answer.models.length > 0) {
    setStatus('', false);
  } else if (launchMode()) {
    setStatus('No models returned. Enter an explicit model ID or check your API key and modelsApiUrl.', false);
  } else {
    setStatus('No models returned. Keeping the current model; check your API key and modelsApiUrl.', false);
  }
}

function loadSettings() {
  const path = launchMode() ? 'models/' : botPath(editor.botId, 'models/');
  apiRequest('GET', path, undefined, LOAD_TIMEOUT_MS)
    .done(onSettingsLoaded)
    .fail(() => setStatus('Unable to load models and settings. Reopen to retry.', true));
}

function loadForm() {
  $.ajax({ url: 'bot-fields.html', dataType: 'text', cache: false })
    .done((html) => {
      const template = document.createElement('template');
      template.innerHTML = html;
      document.getElementById('form-container').replaceChildren(template.content);
      wireForm();
      loadSettings();
    })
    .fail(() => setStatus('Unable to load the settings form. Reopen to retry.', true));
}

function wireForm() {
  const setAllTools = (checked) => {
    for (const box of document.querySelectorAll('#tool-grid input[type="checkbox"]')) box.checked = checked;
  };
  document.getElementById('tools-enable-all').addEventListener('click', () => setAllTools(true));
  document.getElementById('tools-disable-all').addEventListener('click', () => setAllTools(false));
}

// ---- Saving ----

function firstInvalidNumber() {
  for (const key of NUMBER_KEYS) {
    const input = field(key);
    const text = input.value.trim();
    if (!/^[+-]?\d+$/.test(text)) return key;
    const value = Number(text);
    if (value < Number(input.min) || value > Number(input.max)) return key;
  }
  return null;
}

function launchBody(state) {
  const botOptions = Object.assign({}, state, { systemPreamble: state.preamble });
  delete botOptions.botId;
  delete botOptions.preamble;
  delete botOptions.reconnect;
  return { id: state.botId, botOptions, editor: true };
}

function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

function answerConfirmsState(answer, sent) {
  const options = answer.options;
  if (!options || typeof options !== 'object') return false;
  for (const key of SWITCH_KEYS.concat(NUMBER_KEYS, ['gptTools'], LIST_KEYS)) {
    if (!sameJson(options[key], sent[key])) return false;
  }
  return answer.model === sent.model && answer.preamble === sent.preamble;
}

function finishSave() {
  editor.saving = false;
  setControlsEnabled(true);
}

function onSaved(answer, sent) {
  finishSave();
  if (!answer || typeof answer !== 'object' || answer.error !== undefined || !answer.bot) {
    setStatus(answer && answer.error !== undefined ? String(answer.error) : 'Unable to save bot settings.', true);
    return;
  }
  if (!launchMode() && !answerConfirmsState(answer, sent)) {
    setStatus('Unable to confirm saved settings.', true);
    return;
  }
  field('password').value = '';
  field('operatorPassword').value = '';
  editor.savedState = stateText();
  closeEditor();
}

function save() {
  if (editor.saving || !editor.ready) return;
  const state = editorState();
  if (!state.model || !state.server || !state.nickname || (launchMode() && !state.botId)) {
    setStatus('Enter a bot identifier (when launching), server, nickname, and model.', true);
    return;
  }
  const invalid = firstInvalidNumber();
  if (invalid) {
    setStatus('Enter a valid value for ' + invalid + '.', true);
    return;
  }
  const request = launchMode()
    ? apiRequest('POST', 'bots/add/', launchBody(state), SAVE_TIMEOUT_MS)
    : apiRequest('POST', botPath(editor.botId, 'settings/'), state, SAVE_TIMEOUT_MS);
  editor.saving = true;
  setControlsEnabled(false);
  setStatus(launchMode() ? 'Launching...' : 'Saving...', false);
  request
    .done((answer) => onSaved(answer, state))
    .fail(() => {
      finishSave();
      setStatus('Unable to save. Check the bot list before retrying a launch.', true);
    });
}

// ---- Page lifecycle ----

function editorCanClose() {
  if (editor.saving) {
    setStatus('Please wait for saving to finish.', true);
    return false;
  }
  if (!editor.ready || stateText() === editor.savedState) return true;
  return window.confirm('Discard unsaved bot settings?');
}

window.onbeforeunload = (event) => {
  if (!editor.saving && !hasUnsavedChanges()) return undefined;
  event.preventDefault();
  event.returnValue = UNSAVED_TEXT;
  return UNSAVED_TEXT;
};

function loaded() {
  document.getElementById('save-button').addEventListener('click', save);
  loadForm();
}
