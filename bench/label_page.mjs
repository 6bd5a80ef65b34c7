// How long the labelling page takes to open on a folder of many captures: from navigation until
// the list is built and the first capture is shown, in Debian's Chromium (headless).
//
//   node bench/label_page.mjs NODE_MODULES QUORVEL_OCR CAPTURES_DIR [COUNT]
//
// Copies the PNGs of CAPTURES_DIR round-robin into a temporary folder of COUNT captures
// (default 200), serves it with `quorvel-ocr label` and opens the page five times in fresh
// browser contexts (nothing cached). Prints each time, the median, and how many thumbnails the
// browser had fetched by then (they load lazily, as they scroll into view).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { startLabelServer } from '../tools/cli/label_server.mjs';

const [modules, tool, source, countText] = process.argv.slice(2);
const count = Number(countText || 200);
const { chromium } = createRequire(path.resolve(modules) + '/')('playwright-core');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'label-page-'));
const pictures = fs.readdirSync(source).filter((f) => f.endsWith('.png')).sort();
for (let i = 0; i < count; ++i)
  fs.copyFileSync(path.join(source, pictures[i % pictures.length]),
    path.join(folder, `capture-${String(i).padStart(4, '0')}.png`));

const started = startLabelServer(tool, [folder]);
const server = started.server;
const port = await started.port;
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
});
const times = [];
for (let run = 0; run < 5; ++run) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  let fetched = 0;
  page.on('request', (r) => { if (r.url().includes('/captures/')) ++fetched; });
  const started = performance.now();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => document.body.dataset.ready === 'true' &&
    document.getElementById('image').complete && document.getElementById('image').naturalWidth > 0);
  const elapsed = performance.now() - started;
  times.push(elapsed);
  // Where the time went, as the page's own timings have it.
  const [list, picture] = await page.evaluate(() => ['/api/captures', '/captures/'].map((name) =>
    performance.getEntriesByType('resource').find((e) => e.name.includes(name))?.responseEnd));
  console.log(`run ${run + 1}: ${elapsed.toFixed(0)} ms, ${fetched} of ${count} captures fetched ` +
    `(list at ${list.toFixed(0)} ms, first picture at ${picture.toFixed(0)} ms of the page's clock)`);
  await context.close();
}
times.sort((a, b) => a - b);
console.log(`median: ${times[2].toFixed(0)} ms to open the page on ${count} captures`);
await browser.close();
server.kill();
fs.rmSync(folder, { recursive: true, force: true });
