// The labelling page: plain script, no build step. The server (quorvel-ocr label) lists the
// captures, explains a point as `quorvel-ocr explain --json` does, keeps the labels and learns.
'use strict';

const $ = (id) => document.getElementById(id);
const svgNS = 'http://www.w3.org/2000/svg';

const state = {
  captures: [],  // {id, label: {point, digits} | undefined}
  current: -1,
  point: null,   // [x, y] in capture pixels
  explained: null,
  zoom: 0,       // 0 until the first picture chooses one that fits
  saveTimer: 0,
  dirty: false,  // digits typed and not yet saved
};

function captureUrl(id) {
  return '/captures/' + id.split('/').map(encodeURIComponent).join('/');
}

async function api(path, body) {
  const options = body === undefined ? {} : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  };
  const response = await fetch(path, options);
  const text = await response.text();
  if (!response.ok) {
    let message = text;
    try { message = JSON.parse(text).error || text; } catch (_) { /* plain text */ }
    throw new Error(message);
  }
  return JSON.parse(text);
}

function showState(server) {
  const byId = new Map(server.captures.map((c) => [c.id, c]));
  if (state.captures.length !== server.captures.length) {
    state.captures = server.captures;
    buildList();
  } else {
    state.captures.forEach((c, i) => { c.label = byId.get(c.id).label; updateItem(i); });
  }
  const labelled = state.captures.filter((c) => c.label).length;
  $('summary').textContent = `${labelled} of ${state.captures.length} captures labelled · ${server.labels_file}`;
  if (server.coverage)
    showCoverage(server.coverage);
  $('table').textContent = server.table === 'learned' ? 'readings with the learned table' : 'readings with the built-in table';
}

function buildList() {
  const list = $('captures');
  list.replaceChildren();
  state.captures.forEach((capture, i) => {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'capture';
    item.dataset.index = i;
    const image = document.createElement('img');
    image.loading = 'lazy';
    image.decoding = 'async';
    image.fetchPriority = 'low';
    image.alt = '';
    image.src = captureUrl(capture.id);
    const name = document.createElement('div');
    name.className = 'name';
    const id = document.createElement('span');
    id.textContent = capture.id;
    const tag = document.createElement('span');
    tag.className = 'tag';
    name.append(id, tag);
    item.append(image, name);
    item.addEventListener('click', () => select(i));
    list.append(item);
    updateItem(i);
  });
}

function updateItem(i) {
  const item = $('captures').children[i];
  const tag = item.querySelector('.tag');
  const label = state.captures[i].label;
  tag.textContent = label ? '#' + label.digits : 'no label';
  tag.classList.toggle('none', !label);
  item.classList.toggle('current', i === state.current);
}

function select(i) {
  // Digits typed a moment ago belong to the capture shown until now.
  if (state.dirty)
    saveLabel();
  const previous = state.current;
  state.current = i;
  if (previous >= 0)
    updateItem(previous);
  updateItem(i);
  $('captures').children[i].scrollIntoView({ block: 'nearest' });
  const capture = state.captures[i];
  $('capture-name').textContent = capture.id;
  state.point = null;
  state.explained = null;
  $('overlay').replaceChildren();
  $('closeup').hidden = true;
  $('outcome').textContent = 'Click a number in the capture.';
  $('outcome').className = 'muted';
  $('reason').textContent = '';
  $('saved').textContent = '';
  const digits = $('digits');
  digits.value = capture.label ? capture.label.digits : '';
  digits.disabled = !capture.label;
  const image = $('image');
  image.onload = () => {
    if (!state.zoom) {
      const room = $('stage').clientWidth - 24;
      state.zoom = Math.max(1, Math.min(6, Math.floor(room / image.naturalWidth)));
      const options = [...$('zoom').options].map((o) => Number(o.value));
      state.zoom = options.filter((z) => z <= state.zoom).pop();
      $('zoom').value = String(state.zoom);
    }
    layout();
    if (capture.label && state.current === i)
      explainAt(capture.label.point, false);
  };
  image.src = captureUrl(capture.id);
}

function layout() {
  const image = $('image');
  if (!image.naturalWidth)
    return;
  image.style.width = image.naturalWidth * state.zoom + 'px';
  image.style.height = image.naturalHeight * state.zoom + 'px';
  $('overlay').setAttribute('viewBox', `0 0 ${image.naturalWidth} ${image.naturalHeight}`);
}

function rect(box, className) {
  const r = document.createElementNS(svgNS, 'rect');
  r.setAttribute('x', box[0]);
  r.setAttribute('y', box[1]);
  r.setAttribute('width', box[2]);
  r.setAttribute('height', box[3]);
  r.setAttribute('class', className);
  return r;
}

// The number enlarged, with the same boxes: small UI text is hard to judge at the capture's size.
function drawCloseup(explained, numberBox) {
  const canvas = $('closeup');
  const image = $('image');
  const [px, py] = explained.point;
  // At least a few glyphs wide, so that a refused single glyph shows its neighbours too.
  const box = numberBox || [px - 20, py - 8, 40, 16];
  const wide = Math.max(box[2], box[3] * 6);
  const around = [Math.round(box[0] + box[2] / 2 - wide / 2), box[1], wide, box[3]];
  const margin = Math.max(4, Math.round(around[3] * 0.6));
  const x = Math.max(0, around[0] - margin);
  const y = Math.max(0, around[1] - margin);
  const w = Math.min(image.naturalWidth, around[0] + around[2] + margin) - x;
  const h = Math.min(image.naturalHeight, around[1] + around[3] + margin) - y;
  if (w <= 0 || h <= 0) {
    canvas.hidden = true;
    return;
  }
  const scale = Math.max(1, Math.min(8, Math.floor(340 / w), Math.floor(160 / h)));
  canvas.width = w * scale;
  canvas.height = h * scale;
  const g = canvas.getContext('2d');
  g.imageSmoothingEnabled = false;
  g.drawImage(image, x, y, w, h, 0, 0, w * scale, h * scale);
  const stroke = (b, colour, width, dash) => {
    g.strokeStyle = colour;
    g.lineWidth = width;
    g.setLineDash(dash);
    g.strokeRect((b[0] - x) * scale + width / 2, (b[1] - y) * scale + width / 2,
      b[2] * scale - width, b[3] * scale - width);
  };
  for (const glyph of explained.glyphs)
    stroke(glyph.box, glyph.accepted ? '#1f9d55' : '#e08a00', 1, []);
  if (numberBox)
    stroke(numberBox, explained.box ? '#2f7de1' : '#d23c3c', 2, explained.box ? [] : [6, 3]);
  g.setLineDash([]);
  g.strokeStyle = '#d23c3c';
  g.lineWidth = 2;
  const cx = (px - x + 0.5) * scale;
  const cy = (py - y + 0.5) * scale;
  g.beginPath();
  g.moveTo(cx - 6, cy);
  g.lineTo(cx + 6, cy);
  g.moveTo(cx, cy - 6);
  g.lineTo(cx, cy + 6);
  g.stroke();
  canvas.hidden = false;
}

function drawExplanation(explained) {
  const overlay = $('overlay');
  overlay.replaceChildren();
  const numberBox = explained.box || (explained.chosen && explained.chosen.box);
  const inNumber = (b) => numberBox && b[0] >= numberBox[0] && b[1] >= numberBox[1] &&
    b[0] + b[2] <= numberBox[0] + numberBox[2] && b[1] + b[3] <= numberBox[1] + numberBox[3];
  for (const glyph of explained.glyphs) {
    overlay.append(rect(glyph.box, glyph.accepted ? 'glyph accepted' : 'glyph'));
    // What the number's glyphs read as; elsewhere the labels would hide the capture.
    if (glyph.accepted && glyph.label !== null && inNumber(glyph.box)) {
      const t = document.createElementNS(svgNS, 'text');
      t.setAttribute('x', glyph.box[0]);
      t.setAttribute('y', glyph.box[1] - 1);
      t.setAttribute('font-size', Math.max(5, glyph.box[3] * 0.55));
      t.textContent = glyph.label;
      overlay.append(t);
    }
  }
  if (numberBox)
    overlay.append(rect(numberBox, explained.box ? 'number' : 'number refused'));
  drawCloseup(explained, numberBox);
  const [x, y] = explained.point;
  const arm = 3 + 8 / state.zoom;
  for (const [x1, y1, x2, y2] of [[x - arm, y + 0.5, x + 1 + arm, y + 0.5], [x + 0.5, y - arm, x + 0.5, y + 1 + arm]]) {
    const line = document.createElementNS(svgNS, 'line');
    line.setAttribute('x1', x1);
    line.setAttribute('y1', y1);
    line.setAttribute('x2', x2);
    line.setAttribute('y2', y2);
    line.setAttribute('class', 'point');
    overlay.append(line);
  }
}

async function explainAt(point, fromClick) {
  const capture = state.captures[state.current];
  const index = state.current;
  state.point = point;
  let explained;
  try {
    explained = await api(`/api/explain?id=${encodeURIComponent(capture.id)}&x=${point[0]}&y=${point[1]}`);
  } catch (error) {
    $('outcome').textContent = 'Cannot explain: ' + error.message;
    $('outcome').className = 'error';
    return;
  }
  if (state.current !== index)
    return;
  state.explained = explained;
  drawExplanation(explained);
  const outcome = $('outcome');
  // `read` words a reading "#525 at 120,40 24x14": the page keeps the number.
  outcome.textContent = explained.status === 1 ? 'reads ' + explained.outcome.split(' at ')[0] : explained.outcome;
  outcome.className = explained.status === 1 ? 'read' : explained.status === 2 ? 'refused' : '';
  $('reason').textContent = explained.decided ? explained.decided.reason : '';
  const digits = $('digits');
  digits.disabled = false;
  if (fromClick) {
    // What the built-in table reads is offered as the label: it reads nothing wrong.
    digits.value = explained.status === 1 ? explained.digits : '';
    if (digits.value)
      await saveLabel();
    else if (capture.label)
      await saveLabel();
    digits.focus();
    digits.select();
  }
}

async function saveLabel() {
  clearTimeout(state.saveTimer);
  state.dirty = false;
  const capture = state.captures[state.current];
  const digits = $('digits').value;
  if (!state.point || (digits && !/^[0-9]{1,6}$/.test(digits)))
    return;
  try {
    showState(await api('/api/label', { id: capture.id, point: state.point, digits }));
    $('saved').textContent = digits ? 'saved' : 'label removed';
  } catch (error) {
    $('saved').textContent = error.message;
  }
}

function nextUnlabelled() {
  const n = state.captures.length;
  for (let step = 1; step <= n; ++step) {
    const i = (state.current + step) % n;
    if (!state.captures[i].label)
      return i;
  }
  return -1;
}

function showCoverage(coverage) {
  const box = $('coverage-table');
  box.classList.remove('muted');
  box.replaceChildren();
  if (!coverage.length) {
    box.textContent = 'No labels yet.';
    return;
  }
  const table = document.createElement('table');
  const head = table.createTHead().insertRow();
  head.insertAdjacentHTML('beforeend', '<th title="the \'#\' box, width × height, and the digits\' height">\'#\' / digits</th>');
  for (let d = 0; d < 10; ++d)
    head.insertAdjacentHTML('beforeend', `<th class="digit">${d}</th>`);
  const body = table.createTBody();
  const advice = [];
  for (const size of coverage) {
    const row = body.insertRow();
    const name = `${size.sign[0]}×${size.sign[1]} / ${size.digit_height} px`;
    row.insertCell().textContent = name;
    const missing = [];
    for (let d = 0; d < 10; ++d) {
      const cell = row.insertCell();
      const shown = size.shown.includes(String(d));
      cell.className = 'digit ' + (shown ? 'shown' : 'missing');
      cell.textContent = shown ? '✓' : String(d);
      if (!shown)
        missing.push(d);
    }
    if (missing.length)
      advice.push(`at ${name}: numbers with ${missing.join(', ')}`);
  }
  box.append(table);
  const next = document.createElement('p');
  next.className = 'next';
  next.textContent = advice.length ? 'Label next ' + advice.join('; ') + '.' : 'The labels show every digit at every size.';
  box.append(next);
}

function showReport(report) {
  $('report').hidden = false;
  const summary = $('report-summary');
  summary.textContent = report.summary;
  if (report.written) {
    summary.append(' ');
    const file = document.createElement('code');
    file.textContent = report.written;
    summary.append(file);
  }
  summary.className = report.wrong > 0 || !report.written ? 'failed' : '';
  const body = $('report-table').tBodies[0];
  body.replaceChildren();
  for (const line of report.labels) {
    const row = body.insertRow();
    row.insertCell().textContent = line.id;
    row.insertCell().textContent = '#' + line.digits;
    const outcome = row.insertCell();
    outcome.className = line.outcome;
    outcome.textContent = line.text;
    const index = state.captures.findIndex((c) => c.id === line.id);
    if (index >= 0)
      row.addEventListener('click', () => select(index));
  }
  const leftOut = $('left-out');
  leftOut.replaceChildren();
  for (const l of report.left_out) {
    const item = document.createElement('li');
    item.textContent = `${l.id}${l.glyph ? ` '${l.glyph}'` : ''}: ${l.why}`;
    leftOut.append(item);
  }
  $('left-out-title').hidden = report.left_out.length === 0;
  if (report.coverage)
    showCoverage(report.coverage);
  $('table').textContent = report.guard_passed ? 'readings with the learned table' : 'readings with the built-in table';
  if (state.point && state.current >= 0)
    explainAt(state.point, false);
}

function start() {
  $('picture').addEventListener('click', (event) => {
    if (state.current < 0)
      return;
    const image = $('image');
    const bounds = image.getBoundingClientRect();
    const x = Math.floor((event.clientX - bounds.left) / bounds.width * image.naturalWidth);
    const y = Math.floor((event.clientY - bounds.top) / bounds.height * image.naturalHeight);
    explainAt([x, y], true);
  });
  $('digits').addEventListener('input', () => {
    state.dirty = true;
    clearTimeout(state.saveTimer);
    state.saveTimer = setTimeout(saveLabel, 250);
  });
  $('label-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    await saveLabel();
    const next = nextUnlabelled();
    if (next >= 0)
      select(next);
  });
  $('zoom').addEventListener('change', () => {
    state.zoom = Number($('zoom').value);
    layout();
    if (state.explained)
      drawExplanation(state.explained);
  });
  $('learn').addEventListener('click', async () => {
    const button = $('learn');
    button.disabled = true;
    button.textContent = 'Learning…';
    try {
      showReport(await api('/api/learn', {}));
    } catch (error) {
      $('report').hidden = false;
      $('report-summary').textContent = 'Learning failed: ' + error.message;
      $('report-summary').className = 'failed';
      $('report-table').tBodies[0].replaceChildren();
    } finally {
      button.disabled = false;
      button.textContent = 'Learn';
    }
  });
  api('/api/captures').then((server) => {
    showState(server);
    if (state.captures.length)
      select(Math.max(0, nextUnlabelled()));
    document.body.dataset.ready = 'true';
  }).catch((error) => {
    $('summary').textContent = 'Cannot list the captures: ' + error.message;
  });
}

start();
