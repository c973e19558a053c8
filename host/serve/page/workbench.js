// The workbench page: draws the panel from the server's pictures (at the size
// shown, scaled by the server as `sheet` scales), shows and sets the
// variables in their gauges' units, keeps the event log, and follows
// /api/live. No library, no network beyond this server.
'use strict';

// The token, when the server has one, travels in its cookie: the page names it nowhere.
const JSON_BODY = { 'Content-Type': 'application/json' };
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
let zoom = 'fit';
let scale = 1;       // the panel's shown scale
let held = null;     // the gauge whose button is down
const pictures = new Map();  // gauge name -> data URL of its own-size picture
const errors = new Map();
const faults = new Map();  // gauge name -> its finding, or null
const lookups = new Map();
const views = new Map();     // gauge name -> {gauge, img, box, error, want, loading, dirty}
const controls = new Map();  // token text -> control of a variable
const eventNames = new Map();  // event id -> the stand-in's name
const areaEvents = new Map();  // "gauge/area index" -> names of the events the area sent

function status(text, isError = false) {
  const element = $('[data-role=status]');
  element.textContent = text;
  element.title = text;
  element.classList.toggle('error', isError);
}

async function loadPanel() {
  const response = await fetch('/api/panel');
  if (!response.ok) throw new Error(`/api/panel: ${response.status}`);
  panel = await response.json();
  buildPanel();
  buildVariables();
  applyZoom();
}

async function loadNames() {
  const response = await fetch('/api/variables');
  if (!response.ok) return;
  for (const { event, name } of (await response.json()).events) eventNames.set(event, name);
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

// A press through the socket when it is open; the reply's events name the area's.
async function sendMouse(gauge, point, button) {
  const command = { gauge, button, ...(point ? { x: point.x, y: point.y } : {}) };
  if (button === 'down') lastPressed = gauge;
  if (socket && socket.readyState === WebSocket.OPEN) {
    socket.send(JSON.stringify({ mouse: command }));
    return null;
  }
  const response = await fetch('/api/mouse', { method: 'POST', headers: JSON_BODY, body: JSON.stringify(command) });
  return response.ok ? response.json() : null;
}

// A click through HTTP at the middle of an area (the keyboard's, the wheel's).
async function clickArea(gauge, area) {
  const point = { x: area.x + Math.floor(area.width / 2), y: area.y + Math.floor(area.height / 2) };
  const response = await fetch('/api/mouse', {
    method: 'POST', headers: JSON_BODY, body: JSON.stringify({ gauge: gauge.name, button: 'click', ...point }),
  });
  const body = await response.json().catch(() => ({ error: `the server answered ${response.status}` }));
  if (!response.ok) return status(body.error, true);
  noteMouseReply(gauge.name, body);
}

// A press's reply names the area hit and the events it sent: the area's tooltip learns them.
let lastPressed = null;
function noteMouseReply(name, reply) {
  const gauge = panel && panel.gauges.find((g) => g.name === name);
  if (!gauge || !reply || !reply.area) return;
  const index = gauge.areas.findIndex((a) => a.x === reply.area.x && a.y === reply.area.y &&
    a.width === reply.area.width && a.height === reply.area.height);
  if (index >= 0) learnAreaEvents(gauge, index, reply.events);
}

function learnAreaEvents(gauge, index, events) {
  if (!events || !events.length) return;
  const names = [...new Set(events.map(eventOf).map((e) => e.name || eventNames.get(e.event) || String(e.event)))];
  areaEvents.set(`${gauge.name}/${index}`, names);
  const outline = views.get(gauge.name)?.box.querySelector(`.area[data-index="${index}"]`);
  if (outline) outline.title = areaTitle(gauge, gauge.areas[index], index);
}

function areaTitle(gauge, area, index) {
  const names = areaEvents.get(`${gauge.name}/${index}`);
  return [
    `${gauge.name}: ${area.cursor === 'none' ? 'no' : `${area.cursor}`} cursor`,
    names ? `sends ${names.join(', ')}` : 'sends what its action sends (click to see)',
    area.repeat ? `repeats every ${panel.repeat_ms} ms while held` : 'once per click',
  ].join('\n');
}

function gaugeTitle(gauge) {
  const error = errors.has(gauge.name) ? errors.get(gauge.name) : gauge.error;
  return `${gauge.name}\nmodule ${gauge.module}.gau\n${error ? `not loaded: ${error}` : 'loaded'}`;
}

function buildPanel() {
  const root = $('[data-role=panel]');
  root.replaceChildren();
  views.clear();
  root.style.width = `${panel.width}px`;
  root.style.height = `${panel.height}px`;
  const empty = $('[data-role=empty]');
  empty.hidden = panel.gauges.length > 0;
  empty.textContent = 'No gauge on this panel: start gaugehost serve with a folder of .gau modules, or add one with "Edit layout".';
  for (const gauge of panel.gauges) {
    const box = document.createElement('div');
    box.className = 'gauge';
    box.tabIndex = 0;
    box.dataset.name = gauge.name;
    Object.assign(box.style, { left: `${gauge.x}px`, top: `${gauge.y}px`, width: `${gauge.width}px`, height: `${gauge.height}px` });
    const img = document.createElement('img');
    img.dataset.gauge = gauge.name;
    img.alt = gauge.name;
    img.draggable = false;
    if (pictures.has(gauge.name)) img.src = pictures.get(gauge.name);
    box.append(img);
    gauge.areas.forEach((area, index) => {
      const outline = document.createElement('div');
      outline.className = 'area';
      outline.dataset.cursor = area.cursor;
      outline.dataset.index = index;
      outline.tabIndex = 0;
      outline.setAttribute('role', 'button');
      outline.title = areaTitle(gauge, area, index);
      Object.assign(outline.style, {
        left: `${(100 * area.x) / gauge.size[0]}%`,
        top: `${(100 * area.y) / gauge.size[1]}%`,
        width: `${(100 * area.width) / gauge.size[0]}%`,
        height: `${(100 * area.height) / gauge.size[1]}%`,
        pointerEvents: 'none',
      });
      // From the keyboard: Enter or Space clicks the focused area.
      outline.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        event.stopPropagation();
        clickArea(gauge, area);
      });
      box.append(outline);
    });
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
    views.set(gauge.name, { gauge, img, box, error, want: null, loading: false, dirty: false });
    if (!faults.has(gauge.name)) faults.set(gauge.name, gauge.fault);
    showError(gauge.name, errors.has(gauge.name) ? errors.get(gauge.name) : gauge.error, faults.get(gauge.name));
  }
  root.classList.toggle('overlay', $('[data-role=overlay]').checked);
  showLookups();
  fillGaugeFilter();
}

window.addEventListener('mouseup', () => {
  if (held) sendMouse(held, null, 'up');
  held = null;
});

// A gauge that is not loaded says why in its place; one whose module faulted
// (a finding of its runner) offers to load it again.
function showError(name, text, fault) {
  errors.set(name, text);
  faults.set(name, fault || null);
  const view = views.get(name);
  if (!view) return;
  view.error.textContent = text ? `${fault ? 'fault' : 'load error'}: ${text}` : '';
  if (text && fault) {
    const restart = document.createElement('button');
    restart.type = 'button';
    restart.dataset.role = 'restart';
    restart.textContent = 'restart';
    restart.addEventListener('click', async () => {
      const response = await fetch(`/api/gauge/${encodeURIComponent(name)}/restart`, { method: 'POST' });
      if (!response.ok) status((await response.json()).error, true);
    });
    view.error.append(' ', restart);
  }
  view.error.style.display = text ? 'block' : 'none';
  view.box.classList.toggle('failed', Boolean(text));
  view.box.title = gaugeTitle(view.gauge);
}

// ---- Pictures at the size shown -------------------------------------------

// The picture's size in screen pixels at the shown scale; none when the
// gauge's own picture is that size (then the live news' picture is shown).
function wantedSize(gauge) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(gauge.width * scale * ratio));
  const height = Math.max(1, Math.round(gauge.height * scale * ratio));
  if (width === gauge.size[0] && height === gauge.size[1]) return null;
  // The server draws at most four times a gauge's size; past it the browser enlarges.
  if (width > 4 * gauge.size[0] || height > 4 * gauge.size[1]) return null;
  return [width, height];
}

function showPicture(view) {
  if (!view.want) {
    if (pictures.has(view.gauge.name)) view.img.src = pictures.get(view.gauge.name);
    delete view.img.dataset.size;
    return;
  }
  view.dirty = true;
  fetchScaled(view);
}

// One request per gauge at a time, always for the latest picture.
async function fetchScaled(view) {
  if (view.loading || !view.dirty || !view.want) return;
  view.loading = true;
  view.dirty = false;
  const [width, height] = view.want;
  try {
    const response = await fetch(`/api/gauge/${view.gauge.name}.png?width=${width}&height=${height}`);
    if (response.ok) {
      const url = await new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        response.blob().then((blob) => reader.readAsDataURL(blob));
      });
      if (view.want && view.want[0] === width && view.want[1] === height && views.get(view.gauge.name) === view) {
        view.img.src = url;
        view.img.dataset.size = `${width}x${height}`;
      }
    }
  } finally {
    view.loading = false;
    if (view.dirty) fetchScaled(view);
  }
}

// ---- Variables in their gauges' units --------------------------------------

const formatters = new Map();
function formatNumber(value, digits) {
  if (!formatters.has(digits)) {
    formatters.set(digits, new Intl.NumberFormat('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits }));
  }
  return formatters.get(digits).format(value);
}

// What a gauge shows of a raw value: "66.5 psi", "7,519 ft", "first step".
function readingText(reading, raw) {
  if (reading.positions) {
    const index = Math.min(reading.positions.length - 1, Math.max(0, Math.trunc(raw / reading.per_position)));
    return reading.positions[index];
  }
  const text = formatNumber(raw / reading.per_unit, reading.digits);
  return reading.unit ? `${text}${reading.unit === '°' ? '' : ' '}${reading.unit}` : text;
}

// A slider moves in the first reading's units (a lever: over its positions).
function sliderOf(variable) {
  const reading = variable.readings[0];
  const past = $('[data-role=past-scale]').checked;
  if (reading.positions) {
    const last = reading.positions.length - 1;
    return {
      min: 0, max: last, step: 1, coarse: 1,
      toRaw: (u) => Math.floor((u * variable.maximum) / last),
      fromRaw: (raw) => Math.min(last, Math.max(0, Math.trunc(raw / reading.per_position))),
    };
  }
  const span = variable.maximum - variable.minimum;
  const [low, high] = past ? [variable.minimum - span / 2, variable.maximum + span / 2] : [variable.minimum, variable.maximum];
  const decimals = Math.max(0, -Math.floor(Math.log10(reading.step)));
  return {
    min: low / reading.per_unit, max: high / reading.per_unit, step: reading.step, coarse: reading.step * 10,
    // The raw value of a reading, free of binary fractions the reading does not have.
    toRaw: (u) => Number((Number(u.toFixed(decimals)) * reading.per_unit).toPrecision(12)),
    fromRaw: (raw) => raw / reading.per_unit,
  };
}

// Changes go out one request at a time, the latest of each variable; a
// refused request puts every control it named back and says why beside it.
let pendingSet = null;
let setInFlight = false;
async function setVariable(tokenText, value) {
  pendingSet = { ...(pendingSet || {}), [tokenText]: value };
  if (setInFlight) return;
  while (pendingSet) {
    const variables = pendingSet;
    pendingSet = null;
    setInFlight = true;
    try {
      const response = await fetch('/api/set', { method: 'POST', headers: JSON_BODY, body: JSON.stringify({ variables }) });
      const body = await response.json().catch(() => ({ error: `the server answered ${response.status}` }));
      for (const tokenText of Object.keys(variables)) {
        const control = controls.get(tokenText);
        if (!control) continue;
        if (response.ok) {
          controlError(control, '');
        } else {
          controlError(control, body.error);
          showValue(tokenText, control.variable.value, true);
        }
      }
    } catch (error) {
      for (const tokenText of Object.keys(variables)) {
        const control = controls.get(tokenText);
        if (control) {
          controlError(control, String(error.message || error));
          showValue(tokenText, control.variable.value, true);
        }
      }
    } finally {
      setInFlight = false;
    }
  }
}

function controlError(control, text) {
  control.error.textContent = text || '';
  control.number.classList.toggle('rejected', Boolean(text));
}

function buildVariables() {
  const root = $('[data-role=variables]');
  root.replaceChildren();
  controls.clear();
  for (const variable of panel.variables) {
    const tokenText = String(variable.token);
    const reading = variable.readings[0];
    const row = document.createElement('div');
    row.className = 'variable';
    row.dataset.variable = tokenText;
    const label = document.createElement('label');
    const readers = variable.gauges.join(', ');
    label.title = `${variable.token} ${variable.name || ''}\nread by ${readers}${variable.read_by ? ` (${variable.read_by})` : ''}` +
      `\nstarts at ${variable.start}`;
    label.innerHTML = '<b></b> <small></small>';
    label.querySelector('b').textContent = variable.token;
    label.querySelector('small').textContent = (variable.name || '').replaceAll('_', ' ');
    const shown = document.createElement('output');
    shown.className = 'reading';
    shown.dataset.role = 'reading';
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.dataset.role = 'slider';
    slider.dataset.sliderToken = variable.token;
    slider.title = `${reading.what}${reading.unit ? ` in ${reading.unit}` : ''}: arrow keys step ${reading.positions ? 'a position' : `${reading.step} ${reading.unit}`}, with shift ten times that`;
    const number = document.createElement('input');
    number.type = 'number';
    number.step = 'any';
    number.dataset.token = variable.token;
    number.title = `the raw value of ${variable.token}, as the host holds it`;
    const id = `variable-${variable.token}`;
    number.id = id;
    label.htmlFor = id;
    const error = document.createElement('span');
    error.className = 'error';
    error.dataset.role = 'variable-error';
    row.append(label, shown, slider, number, error);
    root.append(row);
    const control = { variable, slider, number, shown, error, range: null };
    controls.set(tokenText, control);
    setRange(control);
    slider.addEventListener('input', () => {
      const raw = control.range.toRaw(Number(slider.value));
      number.value = rawText(variable, raw);
      showReading(control, raw);
      setVariable(tokenText, raw);
    });
    // Arrow keys: the reading's fine step; with shift, ten of them.
    slider.addEventListener('keydown', (event) => {
      const direction = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1 }[event.key];
      if (!direction) return;
      event.preventDefault();
      event.stopPropagation();
      const step = event.shiftKey ? control.range.coarse : control.range.step;
      const next = Math.min(control.range.max, Math.max(control.range.min, Number(slider.value) + direction * step));
      slider.value = next;
      slider.dispatchEvent(new Event('input'));
    });
    number.addEventListener('change', () => {
      const value = Number(number.value);
      if (number.value.trim() === '' || !Number.isFinite(value)) {
        controlError(control, 'not a number');
        showValue(tokenText, variable.value, true);
        return;
      }
      slider.value = control.range.fromRaw(value);
      showReading(control, value);
      setVariable(tokenText, value);
    });
    showValue(tokenText, variable.value, true);
  }
  fillGaugeFilter();
}

function setRange(control) {
  control.range = sliderOf(control.variable);
  control.slider.min = control.range.min;
  control.slider.max = control.range.max;
  control.slider.step = control.range.step;
  control.slider.value = control.range.fromRaw(control.variable.value);
}

function showReading(control, raw) {
  const [first, ...more] = control.variable.readings;
  control.shown.replaceChildren(readingText(first, raw));
  for (const reading of more) {
    const small = document.createElement('small');
    small.textContent = ` · ${reading.what} ${readingText(reading, raw)}`;
    control.shown.append(small);
  }
  control.shown.title = control.shown.textContent;
}

// A raw value as the field shows it: to its variable's decimals, free of binary noise.
const rawText = (variable, value) => String(Number(Number(value).toFixed(variable.decimals)));

// The server's value; `force` puts the field and the slider back even while
// the user is on them (a refused change).
function showValue(tokenText, value, force = false) {
  const control = controls.get(tokenText);
  if (!control) return;
  control.variable.value = value;
  if (force || document.activeElement !== control.number) control.number.value = rawText(control.variable, value);
  if (force || document.activeElement !== control.slider) control.slider.value = control.range.fromRaw(value);
  showReading(control, value);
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
      pictures.set(name, `data:image/png;base64,${news.png}`);
      const view = views.get(name);
      if (view) showPicture(view);
    }
    showError(name, news.error, news.fault);
    if (JSON.stringify(lookups.get(name)) !== JSON.stringify(news.lookups)) {
      lookups.set(name, news.lookups);
      lookupsChanged = true;
    }
  }
  if (lookupsChanged) showLookups();
}

// ---- The event log -----------------------------------------------------------

const LOG_ROWS = 500;
let logFilter = '';
let lastRow = null;  // the newest row, which a repeat folds into

// An event as the server sends it: an object, or as an array, [time, gauge,
// event, value] in the log or [gauge, event, value] in a press's answer.
function eventOf(entry) {
  if (!Array.isArray(entry)) return entry;
  const [time, gauge, event, value] = typeof entry[0] === 'number' ? entry : [0, ...entry];
  return { time, gauge, event, value, clock: 'session' };
}

function logEvents(entries, replace) {
  const body = $('[data-role=events] tbody');
  if (replace) {
    body.replaceChildren();
    lastRow = null;
  }
  for (const entry of entries) {
    const e = eventOf(entry);
    const name = e.name || eventNames.get(e.event) || '';
    const key = `${e.gauge}|${e.event}|${e.value}|${e.clock}`;
    if (lastRow && lastRow.dataset.key === key) {
      const times = Number(lastRow.dataset.times) + 1;
      lastRow.dataset.times = times;
      lastRow.querySelector('.repeat').textContent = `× ${times}`;
      lastRow.cells[0].textContent = timeText(e);
      continue;
    }
    const row = document.createElement('tr');
    row.dataset.key = key;
    row.dataset.times = 1;
    row.dataset.gauge = e.gauge;
    row.dataset.clock = e.clock || 'session';
    const cells = [timeText(e), e.gauge, name || String(e.event), String(e.value)];
    for (const text of cells) {
      const td = document.createElement('td');
      td.textContent = text;
      row.append(td);
    }
    if (row.dataset.clock === 'flight') row.cells[0].className = 'flight';
    row.cells[0].title = row.dataset.clock === 'flight' ? 'flight time (a replayed press)' : 'seconds since the server started';
    row.cells[2].title = `event ${e.event}`;
    const repeat = document.createElement('span');
    repeat.className = 'repeat';
    row.cells[2].append(repeat);
    row.hidden = Boolean(logFilter) && e.gauge !== logFilter;
    body.prepend(row);
    lastRow = row;
  }
  while (body.rows.length > LOG_ROWS) body.deleteRow(-1);
  showLogEmpty();
}

function timeText(e) {
  const seconds = Number(e.time).toFixed(3);
  return e.clock === 'flight' ? `flight ${seconds} s` : `${seconds} s`;
}

function showLogEmpty() {
  const body = $('[data-role=events] tbody');
  const any = [...body.rows].some((row) => !row.hidden);
  $('[data-role=events-empty]').hidden = any;
}

function fillGaugeFilter() {
  const select = $('[data-role=events-filter]');
  const chosen = select.value;
  select.replaceChildren(new Option('every gauge', ''));
  for (const gauge of panel ? panel.gauges : []) select.append(new Option(gauge.name, gauge.name));
  select.value = [...select.options].some((o) => o.value === chosen) ? chosen : '';
}

$('[data-role=events-filter]').addEventListener('change', (event) => {
  logFilter = event.target.value;
  for (const row of $('[data-role=events] tbody').rows) row.hidden = Boolean(logFilter) && row.dataset.gauge !== logFilter;
  showLogEmpty();
});
$('[data-role=events-clear]').addEventListener('click', () => {
  $('[data-role=events] tbody').replaceChildren();
  lastRow = null;
  showLogEmpty();
});

// ---- The live news --------------------------------------------------------

async function onMessage(message) {
  const data = JSON.parse(message.data);
  if (data.error) return status(data.error, true);
  if (data.mouse) {
    noteMouseReply(lastPressed, data.mouse);
    return;
  }
  if (data.snapshot) {
    panel = data.panel;
    showGauges(data.gauges);
    buildPanel();
    buildVariables();
    applyZoom();
    logEvents(data.events, true);
    showReplay(data.replay);
    showRecorder(data.recorder);
    showFeeds(data.feeds);
  } else {
    if (data.panel_changed) await loadPanel();
    showGauges(data.gauges);
    for (const [tokenText, value] of Object.entries(data.variables)) showValue(tokenText, value);
    logEvents(data.events, false);
    if (data.replay) showReplay(data.replay);
    if (data.recorder) showRecorder(data.recorder);
    if (data.feeds) showFeeds(data.feeds);
  }
  status(`frame ${data.frame}`);
  document.body.dataset.frame = data.frame;
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  socket = new WebSocket(`${scheme}://${location.host}/api/live`);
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

// ---- Zoom and the panel's colour --------------------------------------------

function applyZoom() {
  if (!panel) return;
  const root = $('[data-role=panel]');
  scale = zoom;
  if (zoom === 'fit') {
    const view = $('[data-role=panel-view]');
    scale = Math.max(0.1, Math.min((view.clientWidth - 24) / panel.width, (view.clientHeight - 24) / panel.height));
  }
  root.style.transform = `scale(${scale})`;
  // The scaled panel takes its scaled room, so a scrollbar shows only what lies past it.
  root.style.marginRight = `${panel.width * (scale - 1)}px`;
  root.style.marginBottom = `${panel.height * (scale - 1)}px`;
  document.body.dataset.zoom = zoom;
  document.body.dataset.scale = scale;
  for (const button of document.querySelectorAll('[data-zoom]')) {
    button.classList.toggle('active', button.dataset.zoom === String(zoom));
  }
  for (const view of views.values()) {
    const want = wantedSize(view.gauge);
    if (JSON.stringify(want) === JSON.stringify(view.want)) continue;
    view.want = want;
    showPicture(view);
  }
}

function setZoom(value) {
  zoom = value === 'fit' ? 'fit' : Number(value);
  applyZoom();
}

for (const button of document.querySelectorAll('[data-zoom]')) {
  button.addEventListener('click', () => setZoom(button.dataset.zoom));
}
let resizeTimer = null;
window.addEventListener('resize', () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(applyZoom, 100);
});
$('[data-role=overlay]').addEventListener('change', (event) => {
  $('[data-role=panel]').classList.toggle('overlay', event.target.checked);
});
$('[data-role=past-scale]').addEventListener('change', () => controls.forEach((control) => {
  setRange(control);
  showValue(String(control.variable.token), control.variable.value, true);
}));

const colourInput = $('[data-role=panel-colour]');
function setPanelColour(colour) {
  document.documentElement.style.setProperty('--panel', colour);
  colourInput.value = colour;
}
try {
  const kept = localStorage.getItem('workbench.panelColour');
  if (kept && /^#[0-9a-f]{6}$/i.test(kept)) setPanelColour(kept);
} catch {
  // No storage (a private window): the default colour stays.
}
colourInput.addEventListener('input', () => {
  setPanelColour(colourInput.value);
  try {
    localStorage.setItem('workbench.panelColour', colourInput.value);
  } catch {
    // Only this page keeps it then.
  }
});

loadNames().finally(connect);
