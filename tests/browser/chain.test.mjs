// Inspect on the workbench page, in Debian's chromium: a click on the oil
// pressure needle shows its chain, and moving its slider, the chain follows.
// Saves a screenshot in build/browser/chain.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { root, manifest, snippet, gaugeFolder, startServer, launchBrowser, cleanUp, pointOf, openPage, underWine } from './support.mjs';

// Under Wine the system loader runs the modules: no reads, no instructions.
const reads = (text) => (underWine ? '' : ` → reads \\[${text}\\]`);
const instructions = underWine ? '' : ', \\d+ instructions';

let browser;
let url;

before(async () => {
  browser = await launchBrowser();
  url = await startServer([gaugeFolder('chain'), '--layout', snippet]);
});

after(async () => {
  await browser?.close();
  await cleanUp();
});

test('inspecting the oil needle, its chain follows the slider', async () => {
  const page = await openPage(browser, url);
  const chain = page.locator('[data-role=inspect-chain]');
  await page.locator('[data-role=inspect-mode]').check();
  // At 0 psi the needle points straight down from the pivot: click on it.
  const at = await pointOf(page, 'korvan_oilpress', 99, 140);
  await page.mouse.click(at.x, at.y);
  await page.waitForFunction(() => document.querySelector('[data-role=inspect-chain]').textContent.includes('562 oil_pressure = 0 '));
  assert.match(await chain.textContent(), new RegExp(`^needle 4352: 562 oil_pressure = 0 \\(0\\.0 psi\\)${reads('562 = 0')} → 0\\.0 → entries 0–1`));
  // The click went to the inspector, not to the module: no event, no press.
  const state = await (await fetch(new URL('api/state', url))).json();
  assert.equal(state.events.length, 0);
  assert.equal(await page.locator('[data-role=inspect-table] line.now').getAttribute('data-angle'), '180');

  const slider = page.locator('input[data-slider-token="562"]');
  await slider.evaluate((element) => {
    element.value = 55;  // psi
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForFunction(() => document.querySelector('[data-role=inspect-chain]').textContent.includes('= 11000 '));
  assert.match(await chain.textContent(), new RegExp(`562 oil_pressure = 11000 \\(55\\.0 psi\\)${reads('562 = 11000')} → 55\\.0 → ` +
    `entries 0–1 \\(0 at 180\\.0°, 110 at 148\\.8°, clockwise through 12 o'clock\\), 50 % → 344\\.4° \\(0\\.0149°/unit\\)${instructions}$`));
  await page.waitForFunction(() => document.querySelector('[data-role=inspect-table] line.now')?.dataset.angle === '344.380393');
  assert.match(await page.locator('[data-role=inspect-facts]').textContent(),
    underWine ? /^reads and instructions need the emulated engine/ : /^\d+ instructions a frame for this element, \d+ for the gauge$/);
  assert.ok(await page.locator('[data-role=inspect-strip] polyline').count() >= 1, 'the strip chart draws');
  // The gauge list shows each gauge's cost a frame.
  await page.waitForFunction((count) => document.querySelectorAll('[data-role=gauge-costs] li').length === count,
    manifest.gauges.length);
  assert.match(await page.locator('[data-role=gauge-costs] li[data-gauge=korvan_oilpress] .cost').textContent(), underWine ? /^– · [\d.]+ µs · [\d.]+ µs$/ : /^\d+ · [\d.]+ µs · [\d.]+ µs$/);
  mkdirSync(join(root, 'build/browser'), { recursive: true });
  await page.screenshot({ path: join(root, 'build/browser/chain.png') });
  await page.close();
});
