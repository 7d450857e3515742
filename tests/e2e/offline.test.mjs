// A start address the service cannot be reached at: the shell's own offline
// page, its retries (by itself and by its button), and pages that do load,
// even with an error status, shown as their server sent them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { page, sleep, startServer, startShell, until, reportsSeen, useDisplayAndServer, windowsBuild } from './harness.mjs';

const env = useDisplayAndServer({
  '/server-error': (req, res) => {
    res.writeHead(500, { 'content-type': 'text/html; charset=utf-8' });
    res.end(page(`
      const name = await window.__KORVEL__.app.getName();
      if (document.readyState === 'loading') await new Promise((r) => addEventListener('DOMContentLoaded', r));
      report('server-error', { text: document.body.innerText, name });`, '<p>Internal trouble</p>'));
  },
});

// A port nothing listens on now; the test serves on it later.
async function freePort() {
  const probe = net.createServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  return port;
}

// The offline pages the shell has shown so far (each posts its text once loaded).
const offlineReports = () => env.server.reports.get('offline') ?? [];
async function nthOfflinePage(n, shell, timeoutMs) {
  return until(() => offlineReports()[n - 1], timeoutMs, `offline page ${n}`,
    () => `${reportsSeen(env.server.reports)}\n${shell.seen()}`);
}

function screenshot(name) {
  const folder = process.env.KORVEL_E2E_ARTEFACTS;
  if (!folder) return;
  fs.mkdirSync(folder, { recursive: true });
  const xwd = env.display.runBinary('xwd', ['-root', '-silent']);
  const pnm = env.display.runBinary('xwdtopnm', [], xwd);
  fs.writeFileSync(path.join(folder, name), env.display.runBinary('pnmtopng', [], pnm));
}

test('a refused start address shows the offline page, which retries by itself and by its button', async () => {
  const port = await freePort();
  const address = `http://localhost:${port}/app`;
  const shell = startShell(address, env.display, { args: [address, `${env.server.origin}/report/offline`] });
  let service;
  try {
    const first = await nthOfflinePage(1, shell, 30000);
    assert.equal(first.title, 'Korvel');
    assert.match(first.text, /^Korvel\n/);
    assert.match(first.text, /The Korvel service cannot be reached\./);
    assert.match(first.text, /did not accept the connection/);
    assert.match(first.text, /Trying again in 5 seconds\./);
    assert.equal(first.button.label, 'Try again');
    assert.equal(first.background, 'rgb(27, 26, 46)'); // dark, like the window
    await sleep(1500); // painted by then
    screenshot('offline-page.png');

    // By itself after 5 s; the next pause is longer.
    const second = await nthOfflinePage(2, shell, 30000);
    assert.match(second.text, /Trying again in 10 seconds\./);

    if (windowsBuild) {
      // The page is drawn by headless Chromium, on no display: no button to
      // click there. The retry that comes by itself loads the page once the
      // service listens.
      service = await startServer({
        '/app': page(`report('app', { url: location.href, name: await window.__KORVEL__.app.getName() });`),
      }, port);
      const app = await until(() => service.reports.get('app')?.[0], 30000, 'the real page',
        () => `${reportsSeen(service.reports)}\n${shell.seen()}`);
      assert.deepEqual(app, { url: address, name: 'Korvel' });
      assert.equal(offlineReports().length, 2);
      return;
    }
    // The button retries at once: the third page comes long before the 10 s are up.
    const window = env.display.run('xdotool', ['search', '--onlyvisible', '--name', '^Korvel$']).trim().split('\n')[0];
    const click = (b) => env.display.run('xdotool',
      ['mousemove', '--window', window, String(Math.round(b.x)), String(Math.round(b.y)), 'click', '1']);
    const clicked = Date.now();
    click(second.button);
    const third = await nthOfflinePage(3, shell, 30000);
    assert.ok(Date.now() - clicked < 8000, 'the third page came from the click, not the 10 s timer');
    assert.match(third.text, /Trying again in 20 seconds\./);

    // Once the service is there, "Try again" loads the address that failed, and
    // the page uses the bridge as usual.
    service = await startServer({
      '/app': page(`report('app', { url: location.href, name: await window.__KORVEL__.app.getName() });`),
    }, port);
    click(third.button);
    const app = await until(() => service.reports.get('app')?.[0], 30000, 'the real page',
      () => `${reportsSeen(service.reports)}\n${shell.seen()}`);
    assert.deepEqual(app, { url: address, name: 'Korvel' });
    assert.equal(offlineReports().length, 3);
  } finally {
    const ended = await shell.stop();
    await service?.close();
    env.server.reports.clear();
    assert.equal(ended.code, 0);
  }
});

test('a page that answers with an error status is shown as its server sent it', async () => {
  const address = `${env.server.origin}/server-error`;
  const shell = startShell(address, env.display, { args: [address, `${env.server.origin}/report/offline`] });
  try {
    const report = await env.server.report('server-error', 30000);
    assert.deepEqual(report, { text: 'Internal trouble', name: 'Korvel' });
    assert.equal(offlineReports().length, 0);
  } finally {
    const ended = await shell.stop();
    env.server.reports.clear();
    assert.equal(ended.code, 0);
  }
});
