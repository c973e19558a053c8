// The page's layout editor in a real headless Chromium: a gauge dragged and
// resized, saved, drawn by `sheet` as the server showed it, and undone.
// Saves a screenshot of the editor in build/browser/layout.png, or where
// KORVAN_LAYOUT_SCREENSHOT says (docs/layout.png refreshes the README's picture).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, existsSync, writeFileSync } from 'node:fs';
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

const statusOf = (page) => page.locator('[data-role=layout-status]');
const editing = (page) => page.evaluate(() => document.body.classList.contains('layout-editing'));

async function editorOn(url) {
  const page = await openPage(browser, url);
  await page.click('[data-role=layout-edit]');
  await page.uncheck('[data-role=layout-snap]');
  await page.locator('.layout-box').first().waitFor({ state: 'visible' });
  return page;
}

async function waitForError(page) {
  await page.waitForFunction(() => document.querySelector('[data-role=layout-status]').classList.contains('error'));
  return statusOf(page).textContent();
}

test('a page showing an old layout moves nothing: its edit is refused, named, and the layout shown as it is', async () => {
  const panelFile = join(scratch, 'two-pages.cfg');
  copyFileSync(snippet, panelFile);
  const url = await startServer([gaugeFolder('two-pages'), '--layout', panelFile]);
  const [first, second] = [await editorOn(url), await editorOn(url)];

  await first.locator('.layout-box[data-gauge="korvan_airspeed"]').click();
  await first.keyboard.press('Delete');
  await waitFor('airspeed removed', async () => !(await layoutOf(url)).gauges.some((g) => g.gauge === 'korvan_airspeed'));
  const removed = await layoutOf(url);

  // The second page still shows the airspeed gauge, and every line after it one further down.
  const oil = second.locator('.layout-box[data-gauge="korvan_oilpress"]');
  await drag(second, oil, 50, 0);
  const message = await waitForError(second);
  assert.match(message, /moving korvan_oilpress/);
  assert.match(message, /changed elsewhere/);
  assert.ok(!message.includes('\n'), message);
  assert.deepEqual(await layoutOf(url), removed, 'the refused edit changed the layout');
  await second.locator('.layout-box[data-gauge="korvan_airspeed"]').waitFor({ state: 'detached' });

  // Dragged again, now at the layout it shows: the oil pressure gauge moves, and nothing else.
  await drag(second, oil, 50, 0);
  const moved = await waitFor('moved', async () => {
    const layout = await layoutOf(url);
    return oilPressure(layout).x === oilPressure(removed).x + 50 && layout;
  });
  for (const g of moved.gauges.filter((g) => g.gauge !== 'korvan_oilpress')) {
    assert.deepEqual(g, removed.gauges.find((r) => r.id === g.id), g.gauge);
  }
  await Promise.all([first.close(), second.close()]);
});

test('save over a file edited on disk is refused; the page reloads it or writes over it on the user\'s word', async () => {
  const panelFile = join(scratch, 'edited-on-disk.cfg');
  copyFileSync(snippet, panelFile);
  const url = await startServer([gaugeFolder('edited-on-disk'), '--layout', panelFile, '--layout-writable']);
  const page = await editorOn(url);
  const before = oilPressure(await layoutOf(url));
  await drag(page, page.locator('.layout-box[data-gauge="korvan_oilpress"]'), 50, 0);
  const dragged = await waitFor('moved', async () => {
    const layout = await layoutOf(url);
    return oilPressure(layout).x === before.x + 50 && layout;
  });

  const handEdited = `${readFileSync(snippet, 'utf8')}\n; a second window, by hand\n[Window01]\ngauge00=korvan_flaps!korvan_flaps, 0, 0\n`;
  writeFileSync(panelFile, handEdited);
  await page.click('[data-role=layout-save]');
  assert.match(await waitForError(page), /Not done: saving\. .*changed on disk/);
  assert.ok(await page.locator('[data-role=layout-conflict]').isVisible());
  assert.equal(readFileSync(panelFile, 'utf8'), handEdited);
  assert.ok(!existsSync(`${panelFile}.bak`));

  // Reloaded: the hand edit is what the page shows, and the drag one undo away.
  await page.click('[data-role=layout-reload]');
  await page.waitForFunction(() => /reloaded/.test(document.querySelector('[data-role=layout-status]').textContent));
  assert.equal((await layoutOf(url)).text, handEdited);
  assert.ok(!(await page.locator('[data-role=layout-conflict]').isVisible()));
  await page.locator('.layout-box[data-gauge="korvan_oilpress"]').evaluate((box, x) => {
    if (box.style.left !== `${x}px`) throw new Error(`the box shows ${box.style.left}, the file ${x}px`);
  }, before.x);
  await page.click('[data-role=layout-undo]');
  await waitFor('the drag back', async () => (await layoutOf(url)).text === dragged.text);

  // Edited on disk again, and this time written over: the hand edit is the backup.
  writeFileSync(panelFile, `${handEdited}; once more\n`);
  await page.click('[data-role=layout-save]');
  await waitForError(page);
  await page.click('[data-role=layout-overwrite]');
  await page.waitForFunction(() => document.body.dataset.layoutSaved === 'true');
  assert.equal(readFileSync(panelFile, 'utf8'), dragged.text);
  assert.equal(readFileSync(`${panelFile}.bak`, 'utf8'), `${handEdited}; once more\n`);
  assert.ok(!(await page.locator('[data-role=layout-conflict]').isVisible()));
  await page.close();
});

test('"add" selects the new gauge for Delete, and Space after a click on a gauge stays in edit mode', async () => {
  const panelFile = join(scratch, 'add-select.cfg');
  copyFileSync(snippet, panelFile);
  const url = await startServer([gaugeFolder('add-select'), '--layout', panelFile]);
  const page = await editorOn(url);
  const start = await layoutOf(url);

  // A gauge box clicked after "Edit layout": Space must not press the button again.
  await page.locator('.layout-box[data-gauge="korvan_oilpress"]').click();
  await page.keyboard.press('Space');
  assert.equal(await editing(page), true, 'Space left edit mode');
  assert.equal(await page.locator('.layout-box.selected').getAttribute('data-gauge'), 'korvan_oilpress');

  await page.selectOption('[data-role=layout-module]', 'korvan_flaps');
  await page.click('[data-role=layout-add]');
  const added = await waitFor('added', async () => {
    const layout = await layoutOf(url);
    return layout.gauges.length === start.gauges.length + 1 && layout.gauges.find((g) => !start.gauges.some((s) => s.id === g.id));
  });
  await page.waitForFunction((name) => document.querySelector('.layout-box.selected')?.dataset.gauge === name, added.gauge);
  await page.keyboard.press('Delete');
  await waitFor('the new gauge removed', async () => (await layoutOf(url)).gauges.length === start.gauges.length);
  assert.deepEqual((await layoutOf(url)).gauges, start.gauges, 'Delete removed another gauge than the new one');
  await page.close();
});
