// Renders the scenes of the browser evaluation set with Debian's Chromium, headless and offline.
//
//   node render.mjs NODE_MODULES JOBS.json RESULTS.json
//
// JOBS.json lists {id, html, png, width, height, scale}: an HTML file of the set, the screenshot
// to write, the viewport in CSS pixels and the device scale factor. Pages are served from the
// set's folder and faces from /usr/share/fonts under http://eval.local/, so that every @font-face
// names one font file and nothing reaches the network. Each page measures itself (its script sets
// window.__result) before the screenshot; RESULTS.json maps each id to that measurement.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const [modules, jobsPath, resultsPath] = process.argv.slice(2);
const { chromium } = createRequire(path.resolve(modules) + '/')('playwright-core');
const jobs = JSON.parse(fs.readFileSync(jobsPath, 'utf8'));
const root = path.dirname(path.resolve(jobsPath));
const fontRoot = '/usr/share/fonts/';

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

async function serve(route) {
  const url = new URL(route.request().url());
  const name = decodeURIComponent(url.pathname);
  let file;
  if (name.startsWith('/font/'))
    file = path.join(fontRoot, path.normalize(name.slice(6)));
  else
    file = path.join(root, path.normalize(name));
  if (!file.startsWith(fontRoot) && !file.startsWith(root + path.sep))
    return route.fulfill({ status: 403 });
  if (!fs.existsSync(file))
    return route.fulfill({ status: 404 });
  const type = file.endsWith('.html') ? 'text/html' : file.endsWith('.otf') ? 'font/otf' : 'font/ttf';
  return route.fulfill({ body: fs.readFileSync(file), contentType: type });
}

// One context per device scale factor; two pages work at once.
const contexts = new Map();
async function contextFor(scale) {
  if (!contexts.has(scale)) {
    const context = await browser.newContext({ deviceScaleFactor: scale, viewport: { width: 800, height: 600 } });
    await context.route(url => !url.protocol.startsWith('data'), serve);
    contexts.set(scale, context);
  }
  return contexts.get(scale);
}

const results = {};
let next = 0;
let failures = 0;
async function worker() {
  const pages = new Map();
  for (;;) {
    const job = jobs[next++];
    if (!job)
      break;
    if (!pages.has(job.scale))
      pages.set(job.scale, await (await contextFor(job.scale)).newPage());
    const page = pages.get(job.scale);
    try {
      await page.setViewportSize({ width: job.width, height: job.height });
      await page.goto('http://eval.local/' + job.html);
      await page.waitForFunction(() => window.__done === true, null, { timeout: 20000 });
      results[job.id] = await page.evaluate(() => window.__result);
      await page.screenshot({ path: path.join(root, job.png), animations: 'disabled' });
    } catch (error) {
      ++failures;
      console.error(`${job.id}: ${error.message.split('\n')[0]}`);
      results[job.id] = { error: String(error.message.split('\n')[0]) };
    }
  }
}
const started = Date.now();
await Promise.all([worker(), worker()]);
const version = browser.version();
await browser.close();
fs.writeFileSync(resultsPath, JSON.stringify({ chromium: version, scenes: results }));
console.error(`${jobs.length} scenes rendered by Chromium ${version} in ` +
  `${((Date.now() - started) / 1000).toFixed(0)} s` + (failures ? `, ${failures} failed` : ''));
