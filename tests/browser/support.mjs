// What the browser tests share: the built stand-in and release, servers they
// start (and stop), the run command's pictures, and pixel comparisons of
// what a page shows, decoded by the page's own browser.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, cpSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

export const root = resolve(import.meta.dirname, '..', '..');
export const gaugehost = join(root, 'dist/host/gaugehost');
// The panel's gauges and window, from the manifest the native tree made of
// gauges/CMakeLists.txt (ctest names its tree's in KORVAN_MANIFEST).
export const manifest = JSON.parse(readFileSync(
  process.env.KORVAN_MANIFEST || join(root, 'build/native/manifest/gauge_manifest.json'), 'utf8'));
const release = join(root, 'dist/release');
export const snippet = join(release, readdirSync(release).find((name) => name.startsWith('korvan-gauges-')), 'panel_snippet.cfg');

export const scratch = mkdtempSync(join(tmpdir(), 'workbench-browser-'));
const servers = [];

// A copy of dist/gauges that a test may rebuild under the server's feet.
export function gaugeFolder(name) {
  const folder = join(scratch, name);
  cpSync(join(root, 'dist/gauges'), folder, { recursive: true });
  return folder;
}

// With KORVAN_BROWSER_WINE=1 the pages talk to gaugehost.exe under Wine (the
// project's prefix, through scripts/wine.sh); the pictures they are held to
// still come from the native commands, which draw the same bytes.
export const underWine = process.env.KORVAN_BROWSER_WINE === '1';
const serveCommand = underWine
  ? ['bash', [join(root, 'scripts/wine.sh'), join(root, 'dist/host/gaugehost.exe'), 'serve']]
  : [gaugehost, ['serve']];

// Starts `gaugehost serve`; resolves with its URL (with ?token=... when it
// has one) once it prints its start line.
export function startServer(args) {
  return new Promise((resolvePromise, reject) => {
    const [program, words] = serveCommand;
    const child = spawn(program, [...words, ...args, '--port', '0'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, WINE_TIMEOUT: process.env.WINE_TIMEOUT || '1800' },
    });
    servers.push(child);
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`no start line: ${out} ${err}`)), underWine ? 180000 : 30000);
    child.stderr.on('data', (data) => (err += data));
    child.stdout.on('data', (data) => {
      out += data;
      const match = out.match(/^serving (http:\/\/127\.0\.0\.1:\d+\/(?:\?token=\S+)?)\r?\n/);
      if (match) {
        clearTimeout(timer);
        resolvePromise(match[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`serve exited ${code}: ${err}`)));
  });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-quic', '--no-first-run',
           '--disable-component-update', '--disable-sync'],
  });
}

// Stops every server started here and removes the scratch folder.
export async function cleanUp() {
  for (const child of servers) child.kill('SIGTERM');
  await new Promise((done) => setTimeout(done, 300));
  rmSync(scratch, { recursive: true, force: true });
}

// What `gaugehost run MODULE --set ... --png` draws, as base64.
export function runPng(module, variables) {
  const file = join(scratch, `run-${process.hrtime.bigint()}.png`);
  const sets = Object.entries(variables).flatMap(([token, value]) => ['--set', `${token}=${value}`]);
  execFileSync(gaugehost, ['run', module, ...sets, '--png', file], { stdio: ['ignore', 'ignore', 'inherit'] });
  const bytes = readFileSync(file);
  rmSync(file);
  return bytes.toString('base64');
}

export const distModule = (word) => join(root, `dist/gauges/korvan_${word}.gau`);

// The pixels of a PNG given as base64, decoded by the page's browser, as a
// comparable string; drawn over `background` when given (as the screen shows it).
export const DECODE = `async (b64, background) => {
  const image = new Image();
  image.src = 'data:image/png;base64,' + b64;
  await image.decode();
  const canvas = new OffscreenCanvas(image.width, image.height);
  const context = canvas.getContext('2d');
  if (background) {
    context.fillStyle = background;
    context.fillRect(0, 0, image.width, image.height);
  }
  context.drawImage(image, 0, 0);
  return { width: image.width, height: image.height, data: context.getImageData(0, 0, image.width, image.height).data };
}`;

// The picture a gauge shows, as base64 PNG.
export async function shownPicture(page, gauge) {
  const src = await page.locator(`img[data-gauge="${gauge}"]`).getAttribute('src');
  return src && src.startsWith('data:image/png;base64,') ? src.slice('data:image/png;base64,'.length) : null;
}

// Whether two PNGs, as base64, have the same size and pixels, decoded by the
// page's browser (the workbench serves a quicker PNG than the commands write:
// same pixels, other bytes).
export async function samePixels(page, a, b) {
  return page.evaluate(
    async ([one, other, decodeText]) => {
      const decode = eval(decodeText);
      const [x, y] = [await decode(one), await decode(other)];
      if (x.width !== y.width || x.height !== y.height) return false;
      for (let i = 0; i < x.data.length; i++) if (x.data[i] !== y.data[i]) return false;
      return true;
    },
    [a, b, DECODE],
  );
}

// Whether the picture a gauge shows has exactly the pixels of `expected`.
export async function showsPixels(page, gauge, expected) {
  return page.evaluate(
    async ([name, want, decodeText]) => {
      const decode = eval(decodeText);
      const src = document.querySelector(`img[data-gauge="${name}"]`)?.getAttribute('src') || '';
      if (!src.startsWith('data:image/png;base64,')) return false;
      const [a, b] = [await decode(src.slice(22)), await decode(want)];
      if (a.width !== b.width || a.height !== b.height) return false;
      for (let i = 0; i < a.data.length; i++) if (a.data[i] !== b.data[i]) return false;
      return true;
    },
    [gauge, expected, DECODE],
  );
}

export async function waitForPicture(page, gauge, expected, what) {
  const deadline = Date.now() + 10000;
  let same = false;
  while (!(same = await showsPixels(page, gauge, expected)) && Date.now() < deadline) await page.waitForTimeout(50);
  assert.ok(same, `${gauge}: ${what}`);
}

// The page's point for background pixel (x, y) of a gauge, at any zoom.
export async function pointOf(page, gauge, x, y) {
  const img = page.locator(`img[data-gauge="${gauge}"]`);
  const box = await img.boundingBox();
  const size = await img.evaluate((element) => [element.naturalWidth, element.naturalHeight]);
  return { x: box.x + ((x + 0.5) * box.width) / size[0], y: box.y + ((y + 0.5) * box.height) / size[1] };
}

// A page on the workbench at `viewport`, at zoom `zoom` ('1': the gauges'
// own pictures, which the pixel comparisons above expect; 'fit': the default).
export async function openPage(browser, url, { viewport = { width: 1400, height: 900 }, zoom = '1' } = {}) {
  const page = await browser.newPage({ viewport });
  await page.goto(url);
  await page.waitForFunction(() => document.querySelectorAll('img[data-gauge][src^="data:image/png"]').length > 0);
  if (zoom !== 'fit') {
    await page.locator(`[data-zoom="${zoom}"]`).click();
    await page.waitForFunction((z) => document.body.dataset.zoom === z, zoom);
  }
  return page;
}
