// The labelling page in a real browser: Debian's Chromium, headless, driven by playwright-core.
//
//   node label_test.mjs NODE_MODULES QUORVEL_OCR LIBRARY CORPUS WORK [SCREENSHOTS]
//
// CORPUS is one UI drawn by eval/make_gdi_corpus.py --ui (cases.jsonl, img/). The test copies
// its captures into WORK/captures, serves them with `quorvel-ocr label
// --library LIBRARY` (the Linux .so), and labels the first ones through the page alone: a click
// on the number and, where the page has not filled them in, the digits, then Enter for the next
// capture. It presses Learn and checks the report, the labels file and the tuned library the page
// wrote, reads the other captures with that library (through the Python package, as a host
// would) and checks that the server serves nothing outside the folder. Prints "N passed,
// M failed"; exits 1 on a failure.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';
import { startLabelServer } from './label_server.mjs';

const [modules, tool, library, corpus, work, shots] = process.argv.slice(2);
const { chromium } = createRequire(path.resolve(modules) + '/')('playwright-core');

const toLabel = 12;
const folder = path.join(work, 'captures');
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(folder, { recursive: true });
if (shots)
  fs.mkdirSync(shots, { recursive: true });

// The cases, their captures renamed by case id so that the page lists them in the corpus's order.
const cases = fs.readFileSync(path.join(corpus, 'cases.jsonl'), 'utf8').split('\n').filter(Boolean)
  .map((line) => JSON.parse(line))
  .filter((c) => c.expect.digits && c.captures.length === 1);
for (const c of cases)
  c.file = c.id + '.png';
cases.sort((a, b) => (a.file < b.file ? -1 : 1));
for (const c of cases) {
  fs.copyFileSync(path.join(corpus, c.captures[0]), path.join(folder, c.file));
}
// What must never be served: a file beside the folder, and links in it that point there.
fs.writeFileSync(path.join(work, 'secret.png'), 'not for the page');
fs.symlinkSync(path.join(work, 'secret.png'), path.join(folder, 'link-out.png'));
fs.symlinkSync(work, path.join(folder, 'up'));

// A label the page does not show (a capture outside its folder) must survive its writes.
const elsewhere = cases[cases.length - 1];
fs.copyFileSync(path.join(folder, elsewhere.file), path.join(work, 'elsewhere.png'));
const keptLine = { id: 'elsewhere', captures: ['../elsewhere.png'], point: elsewhere.point,
  reference_height: 1080, digits: elsewhere.expect.digits };
fs.writeFileSync(path.join(folder, 'labels.jsonl'), JSON.stringify(keptLine) + '\n');

const started = startLabelServer(tool, [folder, '--port', '0', '--library', library]);
const server = started.server;
const port = await started.port;
const origin = `http://127.0.0.1:${port}`;

// A raw request: the path goes out exactly as written, never normalised by a client.
function raw(target, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path: target, headers }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    });
    request.on('error', reject);
    request.end();
  });
}

let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    ++passed;
  } catch (error) {
    ++failed;
    console.error(`FAILED ${name}: ${error.message}`);
  }
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  await check('nothing outside the folder is served', async () => {
    const outside = ['/captures/../secret.png', '/captures/%2e%2e/secret.png',
      '/captures/%2E%2E%2Fsecret.png', '/captures/..%5csecret.png', '/captures/link-out.png',
      '/captures/up/secret.png', `/captures/${encodeURIComponent(path.resolve(work, 'secret.png'))}`,
      `/captures/${path.resolve(work, 'secret.png')}`, '/../secret.png', '/%2e%2e/secret.png',
      '/captures/%00', '/captures/%zz'];
    for (const target of outside) {
      const response = await raw(target);
      assert.ok(response.status >= 400 && !response.body.includes('not for the page'),
        `${target} answered ${response.status}`);
    }
    assert.equal((await raw('/captures/' + cases[0].file)).status, 200);
  });
  await check('only this address, and no other site, reaches the server', async () => {
    assert.equal((await raw('/api/captures', { Host: 'example.com' })).status, 403);
    assert.equal((await raw('/api/captures', { Origin: 'http://example.com' })).status, 403);
    const list = JSON.parse((await raw('/api/captures')).body);
    assert.deepEqual(list.captures.map((c) => c.id), cases.map((c) => c.file).sort());
  });

  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  await page.goto(origin + '/');
  await page.waitForSelector('body[data-ready="true"]');

  // Each capture as the host labels it: the page opens on the first without a label and Enter
  // moves on, so a capture takes a click on the number and, unless filled in, the digits.
  const prefilled = [];
  await check('labels captures with a click and the digits', async () => {
    for (let n = 0; n < toLabel; ++n) {
      const c = cases[n];
      await page.waitForFunction((file) =>
        document.getElementById('capture-name').textContent === file &&
        document.getElementById('image').complete &&
        document.getElementById('image').style.width !== '', c.file);
      const bounds = await page.locator('#image').boundingBox();
      const scale = bounds.width / await page.locator('#image').evaluate((i) => i.naturalWidth);
      const explained = page.waitForResponse((r) => r.url().includes('/api/explain'));
      await page.mouse.click(bounds.x + (c.point[0] + 0.5) * scale,
        bounds.y + (c.point[1] + 0.5) * scale);
      const reply = await (await explained).json();
      await page.waitForFunction(() => document.activeElement.id === 'digits');
      const filled = await page.inputValue('#digits');
      if (filled) {
        // The built-in table reads nothing wrong: what it fills in is the number.
        assert.equal(filled, c.expect.digits, `${c.file}: filled in ${filled}`);
        prefilled.push(c.file);
      } else {
        await page.keyboard.type(c.expect.digits);
      }
      if (shots && n === 0)
        await page.screenshot({ path: path.join(shots, 'label-read.png') });
      if (shots && reply.status === 2 && !fs.existsSync(path.join(shots, 'label-refused.png')))
        await page.screenshot({ path: path.join(shots, 'label-refused.png') });
      const saved = page.waitForResponse((r) => r.url().includes('/api/label'));
      await page.keyboard.press('Enter');
      await saved;
    }
  });

  await check('the labels file holds what was labelled', async () => {
    const lines = fs.readFileSync(path.join(folder, 'labels.jsonl'), 'utf8').split('\n')
      .filter(Boolean).map((line) => JSON.parse(line));
    assert.deepEqual(lines[0], keptLine);
    lines.shift();
    assert.deepEqual(lines.map((l) => [l.captures[0], l.digits]),
      cases.slice(0, toLabel).map((c) => [c.file, c.expect.digits]));
    // The point clicked, to the pixel the browser's whole-pixel mouse position gives.
    for (const l of lines) {
      const point = cases.find((c) => c.file === l.captures[0]).point;
      assert.ok(Math.abs(l.point[0] - point[0]) <= 1 && Math.abs(l.point[1] - point[1]) <= 1,
        `${l.id}: the point ${l.point}, clicked at ${point}`);
    }
    const tags = await page.locator('.capture .tag').allTextContents();
    assert.equal(tags.filter((t) => t.startsWith('#')).length, toLabel);
  });

  await check('a label survives the server: a new page shows it', async () => {
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await page.locator('.capture').first().click();
    await page.waitForFunction(() => document.getElementById('outcome').className !== 'muted');
    assert.equal(await page.inputValue('#digits'), cases[0].expect.digits);
    assert.ok(await page.locator('#overlay rect.glyph').count() > 0, 'no glyph boxes drawn');
  });
  console.log(`prefilled by the built-in table: ${prefilled.length} of ${toLabel}`);

  await check('digits typed just before another capture is chosen stay with their capture',
    async () => {
      const c = cases[toLabel];
      const labelsFile = path.join(folder, 'labels.jsonl');
      const labelOf = (file) => fs.readFileSync(labelsFile, 'utf8').split('\n').filter(Boolean)
        .map((line) => JSON.parse(line)).find((l) => l.captures[0] === file);
      await page.locator('.capture', { hasText: c.file }).click();
      await page.waitForFunction((file) =>
        document.getElementById('capture-name').textContent === file &&
        document.getElementById('image').complete, c.file);
      const bounds = await page.locator('#image').boundingBox();
      const scale = bounds.width / await page.locator('#image').evaluate((i) => i.naturalWidth);
      const explained = page.waitForResponse((r) => r.url().includes('/api/explain'));
      await page.mouse.click(bounds.x + (c.point[0] + 0.5) * scale,
        bounds.y + (c.point[1] + 0.5) * scale);
      await explained;
      await page.waitForFunction(() => document.activeElement.id === 'digits');
      await page.keyboard.press('Control+A');
      await page.keyboard.type(c.expect.digits);
      const saved = page.waitForResponse((r) => r.url().includes('/api/label'));
      await page.locator('.capture', { hasText: cases[0].file }).click();
      await saved;
      assert.equal(labelOf(c.file)?.digits, c.expect.digits);
      assert.equal(labelOf(cases[0].file).digits, cases[0].expect.digits);
      // Emptied, the label goes: the captures after the labelled ones stay unlabelled.
      await page.locator('.capture', { hasText: c.file }).click();
      await page.waitForFunction(() => document.getElementById('digits').value !== '');
      const removed = page.waitForResponse((r) => r.url().includes('/api/label'));
      await page.fill('#digits', '');
      await removed;
      assert.equal(labelOf(c.file), undefined);
    });

  const tuned = path.join(folder, path.basename(library));
  await check('Learn reports each label and writes the tuned library beside the labels', async () => {
    const learned = page.waitForResponse((r) => r.url().includes('/api/learn'));
    await page.click('#learn');
    const report = await (await learned).json();
    await page.waitForSelector('#report:not([hidden])');
    assert.equal(report.wrong, 0, report.summary);
    assert.ok(report.guard_passed, report.summary);
    assert.equal(report.written, tuned);
    const rows = await page.locator('#report-table tbody tr').allTextContents();
    assert.equal(rows.length, toLabel + 1);
    for (const row of rows)
      assert.match(row, /(read #\d+|refused: .+ \(.+\)|nothing found)$/);
    assert.ok(await page.locator('#coverage-table td.digit').count() > 0, 'no coverage shown');
    assert.notDeepEqual(fs.readFileSync(tuned), fs.readFileSync(library));
    if (shots)
      await page.screenshot({ path: path.join(shots, 'label-learned.png') });
  });

  // The captures not labelled, read as the page reads (the whole capture, the point) by a host
  // through the Python package, with a library file.
  function readOthers(libraryFile) {
    const others = cases.slice(toLabel).map((c) =>
      ({ path: path.join(folder, c.file), point: c.point, digits: c.expect.digits }));
    const script = 'import json, sys, quorvel_ocr\n' +
      'for c in json.load(sys.stdin):\n' +
      '    r = quorvel_ocr.read(c["path"], point=tuple(c["point"]))\n' +
      '    print(json.dumps([r.status, r.digits, c["digits"]]))\n';
    const run = spawnSync('/usr/bin/python3', ['-c', script], {
      input: JSON.stringify(others), encoding: 'utf8',
      env: { ...process.env, PYTHONPATH: path.resolve('python'), QUORVEL_OCR_LIBRARY: libraryFile },
    });
    assert.equal(run.status, 0, run.stderr);
    const answers = run.stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.equal(answers.length, others.length);
    for (const [status, digits, expected] of answers)
      assert.ok(status !== 1 || digits === expected, `${libraryFile} read ${digits} for ${expected}`);
    return answers.filter(([status]) => status === 1).length;
  }

  await check('the tuned library reads more of the other captures than the built-in, none wrong',
    async () => {
      const builtIn = readOthers(library);
      const learned = readOthers(tuned);
      console.log(`of the ${cases.length - toLabel} captures not labelled, the built-in table ` +
        `reads ${builtIn}, the tuned library ${learned}; none wrong`);
      assert.ok(learned > builtIn, `the tuned library reads ${learned}, the built-in ${builtIn}`);
    });
} finally {
  await browser.close();
  server.kill();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
