// Flights in the workbench page, in Debian's chromium: the sample flight
// opened through the page, played, paused by a slider, and each marker showing
// the pictures `gaugehost replay --at` gives there; a malformed file's error;
// a session recorded, downloaded, opened again, and its pictures the same.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  root, snippet, scratch, gaugehost, gaugeFolder, startServer, launchBrowser, cleanUp, runPng, distModule,
  waitForPicture, shownPicture, pointOf, openPage,
} from './support.mjs';

const sample = join(root, 'docs/flights/sample_circuit.csv');
let browser;
let url;
let gauges;

before(async () => {
  browser = await launchBrowser();
  url = await startServer([gaugeFolder('replay'), '--layout', snippet]);
  gauges = (await (await fetch(new URL('api/panel', url))).json()).gauges.map((gauge) => gauge.name);
});

after(async () => {
  await browser?.close();
  await cleanUp();
});

// The host variables `gaugehost replay FLIGHT --at T` reports, by token.
function replayAt(flight, t) {
  const png = join(scratch, `at-${process.hrtime.bigint()}.png`);
  const out = execFileSync(gaugehost, ['replay', flight, '--gauges', join(root, 'dist/gauges'), '--layout', snippet,
    '--at', String(t), '--png', png]);
  rmSync(png);
  return Object.fromEntries(JSON.parse(out).variables);
}

const replayState = async () => (await fetch(new URL('api/replay', url))).json();

async function waitForTime(page, time) {
  await page.waitForFunction((t) => Number(document.querySelector('[data-role=replay-scrub]').dataset.time) === t, time);
}

async function openFlight(page, file) {
  await page.locator('[data-role=replay-file]').setInputFiles(file);
}

test('the sample flight plays, the sliders follow it, and each marker shows the replay\'s pictures', async () => {
  const page = await openPage(browser, url);
  await openFlight(page, sample);
  await page.waitForFunction(() => document.querySelector('[data-role=replay-name]').textContent.startsWith('sample_circuit.csv'));
  const markers = (await replayState()).flight.markers;
  assert.equal(await page.locator('[data-role=replay-marker] option').count(), markers.length + 1);

  // Played at 16x, it moves; the number fields show the replay's values; a slider touched pauses it.
  await page.locator('[data-role=replay-speed]').selectOption('16');
  await page.locator('[data-role=replay-play]').click();
  await page.waitForFunction(() => Number(document.querySelector('[data-role=replay-scrub]').dataset.time) > 40);
  assert.equal(await page.locator('[data-role=replay-play]').getAttribute('data-playing'), 'true');
  await page.locator('input[data-slider-token="562"]').evaluate((element) => {
    element.value = 45;  // psi: 9000 raw
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForFunction(() => document.querySelector('[data-role=replay-play]').dataset.playing === 'false');
  const paused = await replayState();
  assert.equal(paused.playing, false);
  assert.equal(paused.speed, 16);
  await page.waitForTimeout(300);
  assert.equal((await replayState()).time, paused.time, 'it stays where it was paused');
  const variables = (await (await fetch(new URL('api/state', url))).json()).variables;
  // The field shows the altitude to its precision.
  const altitude = (await (await fetch(new URL('api/panel', url))).json()).variables.find((v) => v.token === 74);
  assert.equal(await page.locator('input[data-token="74"]').inputValue(),
    String(Number(variables['74'].toFixed(altitude.decimals))));
  assert.equal(variables['562'], 9000);

  // Each marker: the gauges show what `replay --at` sets there, pixel for pixel.
  for (const [index, marker] of markers.entries()) {
    await page.locator('[data-role=replay-marker]').selectOption(String(index));
    await waitForTime(page, marker.time);
    const at = replayAt(sample, marker.time);
    for (const gauge of gauges) {
      await waitForPicture(page, gauge, runPng(distModule(gauge.replace('korvan_', '')), at), `at ${marker.label}`);
    }
  }
  await page.close();
});

test('a malformed flight shows its one-line error and changes nothing', async () => {
  const page = await openPage(browser, url);
  const before = await replayState();
  await openFlight(page, { name: 'bad.csv', mimeType: 'text/csv', buffer: Buffer.from('time,altitude\n2,1\n1,2\n') });
  await page.waitForFunction(() => document.querySelector('[data-role=replay-error]').textContent !== '');
  assert.equal(await page.locator('[data-role=replay-error]').textContent(),
    "bad.csv:3:1: time 1 is before the previous row's 2");
  assert.deepEqual(await replayState(), before);
  assert.match(await page.locator('[data-role=replay-name]').textContent(), /^sample_circuit\.csv/);
  await page.close();
});

// Every gauge's shown picture, as base64 PNG, once the page shows what the
// server has now (its /api/gauge pictures, pixel for pixel).
async function shownPictures(page) {
  for (const gauge of gauges) {
    const served = Buffer.from(await (await fetch(new URL(`api/gauge/${gauge}.png`, url))).arrayBuffer());
    await waitForPicture(page, gauge, served.toString('base64'), 'the page up to date');
  }
  return Object.fromEntries(await Promise.all(gauges.map(async (gauge) => [gauge, await shownPicture(page, gauge)])));
}

async function waitForState(test) {
  const deadline = Date.now() + 10000;
  while (!test(await (await fetch(new URL('api/state', url))).json())) {
    assert.ok(Date.now() < deadline, 'the server\'s state');
    await new Promise((done) => setTimeout(done, 50));
  }
}

test('a recorded session, opened again, shows the session\'s pictures', async () => {
  const page = await openPage(browser, url);
  await page.locator('[data-role=recorder-start]').click();
  await page.waitForFunction(() => document.querySelector('[data-role=recorder-status]').dataset.recording === 'true');
  const recorderSeconds = async () => (await (await fetch(new URL('api/recorder', url))).json()).seconds;

  // A slider, then a moment to look at.
  await page.locator('input[data-slider-token="562"]').evaluate((element) => {
    element.value = 75;  // psi: 15000 raw
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await waitForState((state) => state.variables['562'] === 15000);
  const middle = { pictures: await shownPictures(page), time: await recorderSeconds() };
  // The flap lever clicked, the altimeter knob held.
  const lever = await pointOf(page, 'korvan_flaps', 25, 100);
  await page.mouse.click(lever.x, lever.y);
  const knob = await pointOf(page, 'korvan_altimeter', 35, 175);
  await page.mouse.move(knob.x, knob.y);
  await page.mouse.down();
  await page.waitForTimeout(450);
  await page.mouse.up();
  await waitForState((state) => state.held === 0);
  const end = { pictures: await shownPictures(page), time: await recorderSeconds() };
  await page.locator('[data-role=recorder-stop]').click();
  await page.locator('[data-role=recorder-download]').waitFor({ state: 'visible' });
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-role=recorder-download]').click()]);
  const recording = readFileSync(await download.path(), 'utf8');
  assert.match(recording, /^# click: [0-9.]+ korvan_flaps 25,100$/m);
  assert.match(recording, /^# hold: [0-9.]+ korvan_altimeter 35,175 times [0-9]+$/m);
  assert.match(recording, /^[0-9.]+,.*15000/m);

  // Opened again and sought to those moments: the same pixels.
  await openFlight(page, { name: 'recording.csv', mimeType: 'text/csv', buffer: Buffer.from(recording) });
  await page.waitForFunction(() => document.querySelector('[data-role=replay-name]').textContent.startsWith('recording.csv'));
  for (const moment of [middle, end]) {
    await page.locator('[data-role=replay-scrub]').evaluate((element, t) => {
      element.value = t;
      element.dispatchEvent(new Event('input', { bubbles: true }));
    }, moment.time);
    await waitForTime(page, moment.time);
    for (const gauge of gauges) await waitForPicture(page, gauge, moment.pictures[gauge], `at ${moment.time} s`);
  }
  await page.close();
});
