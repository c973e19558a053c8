// The workbench with a token in a real browser: the page and its files load,
// the first visit trades the token in the URL for a cookie, and the page,
// reloaded without it, still draws and drives every gauge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { manifest, snippet, gaugeFolder, startServer, launchBrowser, cleanUp, runPng, distModule, waitForPicture } from './support.mjs';

let browser;
let url;
const START = { 76: 29.92, 351: 624 };  // the server's start: every other variable at 0

before(async () => {
  browser = await launchBrowser();
  url = await startServer([gaugeFolder('token'), '--layout', snippet, '--token', 'k3y;with,odd"chars']);
});

after(async () => {
  await browser?.close();
  await cleanUp();
});

test('with --token the page draws every gauge, moves a slider, and keeps working from its cookie', async () => {
  assert.match(url, /\?token=/);
  const bare = url.replace(/\?.*$/, '');
  assert.equal((await fetch(bare)).status, 401, 'no token, no page');

  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const failed = [];
  page.on('response', (response) => { if (response.status() >= 400 && !response.url().endsWith('/favicon.ico')) failed.push(`${response.status()} ${response.url()}`); });
  // Every gauge drawn, at 1x: the gauges' own pictures, as the run command draws them.
  const drawn = async () => {
    await page.waitForFunction((count) => document.querySelectorAll('img[data-gauge][src^="data:image/png"]').length === count,
      manifest.gauges.length);
    await page.locator('[data-zoom="1"]').click();
    await page.waitForFunction(() => document.body.dataset.zoom === '1');
  };
  await page.goto(url);
  assert.equal(page.url(), bare, 'the token has left the address bar');
  await drawn();
  for (const [gauge, word] of [['korvan_altimeter', 'altimeter'], ['korvan_flaps', 'flaps'], ['korvan_hydr', 'hydr']]) {
    await waitForPicture(page, gauge, runPng(distModule(word), START), 'at start');
  }
  const cookies = await page.context().cookies();
  assert.equal(cookies.length, 1);
  assert.equal(cookies[0].httpOnly, true);
  assert.equal(cookies[0].sameSite, 'Strict');
  assert.equal(await page.evaluate(() => document.cookie), '', 'no script reads the token');

  const slider = page.locator('input[data-slider-token="562"]');
  await slider.evaluate((element) => {
    element.value = 55;  // psi
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await waitForPicture(page, 'korvan_oilpress', runPng(distModule('oilpress'), { ...START, 562: 11000 }), 'at 11000');

  await page.reload();
  assert.equal(page.url(), bare);
  await drawn();
  await waitForPicture(page, 'korvan_oilpress', runPng(distModule('oilpress'), { ...START, 562: 11000 }), 'after the reload');
  await page.locator('input[data-slider-token="562"]').evaluate((element) => {
    element.value = 0;
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await waitForPicture(page, 'korvan_oilpress', runPng(distModule('oilpress'), START), 'back at 0, from the cookie alone');
  assert.deepEqual(failed, []);
  await page.close();
});
