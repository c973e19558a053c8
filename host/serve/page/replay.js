// The workbench page's replay bar and recorder: opens a flight (an upload),
// plays, pauses, scrubs, changes speed and loop, jumps to markers, and
// records the session for download. The server moves the panel; the page
// shows where the replay stands from the news on /api/live (workbench.js
// calls showReplay and showRecorder).
'use strict';

let flight = null;         // the open flight's outline, or null
let replayState = { time: 0, playing: false, speed: 1, loop: false, error: null };

// A flight's error stands once, in the bar, until the next success.
function replayError(text) {
  const element = $('[data-role=replay-error]');
  element.textContent = text || '';
  element.title = text || '';
}

async function controlReplay(command) {
  const response = await fetch('/api/replay', { method: 'POST', headers: JSON_BODY, body: JSON.stringify(command) });
  const body = await response.json().catch(() => ({ error: `the server answered ${response.status}` }));
  if (!response.ok) return replayError(body.error);
  replayError(body.error);
  showReplay(body);
}

// Scrubbing sends only the latest position while a request is under way;
// while the user drags it, the scrub does not jump back to the news.
let scrubbing = false;
let pendingSeek = null;
let seekInFlight = false;
async function seekTo(time) {
  pendingSeek = time;
  if (seekInFlight) return;
  while (pendingSeek !== null) {
    const t = pendingSeek;
    pendingSeek = null;
    seekInFlight = true;
    try {
      await controlReplay({ time: t });
    } finally {
      seekInFlight = false;
    }
  }
}

// The ticks of the markers and the presses, at their times along the scrub bar.
function showTicks() {
  const ticks = $('[data-role=replay-ticks]');
  ticks.replaceChildren();
  if (!flight || !(flight.last > flight.first)) return;
  const at = (time) => `${(100 * (time - flight.first)) / (flight.last - flight.first)}%`;
  for (const time of flight.press_times || []) {
    const tick = document.createElement('span');
    tick.className = 'tick press';
    tick.style.left = at(time);
    tick.dataset.time = time;
    ticks.append(tick);
  }
  for (const marker of flight.markers) {
    const tick = document.createElement('span');
    tick.className = 'tick marker';
    tick.style.left = at(marker.time);
    tick.dataset.time = marker.time;
    tick.title = `${marker.time} s  ${marker.label}`;
    ticks.append(tick);
  }
}

function showFlight(outline) {
  flight = outline;
  const enabled = Boolean(flight);
  for (const role of ['replay-play', 'replay-scrub', 'replay-speed', 'replay-loop']) {
    $(`[data-role=${role}]`).disabled = !enabled;
  }
  const name = $('[data-role=replay-name]');
  name.textContent = flight ? `${flight.name}${flight.title ? ` (${flight.title})` : ''}` : 'no flight: choose a CSV file to replay';
  name.title = name.textContent;
  const scrub = $('[data-role=replay-scrub]');
  scrub.min = flight ? flight.first : 0;
  scrub.max = flight ? flight.last : 0;
  const markers = $('[data-role=replay-marker]');
  markers.replaceChildren(new Option(flight && flight.markers.length ? 'before the first marker' : 'no markers', ''));
  markers.options[0].disabled = true;
  for (const [index, marker] of (flight ? flight.markers : []).entries()) {
    markers.append(new Option(`${marker.time} s  ${marker.label}`, String(index)));
  }
  markers.disabled = !flight || !flight.markers.length;
  showTicks();
  showTime();
}

// The marker the flight stands at or last passed.
function currentMarker() {
  if (!flight) return -1;
  let current = -1;
  flight.markers.forEach((marker, index) => {
    if (marker.time <= replayState.time + 1e-6) current = index;
  });
  return current;
}

function showTime() {
  $('[data-role=replay-time]').textContent = flight ? `${replayState.time.toFixed(2)} / ${flight.last} s` : '';
}

function showReplay(state) {
  if (!state) return;
  if ('flight' in state) showFlight(state.flight);
  if (!flight) return;
  replayState = { ...replayState, ...state };
  const play = $('[data-role=replay-play]');
  play.textContent = replayState.playing ? 'pause' : 'play';
  play.dataset.playing = replayState.playing;
  const scrub = $('[data-role=replay-scrub]');
  if (!scrubbing) scrub.value = replayState.time;
  scrub.dataset.time = replayState.time;
  showTime();
  $('[data-role=replay-speed]').value = String(replayState.speed);
  $('[data-role=replay-loop]').checked = replayState.loop;
  const markers = $('[data-role=replay-marker]');
  const current = currentMarker();
  markers.value = current < 0 ? '' : String(current);
  if (current < 0) markers.selectedIndex = 0;
  // With no error, what the flight skips stands in its place.
  if (state.error !== undefined) replayError(state.error || flight.warning);
}

$('[data-role=replay-file]').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  if (!file) return;
  const path = `/api/replay/open?name=${encodeURIComponent(file.name)}`;
  const response = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'text/csv' }, body: file });
  const body = await response.json().catch(() => ({ error: `the server answered ${response.status}` }));
  event.target.value = '';
  // The page's keys (Space, arrows) go to the flight now, not to the file field.
  event.target.blur();
  if (!response.ok) return replayError(body.error);
  replayError('');
  showReplay(body);
});

// The toggle flips at once, so a second press before the answer pauses.
function togglePlay() {
  if (!flight) return;
  replayState.playing = !replayState.playing;
  controlReplay({ playing: replayState.playing });
}
const seekBy = (seconds) => flight && seekTo(Math.min(flight.last, Math.max(flight.first, replayState.time + seconds)));
const SPEEDS = [0.25, 0.5, 1, 2, 4, 8, 16];
function speedStep(direction) {
  if (!flight) return;
  const index = SPEEDS.indexOf(replayState.speed);
  const next = SPEEDS[Math.min(SPEEDS.length - 1, Math.max(0, (index < 0 ? 2 : index) + direction))];
  if (next !== replayState.speed) controlReplay({ speed: next });
}

$('[data-role=replay-play]').addEventListener('click', togglePlay);
$('[data-role=replay-scrub]').addEventListener('input', (event) => seekTo(Number(event.target.value)));
$('[data-role=replay-scrub]').addEventListener('pointerdown', () => (scrubbing = true));
window.addEventListener('pointerup', () => (scrubbing = false));
$('[data-role=replay-speed]').addEventListener('change', (event) => controlReplay({ speed: Number(event.target.value) }));
$('[data-role=replay-loop]').addEventListener('change', (event) => controlReplay({ loop: event.target.checked }));
$('[data-role=replay-marker]').addEventListener('change', (event) => {
  if (event.target.value === '') return;
  controlReplay({ marker: Number(event.target.value) });
});

// ---- The recorder ----------------------------------------------------------

let recorderState = null;
let recorderTicker = null;

function showRecorder(state) {
  if (!state) return;
  recorderState = { ...state, since: performance.now() };
  $('[data-role=recorder-start]').disabled = state.recording;
  $('[data-role=recorder-stop]').disabled = !state.recording;
  const download = $('[data-role=recorder-download]');
  download.hidden = !state.available || state.recording;
  clearInterval(recorderTicker);
  recorderTicker = null;
  showRecorderStatus();
  if (state.recording) recorderTicker = setInterval(showRecorderStatus, 250);
}

function showRecorderStatus() {
  const state = recorderState;
  const element = $('[data-role=recorder-status]');
  element.dataset.recording = state.recording;
  element.classList.toggle('recording-mark', state.recording);
  element.classList.toggle('muted', !state.recording);
  if (state.recording) {
    const seconds = state.seconds + (performance.now() - state.since) / 1000;
    element.textContent = `recording ${seconds.toFixed(1)} s`;
  } else if (state.available) {
    element.textContent = `${state.seconds.toFixed(1)} s, ${state.rows} rows, ${state.presses} presses${state.full ? ' (full)' : ''}`;
  } else {
    element.textContent = 'not recording';
  }
}

async function recorder(action) {
  const response = await fetch(`/api/recorder/${action}`, { method: 'POST' });
  const body = await response.json().catch(() => ({ error: `the server answered ${response.status}` }));
  $('[data-role=recorder-error]').textContent = response.ok ? '' : body.error;
  if (response.ok) showRecorder(body);
}
$('[data-role=recorder-start]').addEventListener('click', () => recorder('start'));
$('[data-role=recorder-stop]').addEventListener('click', () => recorder('stop'));
