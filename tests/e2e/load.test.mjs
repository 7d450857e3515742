// The shell under load in the real engine: a hundred thousand requests from one
// page, and pages that go away with requests still in flight.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { onlyOnLinux, page, useDisplayAndServer } from './harness.mjs';
import { makeHome, startShellWithEnv, reportOf, loadPageBody, pongRoute, smallFileText } from './load_support.mjs';

// Replies to the slow route come this long after its request arrives: well after
// the page that sent it has gone. The window.close() case waits longer, to see
// that the shell ends without waiting for them.
const SLOW_MS = 3000;
const SLOW_CLOSE_MS = 15000;
let slowMs = SLOW_MS;
const slowSeen = []; // arrival times of the slow requests

// Defines sendInFlight(client): sends 1,000 requests of the mix with the page's
// own callback ids (2^33 + 2k, success, and 2^33 + 2k + 1, error), every fifth an
// HTTP request to the slow route, and returns the array into which the
// callbacks push the request numbers they answer (-k - 1 for an error).
const inFlightBurst = String.raw`
  const newClient = () => window.__KORVEL__.korvel.invoke('korvel',
    { __korvelModule: 'Http', message: { cmd: 'createClient' } });
  function sendInFlight(client) {
    const BASE = 2 ** 33;
    const answered = [];
    for (let k = 0; k < 1000; k++) {
      const [module, message] = [
        ['App', { cmd: 'getAppName' }],
        ['Path', { cmd: 'basename', path: 'Z:\\a\\b' + k }],
        ['Fs', { cmd: 'readTextFile', path: 'small.txt', options: { dir: 11 } }],
        ['Event', { cmd: 'emit', event: 'in-flight', payload: k }],
        ['Http', { cmd: 'httpRequest', client, options: {
          method: 'GET', url: location.origin + '/slow?k=' + k, responseType: 2 } }],
      ][k % 5];
      window['_' + (BASE + 2 * k)] = () => answered.push(k);
      window['_' + (BASE + 2 * k + 1)] = () => answered.push(-k - 1);
      window.__KORVEL_IPC__({ cmd: 'korvel', __korvelModule: module, message, callback: BASE + 2 * k, error: BASE + 2 * k + 1 });
    }
    return answered;
  }
`;

const pages = {
  '/load': page(loadPageBody),
  '/pong': pongRoute,
  '/slow': (req, res) => {
    slowSeen.push(Date.now());
    res.on('error', () => {});
    const timer = setTimeout(() => res.end('slow'), slowMs);
    res.on('close', () => clearTimeout(timer));
  },
  // First load: reloads, and sends 1,000 requests as the document goes. Second load: catches the
  // stale-reply warnings, then checks the bridge still answers.
  '/reload': page(String.raw`
    if (!sessionStorage.getItem('reloaded')) {
      sessionStorage.setItem('reloaded', '1');
      ${inFlightBurst}
      const client = await newClient();
      // Sent as the old document goes, so that all of them are in flight across the reload.
      window.addEventListener('pagehide', () => {
        const answered = sendInFlight(client);
        sessionStorage.setItem('answered', JSON.stringify(answered));
      });
      location.reload();
      return;
    }
    const warnings = [];
    console.warn = (m) => warnings.push(String(m));
    await new Promise((r) => setTimeout(r, ${SLOW_MS} + 2000));
    const name = await window.__KORVEL__.app.getName();
    report('reload', { warnings, answered: JSON.parse(sessionStorage.getItem('answered')), name });`),
  // 1,000 requests (200 of them slow HTTP requests), then the page closes its window.
  '/close': page(String.raw`
    ${inFlightBurst}
    sendInFlight(await newClient());
    window.close();`),
};

const env = useDisplayAndServer(pages);

test('100,000 mixed requests in bursts of 1,000: each answered exactly once, with its own value', { timeout: 600000 }, async () => {
  const home = makeHome();
  fs.writeFileSync(path.join(home.home, 'small.txt'), smallFileText);
  const shell = startShellWithEnv(env.server.origin + '/load', env.display, home.env);
  let ended;
  try {
    const t0 = Date.now();
    const r = await reportOf(env.server, shell, 'load', 540000);
    const wallMs = Date.now() - t0;
    console.log(`100,000 requests: ${r.elapsedMs} ms in the page, ${wallMs} ms from start to report; ` +
      `bursts of 1,000: min ${r.burstMs.min} ms, median ${r.burstMs.median} ms, max ${r.burstMs.max} ms`);
    assert.equal(r.lostBurst, null, 'a burst never completed');
    assert.deepEqual(r.histogram, { 1: 100000 }, 'replies per request (key: number of replies)');
    assert.equal(r.warningCount, 0, 'stale-callback warnings: ' + JSON.stringify(r.warnings));
    assert.deepEqual(r.rejected, []);
    assert.equal(r.wrongCount, 0, 'wrong values: ' + JSON.stringify(r.wrong));
    for (const [module, counts] of Object.entries(r.perModule))
      assert.deepEqual(counts, { sent: 20000, resolved: 20000, rejected: 0 }, module);
    assert.deepEqual(r.eventHistogram, { 1: 20000 }, 'deliveries per emitted event');
  } finally {
    ended = await shell.stop();
    home.remove();
  }
  assert.equal(ended.code, 0);
});

const STALE = /^\[KORVEL\] Couldn't find callback id (\d+) in window\. This happens when the app is reloaded while Korvel is running an asynchronous operation\.$/;

test('a reload with 1,000 requests in flight: late replies only warn, once each, and the new page is served', {
  // Headless Chromium reports nothing of a document's pagehide to its DevTools
  // session (neither its console nor its binding calls: measured), so the
  // page cannot send its requests as it goes.
  skip: onlyOnLinux('the Chromium page host sees no calls made in pagehide'),
}, async () => {
  const home = makeHome();
  fs.writeFileSync(path.join(home.home, 'small.txt'), smallFileText);
  slowSeen.length = 0;
  const shell = startShellWithEnv(env.server.origin + '/reload', env.display, home.env);
  let ended;
  try {
    const r = await reportOf(env.server, shell, 'reload', 30000);
    assert.equal(r.name, 'Korvel');
    const base = 2 ** 33;
    const warned = r.warnings.map((w) => {
      const m = STALE.exec(w);
      assert.ok(m, 'not the stale-callback warning: ' + w);
      const offset = Number(BigInt(m[1]) - BigInt(base));
      assert.ok(offset >= 0 && offset < 2000 && offset % 2 === 0, 'a warning for an id the page never sent, or an error reply: ' + w);
      return offset / 2;
    });
    assert.equal(new Set(warned).size, warned.length, 'a request warned twice');
    // No request is both answered in the old page and warned about in the new one.
    assert.deepEqual(warned.filter((k) => r.answered.includes(k)), []);
    assert.ok(r.answered.every((k) => k >= 0), 'a request failed before the reload');
    // Every slow request reached the server before the reload and was answered after it.
    assert.equal(slowSeen.length, 200);
    const slow = warned.filter((k) => k % 5 === 4).sort((a, b) => a - b);
    assert.deepEqual(slow, Array.from({ length: 200 }, (_, i) => 5 * i + 4));
    console.log(`reload: ${r.answered.length} answered before it, ${warned.length} warned after it`);
  } finally {
    ended = await shell.stop();
    home.remove();
    env.server.reports.clear();
  }
  assert.equal(ended.code, 0);
});

test("window.close() with 1,000 requests in flight, slow HTTP requests among them: the process ends with 0", async () => {
  const home = makeHome();
  fs.writeFileSync(path.join(home.home, 'small.txt'), smallFileText);
  slowSeen.length = 0;
  slowMs = SLOW_CLOSE_MS;
  const shell = startShellWithEnv(env.server.origin + '/close', env.display, home.env);
  try {
    const t0 = Date.now();
    let timer;
    const ended = await Promise.race([shell.exited, new Promise((r) => (timer = setTimeout(r, 30000, null)))]);
    clearTimeout(timer);
    assert.ok(ended, 'the shell did not end after window.close()');
    assert.equal(ended.signal, null);
    assert.equal(ended.code, 0);
    assert.equal(env.server.reports.get('error'), undefined);
    // The slow requests were on their way when the window closed, and the
    // process ended without waiting for their answers.
    assert.ok(slowSeen.length > 0, 'no slow request reached the server');
    const afterFirst = Date.now() - slowSeen[0];
    console.log(`window.close(): ${slowSeen.length} slow requests in flight; the process ended ${Date.now() - t0} ms ` +
      `after start, ${afterFirst} ms after the first slow request arrived`);
    assert.ok(afterFirst < SLOW_CLOSE_MS, 'the process waited for the answers of requests in flight');
  } finally {
    slowMs = SLOW_MS;
    await shell.stop().catch(() => {});
    home.remove();
    env.server.reports.clear();
  }
});
