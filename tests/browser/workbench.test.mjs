// The workbench page in a real headless Chromium (Debian's, through
// playwright-core): what it draws, and what sliders, clicks, held buttons and
// a rebuilt module do. Run from the repository root after scripts/build.sh:
//   node --test tests/browser/
// Saves a screenshot of the page in build/browser/workbench.png, or where
// KORVAN_SCREENSHOT says (docs/workbench.png refreshes the README's picture).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import {
  root, manifest, snippet, gaugeFolder, startServer, launchBrowser, cleanUp, runPng, distModule, DECODE, waitForPicture,
  pointOf, openPage as openPageOf,
} from './support.mjs';

let browser;
const openPage = (url) => openPageOf(browser, url);

async function eventRows(page) {
  return page.locator('[data-role="events"] tbody tr').evaluateAll((rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)),
  );
}

async function state(url) {
  return (await fetch(new URL('api/state', url))).json();
}

let panelUrl;

before(async () => {
  browser = await launchBrowser();
  panelUrl = await startServer([gaugeFolder('panel'), '--layout', snippet]);
});

after(async () => {
  await browser?.close();
  await cleanUp();
});

const start = { 76: 29.92, 351: 624 };  // where a pilot expects them; every other variable at 0

test('the page draws every gauge, pixel for pixel the stand-in\'s PNG', async () => {
  const page = await openPage(panelUrl);
  const panel = await (await fetch(new URL('api/panel', panelUrl))).json();
  assert.equal(panel.gauges.length, manifest.gauges.length);
  for (const gauge of panel.gauges) {
    const word = gauge.name.replace('korvan_', '');
    const expected = runPng(distModule(word), start);
    await waitForPicture(page, gauge.name, expected, 'the picture shown');
    // And on screen: the picture at 1x over the panel's background, as the
    // screenshot of its place shows it.
    const img = page.locator(`img[data-gauge="${gauge.name}"]`);
    const box = await img.boundingBox();
    assert.deepEqual([box.x % 1, box.y % 1, box.width, box.height], [0, 0, gauge.width, gauge.height], 'placed on whole pixels');
    const shot = (await page.screenshot({ clip: box })).toString('base64');
    const worst = await page.evaluate(async ([screen, want, decodeText]) => {
      const decode = eval(decodeText);
      const background = getComputedStyle(document.querySelector('[data-role=panel]')).backgroundColor;
      const [a, b] = [await decode(screen, background), await decode(want, background)];
      if (a.width !== b.width || a.height !== b.height) return `${a.width}x${a.height} vs ${b.width}x${b.height}`;
      let most = 0;
      for (let i = 0; i < a.data.length; i++) most = Math.max(most, Math.abs(a.data[i] - b.data[i]));
      return most;
    }, [shot, expected, DECODE]);
    assert.ok(worst <= 2, `${gauge.name}: screen pixels differ by up to ${worst}`);
  }
  await page.close();
});

test('moving the oil pressure slider moves the needle to the run command\'s picture', async () => {
  const page = await openPage(panelUrl);
  const slider = page.locator('input[data-slider-token="562"]');
  await slider.evaluate((element) => {
    element.value = 55;  // psi, as the oil pressure gauge reads it
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await waitForPicture(page, 'korvan_oilpress', runPng(distModule('oilpress'), { 562: 11000 }), 'at 11000');
  assert.equal(await page.locator('[data-variable="562"] [data-role=reading]').textContent(), '55.0 psi · fuel pressure 550 psi');
  await waitForPicture(page, 'korvan_fuelpress', runPng(distModule('fuelpress'), { 562: 11000 }), 'at 11000');
  assert.equal(await page.locator('input[data-token="562"]').inputValue(), '11000');
  // The number field takes a value past the scale: the needle shows the clamp-free reading.
  await page.locator('input[data-token="562"]').fill('30000');
  await page.locator('input[data-token="562"]').press('Enter');
  await waitForPicture(page, 'korvan_oilpress', runPng(distModule('oilpress'), { 562: 30000 }), 'past the scale');
  await page.close();
});

test('clicking the middle of the flap lever logs 65698 with 8191 and moves the handle', async () => {
  const page = await openPage(panelUrl);
  const point = await pointOf(page, 'korvan_flaps', 25, 100);
  await page.mouse.move(point.x, point.y);
  assert.equal(await page.locator('img[data-gauge="korvan_flaps"]').evaluate((e) => e.style.cursor), 'pointer');
  await page.mouse.down();
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('[data-role=events] tbody tr'));
  const rows = await eventRows(page);
  assert.deepEqual(rows[0].slice(1), ['korvan_flaps', 'flap lever set', '8191']);
  await waitForPicture(page, 'korvan_flaps', runPng(distModule('flaps'), { 328: 8191 }), 'handle in the middle');
  await page.close();
});

test('holding the altimeter knob\'s right half repeats 65883 and turns the drum', async () => {
  const page = await openPage(panelUrl);
  const before = await state(panelUrl);
  const point = await pointOf(page, 'korvan_altimeter', 35, 175);
  await page.mouse.move(point.x, point.y);
  assert.match(await page.locator('img[data-gauge="korvan_altimeter"]').evaluate((e) => e.style.cursor), /n-resize/);
  await page.mouse.down();
  await page.waitForTimeout(700);
  await page.mouse.up();
  await page.waitForTimeout(300);
  const after = await state(panelUrl);
  const repeats = after.events.filter((e) => e.index >= before.events_next && e.gauge === 'korvan_altimeter' && e.event === 65883);
  assert.ok(repeats.length >= 4, `${repeats.length} repeats`);
  assert.equal(after.held, 0);
  const drum = after.variables['76'];
  assert.ok(Math.abs(drum - (before.variables['76'] + 0.01 * repeats.length)) < 1e-6, `drum at ${drum}`);
  // The repeats fold into one row, "× N".
  const rows = (await eventRows(page)).filter((row) => row[2].startsWith('altimeter setting up'));
  assert.equal(rows.length, 1);
  assert.equal(rows[0][2], `altimeter setting up× ${repeats.length}`);
  await waitForPicture(page, 'korvan_altimeter', runPng(distModule('altimeter'), { 76: drum }), 'the drum turned');
  await page.close();
});

test('the radio compass knob turns the card', async () => {
  const page = await openPage(panelUrl);
  const before = (await state(panelUrl)).variables['45'];
  const point = await pointOf(page, 'korvan_radcomp', 30, 175);
  await page.mouse.move(point.x, point.y);
  await page.mouse.down();
  await page.mouse.up();
  await page.waitForTimeout(300);
  const card = (await state(panelUrl)).variables['45'];
  assert.ok(card === before + 1 || card === before + 2, `card ${before} -> ${card}`);
  const bearing = (await state(panelUrl)).variables['22'];
  await waitForPicture(page, 'korvan_radcomp', runPng(distModule('radcomp'), { 45: card, 22: bearing }), 'card turned');
  assert.equal(await page.locator('input[data-token="45"]').inputValue(), String(card));
  await page.close();
});

test('a rebuilt module shows without a restart, and a broken one shows its load error', async () => {
  const folder = gaugeFolder('reload');
  const url = await startServer([folder]);
  const page = await openPage(url);
  await waitForPicture(page, 'korvan_oilpress', runPng(distModule('oilpress'), {}), 'before');
  // The build writes another module over it.
  copyFileSync(join(folder, 'korvan_fuelpress.gau'), join(folder, 'korvan_oilpress.gau'));
  await waitForPicture(page, 'korvan_oilpress', runPng(distModule('fuelpress'), {}), 'the new module');
  // A broken build: the page says why, and keeps serving the rest.
  writeFileSync(join(folder, 'korvan_oilpress.gau'), 'not a module');
  const error = page.locator('img[data-gauge="korvan_oilpress"] ~ [data-role=error]');
  await error.waitFor({ state: 'visible', timeout: 10000 });
  assert.match(await error.textContent(), /load error/);
  // Fixed again.
  copyFileSync(distModule('oilpress'), join(folder, 'korvan_oilpress.gau'));
  await error.waitFor({ state: 'hidden', timeout: 10000 });
  await waitForPicture(page, 'korvan_oilpress', runPng(distModule('oilpress'), {}), 'the fixed module');
  await page.close();
});

// A module broken before the start: its error in a room of its own, naming
// the user's file, over no picture (no broken-image icon behind it).
test('a module that does not load shows its error over no picture, naming the user\'s file', async () => {
  const folder = gaugeFolder('broken');
  const module = join(folder, 'korvan_oilpress.gau');
  writeFileSync(module, readFileSync(module).subarray(0, 3000));
  const url = await startServer([folder]);
  const page = await openPage(url);
  const error = page.locator('img[data-gauge="korvan_oilpress"] ~ [data-role=error]');
  await error.waitFor({ state: 'visible', timeout: 10000 });
  const text = await error.textContent();
  assert.ok(text.includes(`${module}: truncated`), text);
  assert.ok(!text.includes('gaugehost-serve-'), text);
  const shown = await page.locator('img[data-gauge="korvan_oilpress"]').evaluate((img) => ({
    visibility: getComputedStyle(img).visibility,
    box: img.parentElement.getBoundingClientRect().width,
  }));
  assert.equal(shown.visibility, 'hidden', 'the picture that is not there is not drawn as a broken image');
  assert.ok(shown.box >= 100, `the error's room is ${shown.box} px wide`);
  await page.close();
});

test('a module that crashes shows its finding in its place, and its restart button loads it again', async () => {
  const folder = gaugeFolder('faults');
  copyFileSync(join(root, 'build/cross/fixtures/korvan_valuecrash.gau'), join(folder, 'korvan_valuecrash.gau'));
  const url = await startServer([folder]);
  const page = await openPage(url);
  const set = (value) => fetch(new URL('api/set', url), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ variables: { 562: value } }),
  });
  await set(12345);
  const error = page.locator('img[data-gauge="korvan_valuecrash"] ~ [data-role=error]');
  await error.waitFor({ state: 'visible', timeout: 20000 });
  assert.match(await error.textContent(), /^fault: .*crash in the value callback.*a write of 4 bytes at 0x0/);
  // The rest of the panel runs on.
  await waitForPicture(page, 'korvan_oilpress', runPng(distModule('oilpress'), { 562: 12345 }), 'the others');
  await set(100);
  await error.locator('[data-role=restart]').click();
  await error.waitFor({ state: 'hidden', timeout: 20000 });
  const gauge = (await (await fetch(new URL('api/panel', url))).json()).gauges.find((g) => g.name === 'korvan_valuecrash');
  assert.equal(gauge.fault, null);
  await page.close();
});

test('screenshot of the page for the README', async () => {
  const page = await openPageOf(browser, panelUrl, { zoom: 'fit' });
  await fetch(new URL('api/set', panelUrl), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ variables: { 74: 12345, 76: 29.92, 328: 8191, 562: 11000, 732: 432000, 791: 1500,
      351: 1248, 45: 90, 22: 45, 61: 250, 63: 51200 } }),
  });
  await page.locator('[data-role=overlay]').check();
  // Fit: every gauge's picture drawn by the server at the size shown.
  await page.waitForFunction(() => [...document.querySelectorAll('img[data-gauge]')].every((img) => img.dataset.size));
  await page.waitForTimeout(500);
  // Not into the checkout unless asked: a test run leaves the tracked files as they are.
  const screenshot = resolve(root, process.env.KORVAN_SCREENSHOT || 'build/browser/workbench.png');
  mkdirSync(dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot });
  await page.close();
});
