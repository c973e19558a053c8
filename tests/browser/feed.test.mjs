// The live feed and the column map on the workbench page, in Debian's
// chromium: a feed's datagrams counted and its values shown, its error, stale
// after 2 s with the gauges keeping its values, "not applied" while a flight
// plays; and the simulator's log opened through the map chosen beside the
// flight file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { join } from 'node:path';
import { root, snippet, gaugeFolder, startServer, launchBrowser, cleanUp, openPage } from './support.mjs';

let browser;
let url;
let feedPort;

before(async () => {
  browser = await launchBrowser();
  url = await startServer([gaugeFolder('feed'), '--layout', snippet, '--feed', 'udp://127.0.0.1:0']);
  const state = await (await fetch(new URL('api/state', url))).json();
  feedPort = Number(state.feeds[0].address.split(':').pop());
});

after(async () => {
  await browser?.close();
  await cleanUp();
});

function send(text) {
  const socket = createSocket('udp4');
  return new Promise((done) => socket.send(text, feedPort, '127.0.0.1', () => {
    socket.close();
    done();
  }));
}

test('a feed shows its counts, values and error, goes stale and is held back while a flight plays', async () => {
  const page = await openPage(browser, url);
  await send('altitude=1234.5,oil_pressure=11000');
  await send('altitude=1,airspeed');
  const feed = page.locator('[data-role=feeds] .feed');
  await feed.locator('[data-role=feed-counts]', { hasText: '1 taken, 1 rejected' }).waitFor();
  assert.match(await feed.locator('[data-role=feed-values]').textContent(), /altitude 1,234\.50|altitude 1234\.50/);
  assert.equal(await feed.locator('[data-role=feed-error]').textContent(),
    "last refused: 'airspeed' is half a pair: write NAME=VALUE");
  assert.equal(await feed.getAttribute('data-stale'), 'false');
  await page.waitForFunction(() => document.querySelector('[data-role=feeds] .feed').dataset.stale === 'true',
    null, { timeout: 5000 });
  const state = await (await fetch(new URL('api/state', url))).json();
  assert.equal(state.variables['74'], 1234.5, 'a stale feed leaves its values');

  await page.locator('[data-role=replay-file]').setInputFiles(join(root, 'docs/flights/sample_circuit.csv'));
  await page.locator('[data-role=replay-play]:not([disabled])').click();
  await send('altitude=777');
  await feed.locator('[data-role=feed-held]', { hasText: 'not applied while the flight plays' }).waitFor();
  await page.locator('[data-role=replay-play]').click();
  await page.close();
});

test('the map beside the flight file opens the simulator log through it', async () => {
  const page = await openPage(browser, url);
  await page.locator('[data-role=replay-file]').setInputFiles(join(root, 'docs/flights/sample_circuit_log.csv'));
  await page.locator('[data-role=replay-error]', { hasText: "not 'time-sec'" }).waitFor();
  await page.locator('[data-role=replay-map-file]').setInputFiles(join(root, 'docs/flights/sim_log.map'));
  await page.locator('[data-role=replay-map-name]', { hasText: 'sim_log.map' }).waitFor();
  await page.locator('[data-role=replay-name]', { hasText: 'sample_circuit_log.csv' }).waitFor();
  await page.locator('[data-role=replay-error]', { hasText: 'the column map leaves out 2 columns, ignored: rpm, roll-deg' })
    .waitFor();
  const replay = await (await fetch(new URL('api/replay', url))).json();
  assert.equal(replay.flight.map, 'sim_log.map');
  assert.deepEqual(replay.flight.ignored_columns, ['rpm', 'roll-deg']);
  await page.locator('[data-role=replay-map-clear]').click();
  await page.locator('[data-role=replay-map-name]', { hasText: 'none' }).waitFor();
  assert.equal((await (await fetch(new URL('api/replay', url))).json()).map, null);
  await page.close();
});
