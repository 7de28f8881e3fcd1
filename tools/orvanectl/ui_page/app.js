// The control page: one feed of the driver's state from orvanectl ui, and requests that run
// orvanectl's own commands. Every address is relative, so the token in the page's path comes along.
'use strict';

const $ = (id) => document.getElementById(id);
const WINDOW_SECONDS = 60;
const points = []; // {t, avg, raw, thresh, hyst}
let lastStatus = {};
let firstIpd = true;
let firstBri = true;

function text(id, value) { $(id).textContent = value === undefined || value === '' ? '–' : value; }

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body),
  });
  return response.json();
}

function showReply(result) {
  const lines = [];
  if (result.out) lines.push(result.out.trimEnd());
  if (result.err) lines.push(result.err.trimEnd());
  if (result.error) lines.push(result.error);
  $('reply').textContent = (lines.join('\n') || '(no output)') + (result.code !== undefined ? `\n(exit code ${result.code})` : '');
}

async function send(command) {
  const result = await post('api/command', {words: command.split(' ')});
  showReply(result);
  return result;
}

function drawChart() {
  const canvas = $('chart');
  const ctx = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  ctx.clearRect(0, 0, w, h);
  if (points.length === 0) return;
  const now = points[points.length - 1].t;
  let top = 1;
  for (const p of points) top = Math.max(top, p.avg, p.raw, p.thresh + p.hyst);
  top *= 1.1;
  const x = (t) => w - ((now - t) / WINDOW_SECONDS) * w;
  const y = (v) => h - (v / top) * h;
  const last = points[points.length - 1];
  // The on/off band around the threshold in force.
  ctx.fillStyle = 'rgba(207, 34, 46, 0.12)';
  ctx.fillRect(0, y(last.thresh + last.hyst), w, y(Math.max(0, last.thresh - last.hyst)) - y(last.thresh + last.hyst));
  const line = (key, colour, width) => {
    ctx.strokeStyle = colour; ctx.lineWidth = width; ctx.beginPath();
    points.forEach((p, i) => (i ? ctx.lineTo(x(p.t), y(p[key])) : ctx.moveTo(x(p.t), y(p[key]))));
    ctx.stroke();
  };
  line('thresh', '#cf222e', 1.5);
  line('raw', '#8c959f', 1);
  line('avg', '#0969da', 2.5);
  canvas.dataset.points = String(points.length);
  canvas.dataset.lastAvg = String(last.avg);
}

function showStatus(status, seconds) {
  lastStatus = status;
  const worn = status.proximity === 'true';
  text('worn', status.proximity === undefined ? '' : worn ? 'Worn' : 'Not worn');
  text('source', status.source === 'manual' ? '(forced)' : status.source ? '(sensor)' : '');
  $('presence').dataset.worn = String(worn);
  text('avg', status.averaged_prox); text('raw', status.prox_raw); text('thresh', status.eff_thresh);
  if (status.averaged_prox !== undefined) {
    const thresh = Number(status.eff_thresh), hyst = Number(status.hyst || 0);
    text('on-at', String(thresh + hyst)); text('off-at', String(Math.max(0, thresh - hyst)));
    points.push({t: seconds, avg: Number(status.averaged_prox), raw: Number(status.prox_raw), thresh, hyst});
    while (points.length && points[0].t < seconds - WINDOW_SECONDS) points.shift();
  }
  drawChart();
  text('ipd-now', status.ipd === 'unknown' ? 'unknown' : status.ipd);
  const mm = parseFloat(status.ipd);
  if (firstIpd && !Number.isNaN(mm)) { firstIpd = false; $('ipd-mm').value = mm; $('ipd-range').value = mm; }
}

function showLed(led) {
  text('led-conn', led.conn); text('led-transport', led.transport);
  text('led-port', led.host !== undefined ? `host ${led.host || '(none)'}` : led.port !== undefined ? `port ${led.port || '(none)'}` : '');
  text('led-bri', led.bri); text('led-ceiling', led.ceiling);
  if (firstBri && led.bri !== undefined) { firstBri = false; $('bri').value = led.bri; $('bri-value').value = led.bri; }
  if (led.err) text('led-conn', `${led.conn} (${led.err})`);
}

function setDown(down) {
  $('down').hidden = !down;
  document.body.dataset.driver = down ? 'down' : 'up';
  for (const id of ['presence', 'leds', 'ipd']) $(id).classList.toggle('muted', down);
}

function listen() {
  const events = new EventSource('api/events');
  events.onopen = () => text('connection', 'Connected');
  events.onmessage = (event) => {
    const snapshot = JSON.parse(event.data);
    const down = snapshot.driver === 'down';
    setDown(down);
    text('connection', down ? 'Driver not running' : 'Driver running');
    if (!down) { showStatus(snapshot.status, snapshot.seconds); showLed(snapshot.led); showBoard(snapshot.board || {}); }
  };
  events.onerror = () => text('connection', 'The control page server is not answering (orvanectl ui stopped?)');
}

function hex(input) { return input.value.slice(1); }

// What the board shows now, as the driver knows it: ten colours (all dark when it is off), or
// not known while it shows its own state or is not reached.
const WHOSE = {user: 'set by you', daemon: 'the companion daemon\'s'};
function showBoard(board) {
  const colours = /^[0-9A-F]{6}(,[0-9A-F]{6}){9}$/.test(board.picture || '') ? board.picture.split(',') : null;
  const strip = $('shown');
  const shown = colours ? colours.join(' ') : 'unknown';
  if (strip.dataset.colours !== shown) {
    strip.replaceChildren(...Array.from({length: 10}, (_, i) => {
      const s = document.createElement('span');
      if (colours) s.style.background = `#${colours[i]}`; else s.className = 'unknown';
      return s;
    }));
    strip.dataset.colours = shown;
    strip.setAttribute('aria-label', colours ? `LEDs 1 to 10: ${shown}` : 'not known');
  }
  const notes = [];
  if (board.power === 'off') notes.push('switched off');
  else if (!colours) notes.push(board.power === 'on' ? 'showing its own pattern' : 'not known');
  if (WHOSE[board.by]) notes.push(WHOSE[board.by]);
  $('shown-note').textContent = notes.length ? `(${notes.join(', ')})` : '';
}

function swatches() {
  const box = $('swatches');
  for (let i = 0; i < 10; ++i) {
    const label = document.createElement('label');
    const input = document.createElement('input');
    input.type = 'color'; input.value = '#ff8000'; input.id = `led-${i}`;
    input.setAttribute('aria-label', `LED ${i + 1}`);
    input.addEventListener('change', () => send(`halolight set ${i} ${hex(input)}`));
    label.append(input, document.createTextNode(String(i + 1)));
    box.append(label);
  }
}

async function loadDaemon() {
  const config = await (await fetch('api/daemon-config')).json();
  text('daemon-file', config.path ? `${config.path}${config.problem ? ' – ' + config.problem : ''}` : config.problem);
  for (const key of ['greeting', 'present', 'absent']) $(`d-${key}`).value = `#${config[key]}`;
  $('d-brightness').value = config.brightness;
}

async function doctor() {
  const list = $('checks');
  list.replaceChildren(Object.assign(document.createElement('li'), {textContent: 'Checking…'}));
  const result = await (await fetch('api/doctor')).json();
  list.replaceChildren(...result.checks.map((check) => {
    const item = document.createElement('li');
    const verdict = Object.assign(document.createElement('span'), {className: `verdict ${check.verdict}`, textContent: check.verdict.toUpperCase()});
    item.append(verdict, document.createTextNode(`${check.name}: ${check.detail}`));
    if (check.advice) item.append(Object.assign(document.createElement('span'), {className: 'advice', textContent: `Fix: ${check.advice}`}));
    return item;
  }));
}

function wire() {
  for (const button of document.querySelectorAll('[data-command]')) {
    button.addEventListener('click', () => send(button.dataset.command));
  }
  const bri = $('bri');
  bri.addEventListener('input', () => { $('bri-value').value = bri.value; });
  bri.addEventListener('change', () => { $('bri-value').value = bri.value; send(`halolight bri ${bri.value}`); });
  $('fill-apply').addEventListener('click', () => send(`halolight fill ${hex($('fill'))}`));
  $('swatches-apply').addEventListener('click', () => {
    send(`halolight fill ${[...Array(10).keys()].map((i) => hex($(`led-${i}`))).join(' ')}`);
  });
  const range = $('ipd-range'), mm = $('ipd-mm');
  range.addEventListener('input', () => { mm.value = range.value; });
  mm.addEventListener('input', () => { range.value = mm.value; });
  $('ipd-apply').addEventListener('click', () => {
    const value = Number(mm.value);
    if (!(value >= 48 && value <= 75)) { $('reply').textContent = 'The IPD is 48 to 75 mm.'; return; }
    send(`ipd ${value}`);
  });
  $('daemon-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const body = {greeting: hex($('d-greeting')), present: hex($('d-present')), absent: hex($('d-absent')), brightness: Number($('d-brightness').value)};
    const result = await post('api/daemon-config', body);
    $('reply').textContent = result.ok ? `Saved ${result.path}` : `Not saved: ${result.problem || result.error}`;
    // The file line and the install checks describe the file as it now is.
    if (result.ok) { loadDaemon(); doctor(); }
  });
  $('doctor-run').addEventListener('click', doctor);
  for (const action of ['register', 'unregister']) {
    $(action).addEventListener('click', async () => { showReply(await post('api/register', {action})); doctor(); });
  }
}

swatches();
wire();
listen();
loadDaemon();
doctor();
