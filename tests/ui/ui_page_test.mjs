// orvanectl ui in a real browser: Debian's chromium, headless, through the DevTools protocol,
// against the development host's simulated headset and LED board.
// node ui_page_test.mjs --chromium PATH --orvanectl PATH --devhost PATH [--wine] --screenshot PNG
// Under Wine (--wine, Windows programs) the simulated board is the network one on the loopback
// (the serial one needs a COM port mapped to a pty), and the daemon's colours are not edited.
import {spawn} from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, arg, i, all) => {
  if (arg.startsWith('--')) pairs.push([arg.slice(2), all[i + 1] && !all[i + 1].startsWith('--') ? all[i + 1] : true]);
  return pairs;
}, []));
// Waits for what must happen give up only after the generous wait: a loaded machine is slow, not wrong.
const WAIT = 60000;
let passed = 0, failed = 0;
const children = [];

function check(name, ok, detail = '') {
  if (ok) { passed++; console.log(`ok: ${name}`); } else { failed++; console.log(`FAIL: ${name} ${detail}`); }
}

async function until(what, test) {
  const end = Date.now() + WAIT;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function start(program, programArgs, env) {
  const command = args.wine ? 'wine' : program;
  const child = spawn(command, args.wine ? [program, ...programArgs] : programArgs, {env: {...process.env, ...env}, stdio: ['pipe', 'pipe', 'pipe']});
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  child.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  children.push(child);
  return child;
}

function devhost(env) {
  const board = ['--sim-board', args.wine ? 'net' : 'serial'];
  const child = start(args.devhost, ['--sim-headset', '--wear-key', ...board, '--set', 'report_rate_ms=50'], env);
  return until('the devhost to initialize', () => child.output.includes('initialized successfully')).then(() => child);
}

function raw(address, {method = 'GET', headers = {}, path: where}) {
  const url = new URL(address);
  return new Promise((resolve, reject) => {
    const request = http.request({host: '127.0.0.1', port: url.port, method, path: where, headers}, (response) => {
      response.resume();
      response.on('end', () => resolve(response));
    });
    request.on('error', reject);
    request.end(method === 'POST' ? '{"words":["proximity","on"]}' : undefined);
  });
}

const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-ui-test-'));
// The driver's sockets (XDG_STATE_HOME) and temporary files (XDG_RUNTIME_DIR) of this run alone,
// and the user's own daemon colours (XDG_CONFIG_HOME), which the daemon reads and the page edits.
const env = {XDG_RUNTIME_DIR: runtime, XDG_STATE_HOME: runtime, XDG_CONFIG_HOME: path.join(runtime, 'config')};
const daemonConfig = path.join(env.XDG_CONFIG_HOME, 'orvane-proximity', 'orvane_halolight_ctl.conf');
fs.mkdirSync(path.dirname(daemonConfig), {recursive: true});
fs.writeFileSync(daemonConfig, '# my colours\ngreeting = 00a0ff\npresent = 00ff40\nabsent = ff4000\nbrightness = 128\n');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-ui-chromium-'));
let browser;
try {
  let driver = await devhost(env);
  const ui = start(args.orvanectl, ['ui', '--no-browser', '--linger', '2'], env);
  const address = await until('the page address', () => (ui.output.match(/is at (http:\S+)/) || [])[1]);
  const chromiumArgs = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) chromiumArgs.push('--no-sandbox');
  browser = await puppeteer.launch({executablePath: args.chromium, args: chromiumArgs, headless: true});
  const page = await browser.newPage();
  await page.setViewport({width: 1000, height: 900});
  await page.goto(address, {waitUntil: 'load'});
  const load = await page.evaluate(() => performance.getEntriesByType('navigation')[0].duration);
  console.log(`page load: ${load.toFixed(1)} ms (navigation start to load end)`);
  check('the page loads', (await page.title()) === 'Orvane Proximity');
  const field = (id) => page.$eval(`#${id}`, (e) => e.textContent);
  const reply = () => field('reply');

  {
    await until('the first status', async () => (await field('avg')) !== '–');
    const before = Number(await page.$eval('#chart', (c) => c.dataset.lastAvg));
    driver.stdin.write('\n'); // the headset is put on
    await until('presence', () => page.$eval('#presence', (s) => s.dataset.worn === 'true'));
    const on = Number(await page.$eval('#chart', (c) => c.dataset.lastAvg));
    check('the chart rises as the headset is put on', on > before, `${before} -> ${on}`);
    // The companion daemon asks for the presence itself, and may skip a round while the pipe is
    // busy: it has seen the headset on before it is taken off, so that it shows the off next.
    await until('the daemon to see the headset on', () => driver.output.includes('halolight_ctl: headset on'));
    driver.stdin.write('\n'); // and taken off
    await until('no presence', () => page.$eval('#presence', (s) => s.dataset.worn === 'false'));
    const off = Number(await page.$eval('#chart', (c) => c.dataset.lastAvg));
    check('the chart falls as the headset is taken off', off < on, `${on} -> ${off}`);

    {
      // The simulated board's latest row: ten cells of [red, green, blue] as the terminal draws them.
      const lastRow = () => {
        const row = driver.output.split('\n').filter((l) => l.includes('Halolight strip')).slice(-1)[0] || '';
        return [...row.matchAll(/\x1b\[48;2;(\d+);(\d+);(\d+)m/g)].map((m) => m.slice(1).map(Number));
      };
      const boardShows = (test) => { const row = lastRow(); return row.length === 10 && row.every(test); };
      const boardNow = (colour, note) => page.$eval('#shown', (s, c) => s.dataset.colours === Array(10).fill(c).join(' '), colour)
        .then(async (same) => same && (await field('shown-note')).includes(note));

      // The daemon shows the headset taken off in its colour; the page's "board now" shows that
      // picture as the driver reads it back, and whose it is. Only then the page paints, so that
      // the daemon's fill does not come after the page's.
      await until('the daemon to see the headset off', () => /halolight_ctl: headset on[\s\S]*halolight_ctl: headset off/.test(driver.output));
      await until('the daemon\'s colour in the board-now swatches', () => boardNow('FF4000', 'daemon'));
      check('a colour the daemon set shows in the board-now swatches', true);

      // A colour picked reaches the simulated board (scaled there by the ceiling and brightness),
      // and the page's "board now" shows it as the driver reads it back.
      await page.$eval('#fill', (input) => { input.value = '#00ff00'; });
      await page.click('#fill-apply');
      await until('the fill reply', async () => (await reply()).includes('OK fill=00FF00 leds=10'));
      await until('a green strip', () => boardShows(([r, g, b]) => r === 0 && g > 0 && b === 0));
      check('a colour picked reaches the simulated board', true);
      await until('green in the board-now swatches', () => boardNow('00FF00', 'set by you'));
      check('the board-now swatches show the picture', true);

      // The daemon's colours edited in the page: its file changes, the running daemon reloads
      // it and fills the strip in the new colour of a headset that is off.
      if (!args.wine) {
        await until('the daemon file shown', async () => (await field('daemon-file')).startsWith(daemonConfig));
        await page.$eval('#d-absent', (input) => { input.value = '#ff00ff'; });
        await page.click('#daemon-form button[type=submit]');
        await until('the save reply', async () => (await reply()) === `Saved ${daemonConfig}`);
        const saved = fs.readFileSync(daemonConfig, 'utf8');
        check('the page writes the daemon\'s own file, keeping its comments',
          saved.includes('absent = ff00ff') && saved.startsWith('# my colours\n'), saved);
        const checks = () => page.$eval('#checks', (list) => list.textContent);
        await until('the install check of the saved file', async () => (await checks()).includes(
          `daemon configuration: ${daemonConfig} (present 00ff40, absent ff00ff, brightness 128)`));
        check('the install checks show the saved colours', true);
        await until('a magenta strip from the daemon', () => boardShows(([r, g, b]) => r > 0 && g === 0 && b > 0));
        check('the daemon reloads its edited colours and the board shows them', true);
        await until('the daemon\'s new colour in the board-now swatches', () => boardNow('FF00FF', 'daemon'));
        check('the daemon\'s new colour shows in the board-now swatches', true);
      }

      // Another client's colour (not the page's) shows as well.
      const other = async () => {
        const client = start(args.orvanectl, ['halolight', 'fill', '0000ff'], env);
        await client.ended;
        return client.output.includes('OK fill=0000FF leds=10'); // the pipe may be busy: again
      };
      await until('another client\'s fill', other);
      await until('blue in the board-now swatches', () => boardNow('0000FF', 'set by you'));
      check('a colour set by another client shows in the board-now swatches', true);
      await until('a blue strip', () => boardShows(([r, g, b]) => r === 0 && g === 0 && b > 0));

      // The brightness sent from the page dims the strip at the board (the daemon's 128 before).
      const blue = lastRow()[0][2];
      await page.$eval('#bri', (input) => { input.value = '20'; input.dispatchEvent(new Event('change')); });
      await until('the brightness reply', async () => (await reply()).includes('OK bri=20 ceiling=50'));
      await until('the brightness shown', async () => (await field('led-bri')) === '20');
      check('the brightness control sends its command', true);
      await until('a dimmer blue strip', () => boardShows(([r, g, b]) => r === 0 && g === 0 && b > 0 && b < blue));
      check('the brightness reaches the simulated board', true);
    }

    await page.$eval('#ipd-mm', (input) => { input.value = '64'; });
    await page.click('#ipd-apply');
    await until('the IPD reply', async () => (await reply()).includes('OK ipd=64.0mm'));
    await until('the IPD shown', async () => (await field('ipd-now')) === '64.0mm');
    check('the IPD control sends its command', true);

    await until('a minute of chart', () => page.$eval('#chart', (c) => Number(c.dataset.points) >= 20));
    await page.screenshot({path: args.screenshot, fullPage: true});

    // Under Wine the Windows program is ended with its Wine process: its pipe goes with it.
    driver.kill(args.wine ? 'SIGKILL' : 'SIGINT');
    await driver.ended;
    await until('the driver-down notice', () => page.$eval('#down', (s) => !s.hidden));
    check('the driver-down state appears', true);
    driver = await devhost(env);
    await until('the notice to clear', () => page.$eval('#down', (s) => s.hidden));
    check('the driver-down state clears', true);
  }

  // Every control has a name a screen reader says, and each is reached by the keyboard.
  const unnamed = await page.$$eval('button, input, select, textarea', (controls) => controls.filter((c) =>
    !(c.labels && c.labels.length) && !c.getAttribute('aria-label') && !c.textContent.trim()).map((c) => c.outerHTML));
  check('every control is labelled', unnamed.length === 0, unnamed.join(' '));
  const unreachable = await page.$$eval('button, input', (controls) => controls.filter((c) => c.tabIndex < 0 || c.disabled).length);
  check('every control is keyboard reachable', unreachable === 0, `${unreachable}`);
  await page.keyboard.press('Tab');
  check('Tab moves to a control', await page.evaluate(() => ['BUTTON', 'INPUT'].includes(document.activeElement.tagName)));
  // 200 % zoom of a 1000 px window: 500 CSS pixels, and nothing wider than the window.
  await page.setViewport({width: 500, height: 900, deviceScaleFactor: 2});
  const wide = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  check('readable at 200 % zoom without scrolling sideways', wide <= 0, `${wide} px too wide`);

  const url = new URL(address);
  const own = url.pathname;
  const cases = [
    ['a request without the token is refused', {path: '/'}],
    ['a wrong token is refused', {path: '/' + '0'.repeat(64) + '/'}],
    ['a foreign Host is refused', {path: own, headers: {Host: `rebound.example:${url.port}`}}],
    ['a foreign Origin is refused', {path: own + 'api/command', method: 'POST', headers: {Origin: 'http://evil.example', 'Content-Type': 'application/json'}}],
  ];
  for (const [name, request] of cases) {
    const response = await raw(address, request);
    check(name, response.statusCode === 403, `status ${response.statusCode}`);
  }
  check('the page itself is served', (await raw(address, {path: own})).statusCode === 200);

  await page.close();
  const ended = await Promise.race([ui.ended, new Promise((r) => setTimeout(() => r(null), WAIT))]);
  check('closing the last page ends orvanectl ui', ended !== null && ended.code === 0, ui.output);

  if (!args.wine) {
    // Opened in the default browser: the launcher is given a file only this user can read, which
    // forwards to the page; the token is never on a command line, and the file goes at the end.
    const fake = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-ui-opener-'));
    fs.writeFileSync(path.join(fake, 'xdg-open'),
      `#!/bin/sh\nprintf '%s\\n' "$@" > "${fake}/argv"\nstat -c %a "$1" > "${fake}/mode"\n`, {mode: 0o755});
    const opened = start(args.orvanectl, ['ui', '--linger', '2'], {...env, PATH: `${fake}:${process.env.PATH}`});
    const openedAt = await until('the second address', () => (opened.output.match(/is at (http:\S+)/) || [])[1]);
    const handed = await until('the launcher', () => fs.existsSync(path.join(fake, 'mode')) && fs.readFileSync(path.join(fake, 'argv'), 'utf8').trim());
    const token = new URL(openedAt).pathname.split('/')[1];
    check('the browser is handed a file, not the address', !handed.includes(token) && fs.existsSync(handed), handed);
    check('the file is for this user alone', fs.readFileSync(path.join(fake, 'mode'), 'utf8').trim() === '600');
    const forwarded = await browser.newPage();
    await forwarded.goto(`file://${handed}`);
    await until('the forward to the page', async () => forwarded.url() === openedAt && (await forwarded.title()) === 'Orvane Proximity');
    check('the file forwards to the page', true);
    await forwarded.close();
    const done = await Promise.race([opened.ended, new Promise((r) => setTimeout(() => r(null), WAIT))]);
    check('the forwarding file is gone when orvanectl ui ends', done !== null && done.code === 0 && !fs.existsSync(handed), opened.output);
    fs.rmSync(fake, {recursive: true, force: true});
  } else {
    // Windows hands the address to the default browser (Wine passes it on to xdg-open); there a
    // command line is the user's own.
    const fake = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-ui-opener-'));
    fs.writeFileSync(path.join(fake, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" > "${fake}/argv"\n`, {mode: 0o755});
    const opened = start(args.orvanectl, ['ui', '--linger', '2'], {...env, PATH: `${fake}:${process.env.PATH}`});
    const openedAt = await until('the second address', () => (opened.output.match(/is at (http:\S+)/) || [])[1]);
    const handed = await until('the browser', () => fs.existsSync(path.join(fake, 'argv')) && fs.readFileSync(path.join(fake, 'argv'), 'utf8').trim());
    check('the default browser is given the page', handed === openedAt, handed);
    const second = await browser.newPage();
    await second.goto(handed);
    check('the page it was given loads', (await second.title()) === 'Orvane Proximity');
    await second.close();
    const done = await Promise.race([opened.ended, new Promise((r) => setTimeout(() => r(null), WAIT))]);
    check('orvanectl.exe ui ends after its page closed', done !== null && done.code === 0, opened.output);
    fs.rmSync(fake, {recursive: true, force: true});
  }
  driver.kill(args.wine ? 'SIGKILL' : 'SIGINT');
  await driver.ended;
} catch (error) {
  failed++;
  console.log(`FAIL: ${error.message}`);
  for (const child of children) console.log(child.output.split('\n').slice(-15).join('\n'));
} finally {
  if (browser) await browser.close();
  for (const child of children) if (child.exitCode === null) child.kill('SIGKILL');
  fs.rmSync(profile, {recursive: true, force: true});
  fs.rmSync(runtime, {recursive: true, force: true});
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
