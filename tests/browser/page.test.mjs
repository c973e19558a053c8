// The workbench page as a tool, in Debian's chromium: it fits the window,
// draws its pictures at the size it shows them (as `sheet` scales), turns a
// knob with the wheel, answers keys, puts a refused value back, marks the
// flight's markers on the scrub bar, and keeps presets.
// Saves screenshots of each window size in build/browser/page-<W>x<H>.png;
// KORVAN_SCREENSHOT_DIR puts them elsewhere.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import {
  root, manifest, snippet, scratch, gaugehost, gaugeFolder, startServer, launchBrowser, cleanUp, runPng, distModule,
  samePixels,
  waitForPicture, shownPicture, pointOf, openPage,
} from './support.mjs';

const sample = join(root, 'docs/flights/sample_circuit.csv');
let browser;
let url;

before(async () => {
  browser = await launchBrowser();
  url = await startServer([gaugeFolder('page'), '--layout', snippet]);
});

after(async () => {
  await browser?.close();
  await cleanUp();
});

// A workbench of its own for a test that a flight, the event log or the
// variables left by the tests before it would disturb.
let servers = 0;
async function freshServer() {
  url = await startServer([gaugeFolder(`page-${++servers}`), '--layout', snippet]);
}

// An event of /api/state, whichever shape the server gives it ([gauge, event, value] or an object).
const eventOf = (e) => (Array.isArray(e) ? { gauge: e[0], event: e[1], value: e[2] } : e);

const api = async (path, body) => {
  const response = await fetch(new URL(path, url), body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return response.json();
};

async function until(what, check) {
  const deadline = Date.now() + 10000;
  let value;
  while (!(value = await check()) && Date.now() < deadline) await new Promise((done) => setTimeout(done, 50));
  assert.ok(value, what);
  return value;
}

// `gaugehost sheet` of one gauge placed at 0,0 at width x height: the picture a page showing it at that size gets.
function sheetOf(gauge, width, height, variables) {
  const layout = join(scratch, `one-${process.hrtime.bigint()}.cfg`);
  writeFileSync(layout, `[Window00]\ngauge00=${gauge}!${gauge}, 0, 0, ${width}, ${height}\n`);
  const png = `${layout}.png`;
  const sets = Object.entries(variables).flatMap(([token, value]) => ['--set', `${token}=${value}`]);
  execFileSync(gaugehost, ['sheet', join(root, 'dist/gauges'), '--layout', layout, ...sets, '--png', png],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  return readFileSync(png);
}

for (const viewport of [{ width: 1280, height: 800 }, { width: 1000, height: 700 }, { width: 800, height: 600 }]) {
  test(`at ${viewport.width}x${viewport.height} the whole panel and every control are in the window`, async () => {
    const page = await openPage(browser, url, { viewport, zoom: 'fit' });
    const panel = await api('api/panel');
    assert.deepEqual([panel.width, panel.height], [manifest.window.width, manifest.window.height], 'the snippet\'s window size');
    const boxes = await page.evaluate(() => {
      const box = (element) => {
        const r = element.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width };
      };
      const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
      const controls = [...document.querySelectorAll('header button, header input, header select, .replay-bar button, ' +
        '.replay-bar input, .replay-bar select, aside button, aside input, aside select, .session button, .session select')]
        .filter(shown)
        .filter((element) => element.type !== 'file')  // styled by its label
        .map((element) => ({ name: element.dataset.role || element.dataset.zoom || element.dataset.token || element.dataset.sliderToken || element.type, ...box(element) }));
      const bar = [...document.querySelectorAll('header *, .replay-bar *')].filter(shown).map((element) => ({ name: element.dataset.role || element.tagName, ...box(element) }));
      return {
        panel: box(document.querySelector('[data-role=panel]')),
        controls,
        bar,
        header: box(document.querySelector('header')),
        scrollWidth: document.documentElement.scrollWidth,
      };
    });
    const { width, height } = viewport;
    assert.ok(boxes.scrollWidth <= width, `the page is ${boxes.scrollWidth} px wide`);
    const p = boxes.panel;
    assert.ok(p.left >= 0 && p.top >= 0 && p.right <= width && p.bottom <= height, `panel at ${JSON.stringify(p)}`);
    assert.ok(p.width > 0.5 * Math.min(width - 300, manifest.window.width), `panel only ${p.width} px wide`);
    for (const control of boxes.controls) {
      assert.ok(control.left >= 0 && control.right <= width, `${control.name} at ${control.left}..${control.right}`);
    }
    // The header and the replay bar stand whole in the window, above the panel.
    for (const item of boxes.bar) {
      assert.ok(item.left >= 0 && item.right <= width && item.top >= 0 && item.bottom <= height, `${item.name} at ${JSON.stringify(item)}`);
    }
    assert.ok(boxes.header.bottom - boxes.header.top <= 38, 'the header is one line');
    const dir = resolve(root, process.env.KORVAN_SCREENSHOT_DIR || 'build/browser');
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, `page-${width}x${height}.png`) });
    await page.close();
  });
}

// Everything a session watches without scrolling: the panel, every
// variable's row and the event log (with room for rows), with the snippet's
// layout and without one; without one the gauges fill the stage.
for (const viewport of [{ width: 1600, height: 1000 }, { width: 1280, height: 800 }, { width: 1000, height: 700 }]) {
  test(`at ${viewport.width}x${viewport.height} every variable and the event log are in the window, and the default rows fill the stage`, async () => {
    const defaultUrl = await startServer([gaugeFolder(`rows-${viewport.width}`)]);
    for (const [which, at] of [['snippet', url], ['default', defaultUrl]]) {
      const page = await openPage(browser, at, { viewport, zoom: 'fit' });
      const seen = await page.evaluate(() => {
        const box = (element) => {
          const r = element.getBoundingClientRect();
          return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
        };
        const view = document.querySelector('[data-role=panel-view]');
        return {
          rows: [...document.querySelectorAll('[data-role=variables] .variable')].map((row) => ({ name: row.dataset.variable, ...box(row) })),
          log: box(document.querySelector('.log')),
          panel: box(document.querySelector('[data-role=panel]')),
          gauges: [...document.querySelectorAll('.gauge')].map((gauge) => ({ name: gauge.dataset.name, ...box(gauge) })),
          stage: { width: view.clientWidth - 24, height: view.clientHeight - 24 },
        };
      });
      const { width, height } = viewport;
      const inside = (b) => b.left >= 0 && b.top >= 0 && b.right <= width && b.bottom <= height;
      assert.equal(seen.rows.length, 14, `${which}: the variables the nine gauges read`);
      for (const row of seen.rows) assert.ok(inside(row), `${which}: variable ${row.name} at ${JSON.stringify(row)}`);
      assert.ok(inside(seen.log) && seen.log.height >= 60, `${which}: the log at ${JSON.stringify(seen.log)}`);
      for (const gauge of seen.gauges) assert.ok(inside(gauge), `${which}: ${gauge.name} at ${JSON.stringify(gauge)}`);
      if (which === 'default') {
        // Fitted, the rows reach across the stage or down it, nearly whole.
        const filled = Math.max(seen.panel.width / seen.stage.width, seen.panel.height / seen.stage.height);
        assert.ok(filled > 0.95, `the default rows fill ${filled} of the stage ${JSON.stringify(seen.stage)}`);
        const dials = seen.gauges.filter((g) => g.name !== 'korvan_flaps');
        for (const dial of dials) assert.ok(dial.width >= 0.2 * seen.stage.width, `${dial.name} only ${dial.width} px`);
      }
      await page.close();
    }
  });
}

test('a scaled picture from the API is sheet\'s at that size, and the page shows it at 2x', async () => {
  await api('api/set', { variables: { 562: 13300 } });
  const page = await openPage(browser, url, { zoom: '2' });
  for (const [width, height] of [[400, 400], [293, 293], [250, 120]]) {
    const served = Buffer.from(await (await fetch(new URL(`api/gauge/korvan_oilpress.png?width=${width}&height=${height}`, url))).arrayBuffer());
    assert.ok(await samePixels(page, served.toString('base64'), sheetOf('korvan_oilpress', width, height, { 562: 13300 }).toString('base64')),
      `${width}x${height}`);
  }
  const refused = await fetch(new URL('api/gauge/korvan_oilpress.png?width=801&height=200', url));
  assert.equal(refused.status, 400);
  assert.match((await refused.json()).error, /at most 4 times/);

  const img = page.locator('img[data-gauge="korvan_oilpress"]');
  await until('the 2x picture', async () => (await img.getAttribute('data-size')) === '400x400');
  assert.ok(await samePixels(page, await shownPicture(page, 'korvan_oilpress'), sheetOf('korvan_oilpress', 400, 400, { 562: 13300 }).toString('base64')),
    'the page shows sheet\'s 2x picture');
  const box = await img.boundingBox();
  assert.deepEqual([box.width, box.height], [400, 400]);
  // Its own size again at 1x: the run command's pixels.
  await page.locator('[data-zoom="1"]').click();
  await waitForPicture(page, 'korvan_oilpress', runPng(distModule('oilpress'), { 562: 13300 }), 'at 1x');
  assert.equal(await img.getAttribute('data-size'), null);
  await page.close();
});

test('the readings are in the gauges\' units, and a refused value puts the field back', async () => {
  await api('api/set', { variables: { 562: 13300, 74: 7518.72180451128, 76: 29.92 } });
  const page = await openPage(browser, url);
  const reading = (token) => page.locator(`[data-variable="${token}"] [data-role=reading]`);
  await until('oil in psi', async () => (await reading(562).textContent()).startsWith('66.5 psi'));
  assert.equal(await reading(74).textContent(), '7,519 ft');
  assert.equal(await reading(76).textContent(), '29.92 inHg');
  assert.equal(await reading(328).textContent(), 'up');
  for (const token of [303, 304, 305]) {
    assert.match(await page.locator(`[data-variable="${token}"] label`).textContent(), /fuel lookup/);
  }
  // The slider steps the gauge's units: a hundredth of an inch, ten with shift.
  const drum = page.locator('input[data-slider-token="76"]');
  await drum.focus();
  await drum.press('ArrowRight');
  await until('29.93', async () => (await api('api/state')).variables['76'] === 29.93);
  await drum.press('Shift+ArrowLeft');
  await until('29.83', async () => (await api('api/state')).variables['76'] === 29.83);

  const field = page.locator('input[data-token="562"]');
  await field.fill('2e9');
  await field.press('Enter');
  const error = page.locator('[data-variable="562"] [data-role=variable-error]');
  await until('the error beside the field', async () => (await error.textContent()) !== '');
  assert.match(await error.textContent(), /out of range/);
  assert.equal(await field.inputValue(), '13300');
  assert.equal(Number(await page.locator('input[data-slider-token="562"]').inputValue()), 66.5);
  assert.equal((await api('api/state')).variables['562'], 13300);
  assert.equal(await page.locator('[data-role=status]').getAttribute('class'), 'status', 'the header keeps out of it');
  // The next success clears it.
  await field.fill('11000');
  await field.press('Enter');
  await until('cleared', async () => (await error.textContent()) === '');
  await page.close();
});

test('the wheel on the radio compass knob turns the card a step a notch and logs the knob\'s events', async () => {
  await api('api/set', { variables: { 45: 100, 22: 0 } });
  const page = await openPage(browser, url);
  const panel = await api('api/panel');
  const knob = panel.gauges.find((g) => g.name === 'korvan_radcomp').areas;
  assert.equal(knob.length, 2);
  const start = (await api('api/state')).events_next;
  const up = knob.find((a) => a.cursor === 'up');
  const point = await pointOf(page, 'korvan_radcomp', up.x + 2, up.y + 2);
  await page.mouse.move(point.x, point.y);
  for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
  const upEvents = await until('three events', async () => {
    const events = (await api('api/state')).events.filter((e) => e.index >= start);
    return events.length === 3 && events;
  });
  assert.equal(new Set(upEvents.map(eventOf).map(({ gauge, event }) => `${gauge} ${event}`)).size, 1, 'one event, three times');
  const card = (await api('api/state')).variables['45'];
  assert.equal(Math.abs(card - 100), 3, `card at ${card}`);
  // The other way, twice.
  for (let i = 0; i < 2; i++) await page.mouse.wheel(0, 100);
  await until('two more', async () => (await api('api/state')).events_next === start + 5);
  const back = (await api('api/state')).variables['45'];
  assert.equal(Math.abs(back - 100), 1);
  await waitForPicture(page, 'korvan_radcomp', runPng(distModule('radcomp'), { 45: back, 22: 0 }), 'the card turned');
  const rows = await page.locator('[data-role=events] tbody tr').evaluateAll((list) =>
    list.map((row) => [row.cells[1].textContent, row.cells[2].textContent]));
  assert.deepEqual(rows.slice(0, 2).map(([gauge]) => gauge), ['korvan_radcomp', 'korvan_radcomp']);
  assert.match(rows[0][1], /^radio compass card (up|down)× 2$/);
  assert.match(rows[1][1], /^radio compass card (up|down)× 3$/);
  await page.close();
});

test('a flight: Space plays and pauses, markers tick the scrub bar at their times, the current one shows', async () => {
  await freshServer();
  const page = await openPage(browser, url);
  assert.ok(await page.locator('[data-role=replay-play]').isDisabled(), 'no flight: play is disabled');
  await page.locator('[data-role=replay-file]').setInputFiles(sample);
  await page.waitForFunction(() => document.querySelector('[data-role=replay-name]').textContent.startsWith('sample_circuit.csv'));
  const flight = (await api('api/replay')).flight;
  assert.ok(flight.markers.length >= 3);
  // The ticks stand where the scrub's thumb stands at their times.
  const scrub = page.locator('[data-role=replay-scrub]');
  const box = await scrub.boundingBox();
  const ticks = await page.locator('.tick.marker').evaluateAll((list) =>
    list.map((tick) => ({ time: Number(tick.dataset.time), x: tick.getBoundingClientRect().left + 1 })));
  assert.equal(ticks.length, flight.markers.length);
  for (const [index, marker] of flight.markers.entries()) {
    const thumb = 8;  // half the thumb: its centre runs from box.x + 8 to the right end - 8
    const x = box.x + thumb + ((marker.time - flight.first) / (flight.last - flight.first)) * (box.width - 2 * thumb);
    assert.equal(ticks[index].time, marker.time);
    assert.ok(Math.abs(ticks[index].x - x) <= 2, `${marker.label}: tick at ${ticks[index].x}, thumb at ${x}`);
  }
  // Space plays, Space pauses.
  await page.keyboard.press(' ');
  await until('playing', async () => (await api('api/replay')).playing === true);
  await page.waitForFunction(() => document.querySelector('[data-role=replay-play]').dataset.playing === 'true');
  await page.keyboard.press(' ');
  await until('paused', async () => (await api('api/replay')).playing === false);
  // The marker menu shows the one it jumped to, and keeps showing it.
  await page.locator('[data-role=replay-marker]').selectOption('2');
  await page.waitForFunction((t) => Number(document.querySelector('[data-role=replay-scrub]').dataset.time) === t, flight.markers[2].time);
  await page.waitForTimeout(200);
  assert.equal(await page.locator('[data-role=replay-marker]').inputValue(), '2');
  // Right arrow seeks a second on.
  await page.locator('[data-role=replay-marker]').blur();
  await page.keyboard.press('ArrowRight');
  await until('a second on', async () => Math.abs((await api('api/replay')).time - (flight.markers[2].time + 1)) < 1e-9);
  await page.close();
});

test('a replayed press shows in the log by name, at its flight time; the user\'s at session time', async () => {
  await freshServer();
  const page = await openPage(browser, url);
  await page.locator('[data-role=replay-file]').setInputFiles(sample);
  await page.waitForFunction(() => document.querySelector('[data-role=replay-name]').textContent.startsWith('sample_circuit.csv'));
  const flight = (await api('api/replay')).flight;
  assert.ok(flight.press_times.includes(50), `presses at ${flight.press_times}`);
  // A tick for each press on the scrub bar.
  assert.deepEqual(await page.locator('.tick.press').evaluateAll((list) => list.map((t) => Number(t.dataset.time))), flight.press_times);
  // From just before the flap click at 50 s, played on.
  await api('api/replay', { time: 49, speed: 4, playing: true });
  const row = page.locator('[data-role=events] tbody tr[data-clock=flight]').first();
  await row.waitFor({ timeout: 20000 });
  await api('api/replay', { playing: false });
  const cells = await row.evaluate((r) => [...r.cells].map((c) => c.textContent));
  assert.deepEqual(cells.slice(0, 3), ['flight 50.000 s', 'korvan_flaps', 'flap lever set']);
  assert.match(cells[3], /^(0|8191|16383)$/);
  // A click of the user's own: session time.
  const lever = await pointOf(page, 'korvan_flaps', 25, 100);
  await page.mouse.click(lever.x, lever.y);
  const mine = page.locator('[data-role=events] tbody tr').first();
  await page.waitForFunction(() => document.querySelector('[data-role=events] tbody tr').dataset.clock === 'session');
  const [time, gauge, name] = await mine.evaluate((r) => [...r.cells].map((c) => c.textContent));
  assert.match(time, /^\d+\.\d{3} s$/);
  assert.deepEqual([gauge, name], ['korvan_flaps', 'flap lever set']);
  // Filtered by gauge, and cleared.
  await page.locator('[data-role=events-filter]').selectOption('korvan_altimeter');
  assert.equal(await page.locator('[data-role=events] tbody tr:not([hidden])').count(), 0);
  await page.locator('[data-role=events-filter]').selectOption('');
  await page.locator('[data-role=events-clear]').click();
  assert.equal(await page.locator('[data-role=events] tbody tr').count(), 0);
  assert.ok(await page.locator('[data-role=events-empty]').isVisible());
  await page.close();
});

test('a preset kept, the page reloaded, and applied gives the same pictures; a one-row file does too', async () => {
  await freshServer();
  await api('api/set', { variables: { 562: 15000, 74: 4200, 76: 30.1, 328: 16383, 45: 200, 22: 30 } });
  const page = await openPage(browser, url);
  const gauges = (await api('api/panel')).gauges.map((g) => g.name);
  await until('the page shows the values', async () => (await page.locator('input[data-token="74"]').inputValue()) === '4200');
  // The pictures of these values: the server's once no gauge is still at an
  // earlier frame, which the page shows in its turn (a value may reach the
  // page before its picture does, when modules answer slowly).
  await until('a frame drawn at the values', async () =>
    Object.values((await api('api/state')).gauges).every((gauge) => gauge.busy === false));
  const pictures = {};
  for (const gauge of gauges) {
    const png = await fetch(new URL(`api/gauge/${gauge}.png`, url));
    pictures[gauge] = Buffer.from(await png.arrayBuffer()).toString('base64');
    await waitForPicture(page, gauge, pictures[gauge], 'the values drawn');
  }
  await page.locator('[data-role=preset-name]').fill('cruise');
  await page.locator('[data-role=preset-keep]').click();
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-role=preset-save-file]').click()]);
  const file = readFileSync(await download.path(), 'utf8');
  assert.match(file, /^time,.*altitude.*\n0,.*4200/m);

  const changed = { 562: 0, 74: 0, 76: 29.92, 328: 0, 45: 0, 22: 0 };
  await api('api/set', { variables: changed });
  await page.reload();
  // A preset applies to the variables the page knows of: once it knows the panel again.
  await until('the page shows the panel again', async () => (await page.locator('input[data-token="74"]').count()) === 1 &&
    (await page.locator('input[data-token="74"]').inputValue()) === '0');
  await page.locator('[data-zoom="1"]').click();
  await page.locator('[data-role=preset-list]').selectOption('cruise');
  await page.locator('[data-role=preset-apply]').click();
  for (const gauge of gauges) await waitForPicture(page, gauge, pictures[gauge], 'the preset applied');

  await api('api/set', { variables: changed });
  await until('changed again', async () => (await api('api/state')).variables['74'] === 0);
  await page.locator('[data-role=preset-load-file]').setInputFiles({ name: 'variables.csv', mimeType: 'text/csv', buffer: Buffer.from(file) });
  for (const gauge of gauges) await waitForPicture(page, gauge, pictures[gauge], 'the file loaded');
  await page.close();
});
