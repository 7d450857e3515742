// The real shell in WebKitGTK under Xvfb: page scripts, replies, events,
// closing, and what a page sees of its window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startShell, page, sleep, closeRequestBinary, useDisplayAndServer } from './harness.mjs';

const UUID = '/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/';

const pages = {
  '/globals': page(`
    const r = { names: {} };
    r.ipcFrozen = typeof window.ipc === 'object' && Object.isFrozen(window.ipc);
    r.ipcEntry = typeof window.__KORVEL_IPC__ === 'function' && Object.isFrozen(window.__KORVEL_IPC__);
    r.invoke = typeof window.__KORVEL_INVOKE__;
    r.api = typeof window.__KORVEL__.event.listen + ' ' + typeof window.__KORVEL__.korvel.invoke;
    r.current = window.__KORVEL_METADATA__.__currentWindow.label;
    r.windows = window.__KORVEL_METADATA__.__windows.map((w) => w.label);
    r.pattern = Object.isFrozen(window.__KORVEL_PATTERN__) && window.__KORVEL_PATTERN__.pattern;
    r.dispatch = Object.getOwnPropertyNames(window).filter((n) => ${UUID}.test(n) && typeof window[n] === 'function').length;
    for (const name of ['ipc', '__KORVEL_IPC__', '__KORVEL_POST_MESSAGE__', '__KORVEL_METADATA__', '__KORVEL_PATTERN__']) {
      const before = window[name];
      try { window[name] = 1; } catch {}
      try { Object.defineProperty(window, name, { value: 2 }); } catch {}
      r.names[name] = window[name] === before;
    }
    if (!sessionStorage.getItem('reloaded')) {
      sessionStorage.setItem('reloaded', '1');
      location.reload();
    } else {
      report('globals', r);
    }`),

  '/stale-reply': page(`
    await new Promise((r) => setTimeout(r, 500)); // replies to the start-up requests
    const warnings = [];
    console.warn = (m) => warnings.push(m);
    const pending = window.__KORVEL__.app.getName();
    // The document's callbacks vanish, as they do when the page is reloaded.
    for (const n of Object.getOwnPropertyNames(window)) if (/^_\\d+$/.test(n)) delete window[n];
    let settled = false;
    pending.then(() => (settled = true), () => (settled = true));
    await new Promise((r) => setTimeout(r, 1000));
    report('stale', { warnings, settled });`),

  '/events': page(`
    const ev = window.__KORVEL__.event;
    const handle = (label) => new window.__KORVEL__.window.WebviewWindowHandle(label);
    const r = {};
    r.dotted = await ev.listen('a.b', () => {}).then(() => 'accepted', (e) => e);
    r.empty = await ev.listen('', () => {}).then(() => 'accepted', (e) => e);
    const order = [];
    await ev.listen('twice', () => order.push('first'));
    await ev.listen('twice', () => order.push('second'));
    const filtered = [];
    await handle('main').listen('f', (e) => filtered.push('main:' + e.windowLabel + ':' + e.payload));
    await handle('other').listen('f', () => filtered.push('other'));
    await ev.emit('twice', { n: 1 });
    await ev.emit('f', 'x');
    r.nowhere = await handle('nobody').emit('g', 1);
    const resized = [];
    await ev.listen('korvel://resize', (e) => { resized.push(e); report('resize', { label: e.windowLabel, payload: e.payload }); });
    await new Promise((r) => setTimeout(r, 300));
    r.order = order;
    r.filtered = filtered;
    report('events', r);`),

  '/close-filtered': page(`
    await window.__KORVEL__.window.appWindow.listen('korvel://close-requested', (e) => report('close', { label: e.windowLabel }));
    report('ready', true);`),

  '/close-unfiltered': page(`
    await window.__KORVEL__.event.listen('korvel://close-requested', (e) => report('close', { label: e.windowLabel }));
    report('ready', true);`),

  '/self-close': page(`
    await window.__KORVEL__.app.getName();
    report('ready', true);
    setTimeout(() => window.close(), 200);`),

  '/fetch-local': page(`
    const r = {};
    for (const path of ['/main.js', '/', '/assets/javascript.svg']) {
      const response = await fetch('korvel://localhost' + path);
      r[path] = { status: response.status, type: response.headers.get('content-type'), body: await response.text() };
    }
    await report('local', r); // before navigating, which would cancel the report
    location.href = 'korvel://localhost/';`),

  '/nul': page(`
    const errors = [];
    console.error = (m) => errors.push(String(m));
    const answered = [];
    Object.defineProperty(window, '_901', { value: (v) => answered.push(v), configurable: true });
    // A whole request, then a NUL and more: the shell must see the whole text.
    window.ipc.postMessage('{"cmd":"korvel","callback":901,"error":902,"__korvelModule":"App","message":{"cmd":"getAppName"}}\\u0000 and more');
    await new Promise((r) => setTimeout(r, 500));
    report('nul', { errors, answered });`),

  '/theme': page(`
    await window.__KORVEL__.event.listen('korvel://theme-changed', (e) => report('theme', e.payload));
    report('ready', true);`),

  '/window': page(`
    report('window', {
      width: innerWidth, height: innerHeight, scale: devicePixelRatio,
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
    });`),
};

const env = useDisplayAndServer(pages);

function windowId() {
  return env.display.run('xdotool', ['search', '--onlyvisible', '--name', '^Korvel$']).trim().split('\n')[0];
}

test('a page finds the bridge before its own scripts and cannot replace it; one load notice per load', async () => {
  const shell = startShell(env.server.origin + '/globals', env.display);
  try {
    const r = await env.server.report('globals');
    assert.equal(r.ipcFrozen, true);
    assert.equal(r.ipcEntry, true);
    assert.equal(r.invoke, 'function');
    assert.equal(r.api, 'function function');
    assert.equal(r.current, 'main');
    assert.deepEqual(r.windows, ['main']);
    assert.equal(r.pattern, 'brownfield');
    assert.equal(r.dispatch, 1);
    assert.deepEqual(Object.values(r.names), [true, true, true, true, true]);
    await shell.waitForLine(/^load-finished main .*\/globals$/);
    await sleep(300);
    assert.equal(shell.count(/^page-load-notice main http:\/\/localhost:\d+\/globals$/), 2);
  } finally {
    await shell.stop();
  }
});

test('a reply whose callback is gone only logs the warning', async () => {
  const shell = startShell(env.server.origin + '/stale-reply', env.display);
  try {
    const r = await env.server.report('stale');
    assert.equal(r.settled, false);
    assert.equal(r.warnings.length, 1);
    assert.match(r.warnings[0], /^\[KORVEL\] Couldn't find callback id \d+ in window\. This happens when the app is reloaded while Korvel is running an asynchronous operation\.$/);
  } finally {
    await shell.stop();
  }
});

test('events: names, order, window filters, missing targets and the resize event', async () => {
  const shell = startShell(env.server.origin + '/events', env.display);
  try {
    const r = await env.server.report('events');
    assert.equal(r.dotted, 'Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.');
    assert.equal(r.empty, 'accepted');
    assert.deepEqual(r.order, ['second', 'first']);
    assert.deepEqual(r.filtered, ['main:main:x']);
    assert.equal(r.nowhere, null);
    env.display.run('xdotool', ['windowsize', windowId(), '1000', '700']);
    const resize = await env.server.report('resize');
    assert.deepEqual(resize, { label: 'main', payload: { width: 1000, height: 700 } });
  } finally {
    await shell.stop();
  }
});

test('a close request is cancelled by a listener filtered to the window only', async () => {
  const filtered = startShell(env.server.origin + '/close-filtered', env.display);
  try {
    await env.server.report('ready');
    env.display.run(closeRequestBinary, ['Korvel']);
    assert.deepEqual(await env.server.report('close'), { label: 'main' });
    const raced = await Promise.race([filtered.exited, sleep(700).then(() => 'still running')]);
    assert.equal(raced, 'still running');
  } finally {
    await filtered.stop();
  }
  env.server.reports.clear();

  const unfiltered = startShell(env.server.origin + '/close-unfiltered', env.display);
  await env.server.report('ready');
  env.display.run(closeRequestBinary, ['Korvel']);
  const { code } = await unfiltered.exited;
  assert.equal(code, 0);
  env.server.reports.clear();
});

test("the page's own window.close() ends the process with status 0", async () => {
  const shell = startShell(env.server.origin + '/self-close', env.display);
  await env.server.report('ready');
  const { code } = await shell.exited;
  assert.equal(code, 0);
  env.server.reports.clear();
});

test('a page fetches the private origin cross-origin; pages there use the bridge without an entry', async () => {
  const fs = await import('node:fs');
  const file = (p) => fs.readFileSync(new URL('../../resources/local/' + p, import.meta.url), 'utf8');
  const shell = startShell(env.server.origin + '/fetch-local', env.display);
  try {
    const r = await env.server.report('local');
    assert.deepEqual(r['/main.js'], { status: 200, type: 'text/javascript', body: file('main.js') });
    assert.deepEqual(r['/'], { status: 200, type: 'text/html', body: file('index.html') });
    assert.equal(r['/assets/javascript.svg'].type, 'image/svg+xml');
    // The local page is local: its load notice and calls pass without an access entry.
    await shell.waitForLine(/^page-load-notice main korvel:\/\/localhost\/$/);
  } finally {
    await shell.stop();
  }
});

test('the window as a page and the window system see it', async () => {
  const shell = startShell(env.server.origin + '/window', env.display);
  try {
    const r = await env.server.report('window');
    assert.deepEqual(r, { width: 1280, height: 900, scale: 1, dark: true });
    assert.equal(env.display.run('xdotool', ['getwindowname', windowId()]).trim(), 'Korvel');
    const geometry = env.display.run('xdotool', ['getwindowgeometry', windowId()]);
    assert.match(geometry, /Position: 320,90 /); // centred on the 1920x1080 screen
  } finally {
    await shell.stop();
  }
});

test('without a display the shell exits with 101 and the fixed sentence', async () => {
  const shell = startShell(env.server.origin + '/window', null);
  const { code, stderr } = await shell.exited;
  assert.equal(code, 101);
  assert.match(stderr, /^error while running korvel application: /);
});

test('SIGTERM ends the shell as closing its last window does, with status 0', async () => {
  env.server.reports.clear();
  const shell = startShell(env.server.origin + '/window', env.display);
  await env.server.report('window');
  const { code, signal } = await shell.stop();
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
  env.server.reports.clear();
});

test('a message is read whole, NUL characters and all', async () => {
  const shell = startShell(env.server.origin + '/nul', env.display);
  try {
    const r = await env.server.report('nul');
    assert.deepEqual(r.answered, []);
    assert.equal(r.errors.length, 1);
    assert.match(r.errors[0], /trailing characters at line 1 column \d+/);
  } finally {
    await shell.stop();
  }
});

// A settings manager (xsettingsd) on the test display; `owned` settles once it
// holds the display's settings selection, `ended` when it has exited.
function startSettingsManager(config, display) {
  const proc = spawn('xsettingsd', ['-c', config], { env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'ignore', 'pipe'] });
  const m = { proc, said: '', exit: null };
  m.ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve((m.exit = { code, signal }))));
  m.owned = new Promise((resolve) => proc.stderr.on('data', (d) => {
    m.said += d;
    if (m.said.includes('Took ownership')) resolve();
  }));
  m.seen = () => `xsettingsd: ${m.exit ? `ended ${JSON.stringify(m.exit)}` : 'running'}; said: ${JSON.stringify(m.said)}`;
  return m;
}

// The theme changes as the desktop's settings manager is replaced by one with
// a dark theme. (Not by asking the manager to reload: xsettingsd takes the
// reload signal only some time after it owns the selection, and a signal
// before that ends it, which a loaded machine showed once.)
test("the desktop's theme change reaches the page's listeners", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-xsettings-'));
  const light = path.join(dir, 'light.conf');
  const dark = path.join(dir, 'dark.conf');
  fs.writeFileSync(light, 'Net/ThemeName "Adwaita"\n');
  fs.writeFileSync(dark, 'Net/ThemeName "Adwaita-dark"\n');
  let manager = startSettingsManager(light, env.display.display);
  let shell;
  try {
    await Promise.race([manager.owned, manager.ended.then(() => { throw new Error(manager.seen()); })]);
    shell = startShell(env.server.origin + '/theme', env.display);
    await env.server.report('ready');
    manager.proc.kill();
    await manager.ended;
    manager = startSettingsManager(dark, env.display.display);
    let theme;
    try {
      theme = await env.server.report('theme');
    } catch (e) {
      throw new Error(`${e.message}\n${manager.seen()}`);
    }
    assert.equal(theme, 'dark');
  } finally {
    await shell?.stop();
    manager.proc.kill();
    await manager.ended;
    fs.rmSync(dir, { recursive: true, force: true });
    env.server.reports.clear();
  }
});
