// The workbench page's live feeds and column map: each feed's address, its
// datagrams taken, rejected and dropped, its last error, how long since it
// last spoke (stale after the server's stale_after seconds) and the values
// it sent, marked as not applied while a flight plays; and the column map
// chosen beside the flight file, which the flight chosen last is opened
// through again. workbench.js calls showFeeds with the news.
'use strict';

let feeds = [];           // the feeds' state as last told, with the page's time of it
let feedsTold = 0;
let feedTicker = null;
let lastFlightFile = null;  // the flight file chosen last, opened again through a new map

function variableName(tokenText) {
  const known = panel && panel.variables.find((v) => String(v.token) === tokenText);
  return known && known.name ? known.name : tokenText;
}

function showFeeds(list) {
  if (!list) return;
  feeds = list;
  feedsTold = performance.now();
  $('[data-role=feeds-section]').hidden = list.length === 0;
  renderFeeds();
  if (!feedTicker && list.length) feedTicker = setInterval(renderFeeds, 500);
}

function renderFeeds() {
  const box = $('[data-role=feeds]');
  box.replaceChildren();
  const elapsed = (performance.now() - feedsTold) / 1000;
  for (const feed of feeds) {
    const since = feed.seconds_since_last === null ? null : feed.seconds_since_last + elapsed;
    const stale = since === null || since > feed.stale_after;
    const item = document.createElement('div');
    item.className = 'feed';
    item.dataset.stale = stale;
    item.dataset.applied = feed.applied;
    const head = document.createElement('div');
    const address = document.createElement('strong');
    address.textContent = feed.address;
    const state = document.createElement('span');
    state.className = stale ? 'stale' : 'live';
    state.dataset.role = 'feed-state';
    state.textContent = since === null ? 'nothing yet' : stale ? `stale, ${since.toFixed(0)} s` : `${since.toFixed(1)} s ago`;
    head.append(address, ' ', state);
    const counts = document.createElement('div');
    counts.className = 'muted';
    counts.dataset.role = 'feed-counts';
    counts.textContent = `${feed.taken} taken, ${feed.rejected} rejected` + (feed.dropped ? `, ${feed.dropped} dropped` : '');
    item.append(head, counts);
    if (feed.last_error) {
      const error = document.createElement('div');
      error.className = 'error';
      error.dataset.role = 'feed-error';
      error.textContent = `last refused: ${feed.last_error}`;
      item.append(error);
    }
    const values = Object.entries(feed.variables);
    if (values.length) {
      const shown = document.createElement('div');
      shown.dataset.role = 'feed-values';
      shown.textContent = values.map(([token, value]) => `${variableName(token)} ${formatNumber(value, 2)}`).join(', ');
      item.append(shown);
    }
    if (!feed.applied) {
      const note = document.createElement('div');
      note.className = 'muted';
      note.dataset.role = 'feed-held';
      note.textContent = 'not applied while the flight plays';
      item.append(note);
    }
    box.append(item);
  }
}

// ---- The column map --------------------------------------------------------

function showMapName(name) {
  $('[data-role=replay-map-name]').textContent = name || 'none';
  $('[data-role=replay-map-clear]').hidden = !name;
}

async function setMap(name, text) {
  const response = await fetch('/api/replay/map', { method: 'POST', headers: JSON_BODY, body: JSON.stringify({ name, text }) });
  const body = await response.json().catch(() => ({ error: `the server answered ${response.status}` }));
  if (!response.ok) return replayError(body.error);
  replayError('');
  showMapName(body.map);
  if (!lastFlightFile) return;
  // The flight chosen last, read again through the map.
  const path = `/api/replay/open?name=${encodeURIComponent(lastFlightFile.name)}`;
  const opened = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'text/csv' }, body: lastFlightFile });
  const flightBody = await opened.json().catch(() => ({ error: `the server answered ${opened.status}` }));
  if (!opened.ok) return replayError(flightBody.error);
  showReplay(flightBody);
}

$('[data-role=replay-file]').addEventListener('change', (event) => {
  if (event.target.files[0]) lastFlightFile = event.target.files[0];
});
$('[data-role=replay-map-file]').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  event.target.value = '';
  event.target.blur();
  if (file) await setMap(file.name, await file.text());
});
$('[data-role=replay-map-clear]').addEventListener('click', () => setMap('', null));
fetch('/api/replay').then((r) => r.json()).then((state) => showMapName(state.map)).catch(() => {});
