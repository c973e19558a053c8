// The page's layout editor in a real headless Chromium: a gauge dragged and
// resized, saved, drawn by `sheet` as the server showed it, and undone.
// Saves a screenshot of the editor in build/browser/layout.png, or where
// KORVAN_LAYOUT_SCREENSHOT says (docs/layout.png refreshes the README's picture).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { root, snippet, scratch, gaugeFolder, startServer, launchBrowser, cleanUp, gaugehost, openPage } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await cleanUp();
});

const layoutOf = async (url) => (await fetch(new URL('api/layout', url))).json();
const oilPressure = (layout) => layout.gauges.find((g) => g.gauge === 'korvan_oilpress');

async function waitFor(what, check) {
  const deadline = Date.now() + 10000;
  let value;
  while (!(value = await check()) && Date.now() < deadline) await new Promise((done) => setTimeout(done, 50));
  assert.ok(value, what);
  return value;
}

// Drags from the centre of `locator` by (dx, dy) page pixels, with shift when asked.
async function drag(page, locator, dx, dy) {
  // The edit mode draws its boxes once the page has the layout: on a busy machine, a moment later.
  await locator.waitFor({ state: 'visible' });
  const box = await locator.boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 5 });
  await page.mouse.up();
}

test('a gauge dragged and resized is saved, drawn by sheet as shown, and undone', async () => {
  const folder = gaugeFolder('layout');
  const panelFile = join(scratch, 'panel.cfg');
  copyFileSync(snippet, panelFile);
  const original = readFileSync(panelFile, 'utf8');
  const url = await startServer([folder, '--layout', panelFile, '--layout-writable']);
  const page = await openPage(browser, url);
  await page.click('[data-role=layout-edit]');
  await page.uncheck('[data-role=layout-snap]');
  const before = oilPressure(await layoutOf(url));

  const box = page.locator(`.layout-box[data-gauge="korvan_oilpress"]`);
  await drag(page, box, 50, 0);
  await waitFor('moved 50 right', async () => oilPressure(await layoutOf(url)).x === before.x + 50);
  // The bottom right handle, 40 up and left: smaller, the top left corner kept.
  await drag(page, box.locator('.layout-handle.se'), -40, -40);
  const after = await waitFor('resized', async () => {
    const g = oilPressure(await layoutOf(url));
    return g.width === before.width - 40 && g.height === before.height - 40 && g;
  });
  assert.equal(after.x, before.x + 50);
  assert.equal(after.y, before.y);
  // The running gauge's picture sits in the new rectangle.
  const live = await page.locator('img[data-gauge="korvan_oilpress"]').evaluate((img) => {
    const style = img.parentElement.style;
    return [style.left, style.top, style.width, style.height];
  });
  assert.deepEqual(live, [`${after.x}px`, `${after.y}px`, `${after.width}px`, `${after.height}px`]);

  await page.click('[data-role=layout-save]');
  await page.waitForFunction(() =>
    document.body.dataset.layoutSaved === 'true' || document.querySelector('[data-role=layout-status]').classList.contains('error'));
  assert.equal(await page.evaluate(() => document.body.dataset.layoutSaved), 'true',
    await page.locator('[data-role=layout-status]').textContent());
  const saved = readFileSync(panelFile, 'utf8');
  assert.equal(readFileSync(`${panelFile}.bak`, 'utf8'), original);
  assert.match(saved, new RegExp(`korvan_oilpress!korvan_oilpress, ${after.x}, ${after.y}, ${after.width}, ${after.height}\\r?\\n`));

  // `sheet` of the saved file is the server's window picture, byte for byte.
  const state = await (await fetch(new URL('api/state', url))).json();
  const sets = Object.entries(state.variables).flatMap(([token, value]) => ['--set', `${token}=${value}`]);
  const sheetPng = join(scratch, 'sheet.png');
  execFileSync(gaugehost, ['sheet', folder, '--layout', panelFile, ...sets, '--png', sheetPng], { stdio: ['ignore', 'ignore', 'inherit'] });
  const windowPng = Buffer.from(await (await fetch(new URL('api/layout/window.png', url))).arrayBuffer());
  assert.ok(readFileSync(sheetPng).equals(windowPng), 'sheet of the saved file differs from the page\'s window picture');

  const screenshot = resolve(root, process.env.KORVAN_LAYOUT_SCREENSHOT || 'build/browser/layout.png');
  mkdirSync(dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot });

  // Undo, twice, gives the file's text back.
  await page.click('[data-role=layout-undo]');
  await waitFor('one undone', async () => oilPressure(await layoutOf(url)).width === before.width);
  await page.click('[data-role=layout-undo]');
  await waitFor('both undone', async () => (await layoutOf(url)).text === original);
  assert.ok(existsSync(panelFile));
  await page.close();
});
