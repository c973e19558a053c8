// The workbench page: draws the panel from the server's pictures, sends
// slider and mouse input, and follows /api/live. No library, no network
// beyond this server.
'use strict';

const token = new URLSearchParams(location.search).get('token');
const authorized = (path) => (token ? `${path}${path.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}` : path);
const $ = (selector) => document.querySelector(selector);

// Cursors that read as the areas' own: an up arrow, a down arrow, a hand.
const arrow = (path) =>
  `url("data:image/svg+xml,${encodeURIComponent(
    `<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'><path d='${path}' fill='white' stroke='black' stroke-width='1.5'/></svg>`,
  )}") 12 12`;
const CURSORS = {
  up: `${arrow('M12 2 L21 12 H15.5 V22 H8.5 V12 H3 Z')}, n-resize`,
  down: `${arrow('M12 22 L21 12 H15.5 V2 H8.5 V12 H3 Z')}, s-resize`,
  hand: 'pointer',
  none: 'default',
};

let panel = null;
let socket = null;
let zoom = 1;
let held = null;  // the gauge whose button is down
const pictures = new Map();  // gauge name -> data URL of its picture
const errors = new Map();
const lookups = new Map();
const views = new Map();     // gauge name -> {gauge, img, box}
const controls = new Map();  // token -> {variable, slider, number}

function status(text, isError = false) {
  const element = $('[data-role=status]');
  element.textContent = text;
  element.classList.toggle('error', isError);
}

async function loadPanel() {
  const response = await fetch(authorized('/api/panel'));
  if (!response.ok) throw new Error(`/api/panel: ${response.status}`);
  panel = await response.json();
  buildPanel();
  buildVariables();
  applyZoom();
}

function areaAt(gauge, point) {
  return gauge.areas.find((a) => point.x >= a.x && point.x < a.x + a.width && point.y >= a.y && point.y < a.y + a.height);
}

function backgroundPoint(gauge, img, event) {
  const box = img.getBoundingClientRect();
  return {
    x: Math.floor(((event.clientX - box.left) * gauge.size[0]) / box.width),
    y: Math.floor(((event.clientY - box.top) * gauge.size[1]) / box.height),
  };
}

function sendMouse(gauge, point, button) {
  const command = { gauge, button, ...(point ? { x: point.x, y: point.y } : {}) };
  if (socket && socket.readyState === WebSocket.OPEN) {
    socket.send(JSON.stringify({ mouse: command }));
  } else {
    fetch(authorized('/api/mouse'), { method: 'POST', body: JSON.stringify(command) });
  }
}

function buildPanel() {
  const root = $('[data-role=panel]');
  root.replaceChildren();
  views.clear();
  root.style.width = `${panel.width}px`;
  root.style.height = `${panel.height}px`;
  for (const gauge of panel.gauges) {
    const box = document.createElement('div');
    box.className = 'gauge';
    Object.assign(box.style, { left: `${gauge.x}px`, top: `${gauge.y}px`, width: `${gauge.width}px`, height: `${gauge.height}px` });
    const img = document.createElement('img');
    img.dataset.gauge = gauge.name;
    img.alt = gauge.name;
    img.draggable = false;
    if (pictures.has(gauge.name)) img.src = pictures.get(gauge.name);
    box.append(img);
    for (const area of gauge.areas) {
      const outline = document.createElement('div');
      outline.className = 'area';
      outline.dataset.cursor = area.cursor;
      Object.assign(outline.style, {
        left: `${(100 * area.x) / gauge.size[0]}%`,
        top: `${(100 * area.y) / gauge.size[1]}%`,
        width: `${(100 * area.width) / gauge.size[0]}%`,
        height: `${(100 * area.height) / gauge.size[1]}%`,
      });
      box.append(outline);
    }
    const error = document.createElement('div');
    error.className = 'error';
    error.dataset.role = 'error';
    box.append(error);
    img.addEventListener('mousemove', (event) => {
      const area = areaAt(gauge, backgroundPoint(gauge, img, event));
      img.style.cursor = CURSORS[area ? area.cursor : 'none'] || 'default';
    });
    img.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      held = gauge.name;
      sendMouse(gauge.name, backgroundPoint(gauge, img, event), 'down');
    });
    root.append(box);
    views.set(gauge.name, { gauge, img, box, error });
    showError(gauge.name, errors.has(gauge.name) ? errors.get(gauge.name) : gauge.error);
  }
  root.classList.toggle('overlay', $('[data-role=overlay]').checked);
  showLookups();
}

window.addEventListener('mouseup', () => {
  if (held) sendMouse(held, null, 'up');
  held = null;
});

function showError(name, text) {
  errors.set(name, text);
  const view = views.get(name);
  if (!view) return;
  view.error.textContent = text ? `load error: ${text}` : '';
  view.error.style.display = text ? 'block' : 'none';
}

function sliderRange(variable) {
  const past = $('[data-role=past-scale]').checked;
  const span = variable.maximum - variable.minimum;
  return past ? [variable.minimum - span / 2, variable.maximum + span / 2] : [variable.minimum, variable.maximum];
}

let pendingSet = null;
let setInFlight = false;
async function setVariable(tokenNumber, value) {
  pendingSet = { ...(pendingSet || {}), [tokenNumber]: value };
  if (setInFlight) return;
  while (pendingSet) {
    const variables = pendingSet;
    pendingSet = null;
    setInFlight = true;
    try {
      const response = await fetch(authorized('/api/set'), { method: 'POST', body: JSON.stringify({ variables }) });
      if (!response.ok) status((await response.json()).error, true);
    } finally {
      setInFlight = false;
    }
  }
}

function buildVariables() {
  const root = $('[data-role=variables]');
  root.replaceChildren();
  controls.clear();
  for (const variable of panel.variables) {
    const row = document.createElement('div');
    row.className = 'variable';
    const label = document.createElement('label');
    label.title = `read by ${variable.gauges.join(', ')}`;
    label.innerHTML = `<b></b> <small></small>`;
    label.querySelector('b').textContent = variable.token;
    label.querySelector('small').textContent = variable.name || '';
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.step = 'any';
    slider.dataset.role = 'slider';
    slider.dataset.sliderToken = variable.token;
    const number = document.createElement('input');
    number.type = 'number';
    number.step = 'any';
    number.dataset.token = variable.token;
    slider.addEventListener('input', () => {
      number.value = Number(slider.value);
      setVariable(variable.token, Number(slider.value));
    });
    number.addEventListener('change', () => {
      if (number.value === '' || !Number.isFinite(Number(number.value))) return;
      slider.value = number.value;
      setVariable(variable.token, Number(number.value));
    });
    row.append(label, slider, number);
    root.append(row);
    const control = { variable, slider, number };
    controls.set(String(variable.token), control);
    setRange(control);
    showValue(String(variable.token), variable.value);
  }
}

function setRange(control) {
  const [low, high] = sliderRange(control.variable);
  control.slider.min = low;
  control.slider.max = high;
}

function showValue(tokenText, value) {
  const control = controls.get(tokenText);
  if (!control) return;
  control.variable.value = value;
  if (document.activeElement !== control.number) control.number.value = value;
  if (document.activeElement !== control.slider) control.slider.value = value;
}

function showLookups() {
  const list = $('[data-role=lookups]');
  list.replaceChildren();
  for (const [name, tokens] of lookups) {
    if (!tokens.length) continue;
    const item = document.createElement('li');
    item.textContent = `${name}: ${tokens.join(', ')}`;
    list.append(item);
  }
}

function showGauges(gauges) {
  let lookupsChanged = false;
  for (const [name, news] of Object.entries(gauges)) {
    if (news.png) {
      const url = `data:image/png;base64,${news.png}`;
      pictures.set(name, url);
      const view = views.get(name);
      if (view) view.img.src = url;
    }
    showError(name, news.error);
    if (JSON.stringify(lookups.get(name)) !== JSON.stringify(news.lookups)) {
      lookups.set(name, news.lookups);
      lookupsChanged = true;
    }
  }
  if (lookupsChanged) showLookups();
}

function logEvents(events, replace) {
  const body = $('[data-role=events] tbody');
  if (replace) body.replaceChildren();
  for (const [time, gauge, event, value] of events) {
    const row = document.createElement('tr');
    for (const cell of [time.toFixed(3), gauge, event, value]) {
      const td = document.createElement('td');
      td.textContent = cell;
      row.append(td);
    }
    body.prepend(row);
  }
  while (body.rows.length > 500) body.deleteRow(-1);
}

async function onMessage(message) {
  const data = JSON.parse(message.data);
  if (data.error) return status(data.error, true);
  if (data.mouse) return;
  if (data.snapshot) {
    panel = data.panel;
    showGauges(data.gauges);
    buildPanel();
    buildVariables();
    applyZoom();
    logEvents(data.events, true);
    showReplay(data.replay);
    showRecorder(data.recorder);
  } else {
    if (data.panel_changed) await loadPanel();
    showGauges(data.gauges);
    for (const [tokenText, value] of Object.entries(data.variables)) showValue(tokenText, value);
    logEvents(data.events, false);
    if (data.replay) showReplay(data.replay);
    if (data.recorder) showRecorder(data.recorder);
  }
  status(`frame ${data.frame}`);
  document.body.dataset.frame = data.frame;
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  socket = new WebSocket(authorized(`${scheme}://${location.host}/api/live`));
  let queue = Promise.resolve();
  socket.addEventListener('message', (message) => {
    queue = queue.then(() => onMessage(message)).catch((error) => status(String(error), true));
  });
  socket.addEventListener('open', () => status('connected'));
  socket.addEventListener('close', () => {
    status('disconnected: retrying', true);
    setTimeout(connect, 1000);
  });
}

function applyZoom() {
  if (!panel) return;
  const root = $('[data-role=panel]');
  let scale = zoom;
  if (zoom === 'fit') {
    const view = $('[data-role=panel-view]');
    scale = Math.min((view.clientWidth - 24) / panel.width, (view.clientHeight - 24) / panel.height);
  }
  root.style.transform = `scale(${scale})`;
  root.classList.toggle('zoomed', scale > 1);
  root.parentElement.style.minWidth = '';
  for (const button of document.querySelectorAll('[data-zoom]')) {
    button.classList.toggle('active', button.dataset.zoom === String(zoom));
  }
}

for (const button of document.querySelectorAll('[data-zoom]')) {
  button.addEventListener('click', () => {
    zoom = button.dataset.zoom === 'fit' ? 'fit' : Number(button.dataset.zoom);
    applyZoom();
  });
}
window.addEventListener('resize', applyZoom);
$('[data-role=overlay]').addEventListener('change', (event) => {
  $('[data-role=panel]').classList.toggle('overlay', event.target.checked);
});
$('[data-role=past-scale]').addEventListener('change', () => controls.forEach(setRange));

connect();
