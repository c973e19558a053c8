// The workbench page's replay bar and recorder: opens a flight (an upload),
// plays, pauses, scrubs, changes speed and loop, jumps to markers, and
// records the session for download. The server moves the panel; the page
// shows where the replay stands from the news on /api/live (workbench.js
// calls showReplay and showRecorder).
'use strict';

let flight = null;         // the open flight's outline, or null
let replayState = { time: 0, playing: false, speed: 1, loop: false, error: null };

function replayError(text) {
  const element = $('[data-role=replay-error]');
  element.textContent = text || '';
  element.title = text || '';
}

async function controlReplay(command) {
  const response = await fetch(authorized('/api/replay'), { method: 'POST', body: JSON.stringify(command) });
  const body = await response.json();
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

function showFlight(outline) {
  flight = outline;
  const enabled = Boolean(flight);
  for (const role of ['replay-play', 'replay-scrub', 'replay-speed', 'replay-loop', 'replay-marker']) {
    $(`[data-role=${role}]`).disabled = !enabled;
  }
  $('[data-role=replay-name]').textContent = flight ? `${flight.name}${flight.title ? ` (${flight.title})` : ''}` : 'none';
  const scrub = $('[data-role=replay-scrub]');
  scrub.min = flight ? flight.first : 0;
  scrub.max = flight ? flight.last : 0;
  const markers = $('[data-role=replay-marker]');
  markers.replaceChildren(new Option('markers…', ''));
  for (const [index, marker] of (flight ? flight.markers : []).entries()) {
    markers.append(new Option(`${marker.time} s  ${marker.label}`, String(index)));
  }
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
  $('[data-role=replay-time]').textContent = `${replayState.time.toFixed(2)} / ${flight.last} s`;
  $('[data-role=replay-speed]').value = String(replayState.speed);
  $('[data-role=replay-loop]').checked = replayState.loop;
  if (state.error !== undefined) replayError(state.error);
}

$('[data-role=replay-file]').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  if (!file) return;
  const path = `/api/replay/open?name=${encodeURIComponent(file.name)}`;
  const response = await fetch(authorized(path), { method: 'POST', body: file });
  const body = await response.json();
  event.target.value = '';
  if (!response.ok) {
    replayError(body.error);
    status(body.error, true);
    return;
  }
  replayError('');
  showReplay(body);
});
$('[data-role=replay-play]').addEventListener('click', () => controlReplay({ playing: !replayState.playing }));
$('[data-role=replay-scrub]').addEventListener('input', (event) => seekTo(Number(event.target.value)));
$('[data-role=replay-scrub]').addEventListener('pointerdown', () => (scrubbing = true));
window.addEventListener('pointerup', () => (scrubbing = false));
$('[data-role=replay-speed]').addEventListener('change', (event) => controlReplay({ speed: Number(event.target.value) }));
$('[data-role=replay-loop]').addEventListener('change', (event) => controlReplay({ loop: event.target.checked }));
$('[data-role=replay-marker]').addEventListener('change', (event) => {
  if (event.target.value === '') return;
  controlReplay({ marker: Number(event.target.value) });
  event.target.value = '';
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
  download.hidden = !state.available;
  download.href = authorized('/api/recorder/flight.csv');
  clearInterval(recorderTicker);
  recorderTicker = null;
  showRecorderStatus();
  if (state.recording) recorderTicker = setInterval(showRecorderStatus, 250);
}

function showRecorderStatus() {
  const state = recorderState;
  const element = $('[data-role=recorder-status]');
  element.dataset.recording = state.recording;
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
  const response = await fetch(authorized(`/api/recorder/${action}`), { method: 'POST' });
  const body = await response.json();
  if (!response.ok) return status(body.error, true);
  showRecorder(body);
}
$('[data-role=recorder-start]').addEventListener('click', () => recorder('start'));
$('[data-role=recorder-stop]').addEventListener('click', () => recorder('stop'));
