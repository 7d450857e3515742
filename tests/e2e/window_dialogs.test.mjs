// Window queries and native dialogs in the real shell under Xvfb: the dialogs
// are driven with xdotool as a user would, and a pick widens the file scope.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { page, useDisplayAndServer, sleep } from './harness.mjs';
import { makeHome, startShellWithEnv, reportOf } from './load_support.mjs';

const queriesBody = String.raw`
  const K = window.__KORVEL__;
  const manage = (label, type) => K.invoke('korvel', { __korvelModule: 'Window',
    message: { cmd: 'manage', data: { label, cmd: { type } } } }).then((v) => ({ ok: v }), (e) => ({ err: e }));
  const r = {};
  for (const type of ['scaleFactor', 'innerPosition', 'outerPosition', 'innerSize', 'outerSize', 'isFullscreen',
    'isMinimized', 'isMaximized', 'isDecorated', 'isResizable', 'isMaximizable', 'isMinimizable', 'isClosable',
    'isVisible', 'title', 'currentMonitor', 'primaryMonitor', 'availableMonitors', 'theme']) {
    r[type] = await manage(undefined, type);
  }
  r.titleOfMain = await manage('main', 'title');
  r.titleOfEmpty = await manage('', 'title');
  r.tray = await manage('tray', 'title');
  r.setTitle = await K.window.appWindow.setTitle('Changed').then(() => 'changed', (e) => e);
  r.titleAfter = await K.window.appWindow.title();
  r.size = await K.window.appWindow.innerSize();
  r.isSize = r.size instanceof K.window.PhysicalSize;
  r.monitors = await K.window.availableMonitors();
  report('queries', r);`;

const pages = { '/queries': page(queriesBody) };
const env = useDisplayAndServer(pages);

test('a page asks about its window: geometry, flags, title, theme and monitors', async () => {
  const home = makeHome();
  const shell = startShellWithEnv(env.server.origin + '/queries', env.display, home.env);
  try {
    const r = await reportOf(env.server, shell, 'queries', 30000);
    assert.deepEqual(r.scaleFactor, { ok: 1 });
    assert.deepEqual(r.innerSize, { ok: { width: 1280, height: 900 } });
    // No window manager draws a frame here: the outer box is the inner one.
    assert.deepEqual(r.outerSize, r.innerSize);
    assert.deepEqual(r.outerPosition, r.innerPosition);
    // Centred on the 1920 x 1080 screen.
    assert.deepEqual(r.innerPosition, { ok: { x: 320, y: 90 } });
    for (const [flag, value] of Object.entries({ isFullscreen: false, isMinimized: false, isMaximized: false,
      isDecorated: true, isResizable: true, isMaximizable: true, isMinimizable: true, isClosable: true, isVisible: true })) {
      assert.deepEqual(r[flag], { ok: value }, flag);
    }
    const screen = { name: r.availableMonitors.ok[0].name, size: { width: 1920, height: 1080 }, position: { x: 0, y: 0 }, scaleFactor: 1 };
    assert.deepEqual(r.availableMonitors, { ok: [screen] });
    assert.deepEqual(r.currentMonitor, { ok: screen });
    assert.deepEqual(r.primaryMonitor, { ok: screen });
    assert.deepEqual(r.theme, { ok: 'dark' });
    assert.deepEqual([r.title, r.titleOfMain, r.titleOfEmpty], [{ ok: 'Korvel' }, { ok: 'Korvel' }, { ok: 'Korvel' }]);
    assert.deepEqual(r.tray, { err: 'webview not found: invalid label or it was closed' });
    assert.match(r.setTitle, /^'window > setTitle' not in the allowlist/);
    assert.equal(r.titleAfter, 'Korvel');
    assert.equal(r.isSize, true);
    assert.equal(r.monitors[0].size.type, 'Physical');
  } finally {
    await shell.stop();
    home.remove();
  }
});

test('at scale 2 the window reports physical pixels', async () => {
  const home = makeHome();
  env.server.reports.delete('queries');
  const shell = startShellWithEnv(env.server.origin + '/queries', env.display, { ...home.env, GDK_SCALE: '2' });
  try {
    const r = await reportOf(env.server, shell, 'queries', 30000);
    assert.deepEqual(r.scaleFactor, { ok: 2 });
    assert.deepEqual(r.innerSize, { ok: { width: 2560, height: 1800 } });
    assert.equal(r.availableMonitors.ok[0].scaleFactor, 2);
  } finally {
    await shell.stop();
    home.remove();
  }
});
