// The page's keys, the mouse wheel on knobs, and presets of variables.
// Keys: Space plays or pauses, left and right seek a second (shift: ten),
// + and - change the speed, A shows the click areas, F fits the panel.
// The wheel over a knob clicks the knob's own up or down area once a notch,
// as a click on that half does. Presets: the variables saved as a one-row
// flight file, loaded from one, or kept by name in this browser.
'use strict';

// ---- Keys ------------------------------------------------------------------

// Whether the keys belong to the control under them. A button or box the
// mouse pressed keeps the focus but not the keys.
let pressedByPointer = null;
window.addEventListener('pointerdown', (event) => {
  pressedByPointer = event.target.closest && event.target.closest('button, input[type=checkbox]');
}, true);
window.addEventListener('focusin', (event) => {
  if (event.target !== pressedByPointer) pressedByPointer = null;
});
function typingIn(target) {
  const control = target.closest('input, select, textarea, button, [role=button], [contenteditable]');
  return Boolean(control) && control !== pressedByPointer;
}

window.addEventListener('keydown', (event) => {
  if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey || typingIn(event.target)) return;
  const editing = document.body.classList.contains('layout-editing');
  switch (event.key) {
    case ' ':
      togglePlay();
      break;
    case 'ArrowLeft':
    case 'ArrowRight':
      if (editing) return;  // the layout editor's nudge
      seekBy((event.key === 'ArrowLeft' ? -1 : 1) * (event.shiftKey ? 10 : 1));
      break;
    case '+':
    case '=':
      speedStep(1);
      break;
    case '-':
    case '_':
      speedStep(-1);
      break;
    case 'a':
    case 'A': {
      const box = $('[data-role=overlay]');
      box.checked = !box.checked;
      box.dispatchEvent(new Event('change'));
      break;
    }
    case 'f':
    case 'F':
      setZoom('fit');
      break;
    default:
      return;
  }
  event.preventDefault();
});

// ---- The wheel on knobs ------------------------------------------------------

const PIXELS_PER_NOTCH = 100;  // what a mouse's notch scrolls in Chromium and Firefox
let wheelQueue = Promise.resolve();
let wheelRest = 0;

// The knob's area that turns it the wheel's way: the area under the pointer
// when it is that way's, else the nearest area of that way on the gauge.
function knobArea(gauge, under, up) {
  const cursor = up ? 'up' : 'down';
  if (under.cursor === cursor) return under;
  const centre = (a) => [a.x + a.width / 2, a.y + a.height / 2];
  const [x, y] = centre(under);
  let best = null;
  for (const area of gauge.areas) {
    if (area.cursor !== cursor) continue;
    const [ax, ay] = centre(area);
    const distance = Math.hypot(ax - x, ay - y);
    if (!best || distance < best.distance) best = { area, distance };
  }
  return best ? best.area : null;
}

document.addEventListener('wheel', (event) => {
  const img = event.target.closest && event.target.closest('img[data-gauge]');
  if (!img || !panel) return;
  const gauge = panel.gauges.find((g) => g.name === img.dataset.gauge);
  if (!gauge) return;
  const under = areaAt(gauge, backgroundPoint(gauge, img, event));
  if (!under || (under.cursor !== 'up' && under.cursor !== 'down')) return;
  event.preventDefault();
  const pixels = event.deltaMode === 1 ? event.deltaY * 33 : event.deltaMode === 2 ? event.deltaY * 800 : event.deltaY;
  // A mouse's notch is one click; a touchpad's small steps add up to one.
  let notches;
  if (Math.abs(pixels) >= PIXELS_PER_NOTCH / 2) {
    notches = Math.sign(pixels) * Math.max(1, Math.round(Math.abs(pixels) / PIXELS_PER_NOTCH));
    wheelRest = 0;
  } else {
    wheelRest += pixels;
    notches = Math.trunc(wheelRest / PIXELS_PER_NOTCH);
    wheelRest -= notches * PIXELS_PER_NOTCH;
  }
  if (!notches) return;
  // Wheel away from you (up) turns up.
  const area = knobArea(gauge, under, notches < 0);
  if (!area) return;
  for (let i = 0; i < Math.abs(notches); i++) {
    wheelQueue = wheelQueue.then(() => clickArea(gauge, area)).catch((error) => status(String(error), true));
  }
}, { passive: false });

// ---- Presets -------------------------------------------------------------------

const PRESETS_KEY = 'workbench.presets';
const MOST_PRESETS = 20;

function presetError(text) {
  $('[data-role=preset-error]').textContent = text || '';
}

function currentVariables() {
  const out = {};
  for (const variable of panel ? panel.variables : []) out[variable.token] = variable.value;
  return out;
}

function storedPresets() {
  try {
    const presets = JSON.parse(localStorage.getItem(PRESETS_KEY) || '{}');
    return presets && typeof presets === 'object' && !Array.isArray(presets) ? presets : {};
  } catch {
    return {};
  }
}

function showPresets(chosen = '') {
  const list = $('[data-role=preset-list]');
  list.replaceChildren(new Option('presets…', ''));
  for (const name of Object.keys(storedPresets()).sort()) list.append(new Option(name, name));
  list.value = chosen;
}

// Sets the variables of the panel that `values` (token -> value) names; the others stay.
async function applyVariables(values) {
  const onPanel = new Set((panel ? panel.variables : []).map((v) => String(v.token)));
  const variables = Object.fromEntries(Object.entries(values).filter(([tokenText]) => onPanel.has(tokenText)));
  if (!Object.keys(variables).length) return presetError('none of its variables is on this panel');
  const response = await fetch('/api/set', { method: 'POST', headers: JSON_BODY, body: JSON.stringify({ variables }) });
  const body = await response.json().catch(() => ({ error: `the server answered ${response.status}` }));
  presetError(response.ok ? '' : body.error);
}

$('[data-role=preset-keep]').addEventListener('click', () => {
  const name = $('[data-role=preset-name]').value.trim();
  if (!name) return presetError('give the preset a name');
  const presets = storedPresets();
  if (!(name in presets) && Object.keys(presets).length >= MOST_PRESETS) {
    return presetError(`at most ${MOST_PRESETS} presets: forget one first`);
  }
  presets[name] = currentVariables();
  try {
    localStorage.setItem(PRESETS_KEY, JSON.stringify(presets));
  } catch (error) {
    return presetError(`this browser keeps no presets: ${error.message}`);
  }
  presetError('');
  showPresets(name);
});
$('[data-role=preset-apply]').addEventListener('click', () => {
  const name = $('[data-role=preset-list]').value;
  const preset = storedPresets()[name];
  if (!preset) return presetError('choose a preset first');
  applyVariables(preset);
});
$('[data-role=preset-forget]').addEventListener('click', () => {
  const name = $('[data-role=preset-list]').value;
  if (!name) return presetError('choose a preset first');
  const presets = storedPresets();
  delete presets[name];
  localStorage.setItem(PRESETS_KEY, JSON.stringify(presets));
  presetError('');
  showPresets();
});

// A one-row flight file: the variables by name (by token when they have none) at time 0.
$('[data-role=preset-save-file]').addEventListener('click', () => {
  const variables = panel ? panel.variables : [];
  const header = ['time', ...variables.map((v) => v.name || String(v.token))];
  const row = ['0', ...variables.map((v) => rawText(v, v.value))];
  const text = `# title: Workbench variables\n${header.join(',')}\n${row.join(',')}\n`;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
  link.download = 'variables.csv';
  link.dataset.role = 'preset-download';
  document.body.append(link);
  link.click();
  setTimeout(() => {
    URL.revokeObjectURL(link.href);
    link.remove();
  }, 1000);
});

// The first row of a flight file: columns by token or by name, comments and
// blank lines skipped, as the replay reads them.
function firstRow(text) {
  const lines = text.split(/\r?\n/).map((line) => line.trim()).filter((line) => line && !line.startsWith('#'));
  if (lines.length < 2) throw new Error('the file has no row under its header');
  const header = lines[0].split(',').map((cell) => cell.trim());
  const cells = lines[1].split(',').map((cell) => cell.trim());
  if (header[0] !== 'time') throw new Error(`the header must begin with 'time', not '${header[0].slice(0, 40)}'`);
  const byName = new Map((panel ? panel.variables : []).filter((v) => v.name).map((v) => [v.name, String(v.token)]));
  const values = {};
  header.slice(1).forEach((heading, index) => {
    const tokenText = /^\d+$/.test(heading) ? String(Number(heading)) : byName.get(heading);
    const value = Number(cells[index + 1]);
    if (tokenText && cells[index + 1] !== '' && Number.isFinite(value)) values[tokenText] = value;
  });
  return values;
}

$('[data-role=preset-load-file]').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  event.target.value = '';
  if (!file) return;
  if (file.size > 1 << 20) return presetError('a preset file is at most 1 MB; replay a longer flight instead');
  try {
    await applyVariables(firstRow(await file.text()));
  } catch (error) {
    presetError(`${file.name}: ${error.message}`);
  }
});

showPresets();
