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
    // 1280 by 900 logical pixels do not fit the 960 by 540 of a 1920 by 1080
    // screen at scale 2: the window fills the work area (no desktop panels
    // here), whose physical pixels are the screen's.
    assert.deepEqual(r.innerSize, { ok: { width: 1920, height: 1080 } });
    assert.deepEqual(r.innerPosition, { ok: { x: 0, y: 0 } });
    assert.equal(r.availableMonitors.ok[0].scaleFactor, 2);
  } finally {
    await shell.stop();
    home.remove();
  }
});

// The page's dialog requests one after another; each answer is reported as
// { ok } or { err } under the step's name.
const dialogsBody = String.raw`
  const K = window.__KORVEL__;
  const root = new URLSearchParams(location.search).get('root');
  const read = (p) => K.fs.readTextFile(p).then((t) => t, (e) => 'refused: ' + e);
  const step = async (name, fn) => report(name, await fn().then((ok) => ({ ok }), (e) => ({ err: String(e) })));
  await step('before', () => read(root + '\\a.txt'));
  await step('open', async () => { const p = await K.dialog.open({ title: 'Open one' }); return { p, text: await read(p) }; });
  await step('cancel', () => K.dialog.open({ title: 'Cancel me', multiple: true }));
  await step('flat', async () => {
    const p = await K.dialog.open({ title: 'Folder flat', directory: true, defaultPath: root + '\\flat' });
    return { p, top: await read(p + '\\x.txt'), below: await read(p + '\\sub\\y.txt') };
  });
  await step('deep', async () => {
    const p = await K.dialog.open({ title: 'Folder deep', directory: true, recursive: true, defaultPath: root + '\\deep' });
    return { p, top: await read(p + '\\x.txt'), below: await read(p + '\\sub\\y.txt') };
  });
  await step('save', () => K.dialog.save({ title: 'Save it', defaultPath: root + '\\save\\report',
    filters: [{ name: 'Text', extensions: ['txt'] }] }));
  await step('escape', () => K.dialog.message('Escape me', { title: 'Message box' }));
  await step('yes', () => K.dialog.ask('Sure?', { title: 'Ask box' }));
  await step('first', () => K.dialog.confirm('Pick', { title: 'First label', okLabel: 'Keep', cancelLabel: 'Drop' }));
  await step('second', () => K.dialog.confirm('Pick', { title: 'Second label', okLabel: 'Keep', cancelLabel: 'Drop' }));
  await step('two', () => Promise.all([K.dialog.message('A', { title: 'Box A' }), K.dialog.ask('B', { title: 'Box B' })]));
  window.alert('From the page');
  report('alerted', { ok: true });`;

pages['/dialogs'] = page(dialogsBody);

// The visible windows whose title is `name`, as xdotool sees them.
function windowsNamed(name) {
  try {
    return env.display.run('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`]).trim().split('\n');
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

// Every named window on the display, visible or not, with its title: what a
// failed wait saw.
function windowsSeen() {
  const ids = (args) => {
    try {
      return env.display.run('xdotool', ['search', ...args, '--name', '.']).trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  const visible = new Set(ids(['--onlyvisible']));
  return ids([]).map((w) => {
    let title = '?';
    try {
      title = env.display.run('xdotool', ['getwindowname', w]).trim();
    } catch {
      // gone meanwhile
    }
    return `${w} ${JSON.stringify(title)}${visible.has(w) ? ' visible' : ''}`;
  }).join('; ');
}

// Waits for a new window titled `name` (none of `except`), focuses it and sends `keys`.
async function answer(name, keys, except = []) {
  let id;
  for (let i = 0; i < 300 && !id; i++) {
    id = windowsNamed(name).find((w) => !except.includes(w));
    if (!id) await sleep(50);
  }
  assert.ok(id, `no dialog "${name}"; the display has: ${windowsSeen()}; the page reported: ${[...env.server.reports.keys()].join(', ')}`);
  await sleep(300);  // the dialog has drawn and takes keys
  // Keys go to the window that has the focus: with two dialogs open, a key
  // sent before the focus has moved answers the other one. So the keys wait
  // until the display says this dialog has it.
  const focus = () => {
    try {
      return env.display.run('xdotool', ['getwindowfocus']).trim();
    } catch {
      return 'none';  // the focus follows the pointer until a window takes it
    }
  };
  const focused = () => focus() === id;
  for (let i = 0; i < 50 && !focused(); i++) {
    env.display.run('xdotool', ['windowfocus', '--sync', id]);
    if (!focused()) await sleep(100);
  }
  assert.ok(focused(), `dialog "${name}" never took the focus (it is on ${focus()})`);
  for (const k of keys) {
    if (k.type) env.display.run('xdotool', ['type', '--delay', '20', k.type]);
    else env.display.run('xdotool', ['key', k]);
    await sleep(150);
  }
}

test('file dialogs and message boxes answer as the user picks, and a pick opens the file scope', async () => {
  const home = makeHome();
  const outside = path.join(home.root, 'outside');  // in no scope pattern
  for (const dir of ['flat/sub', 'deep/sub', 'save']) fs.mkdirSync(path.join(outside, dir), { recursive: true });
  fs.writeFileSync(path.join(outside, 'a.txt'), 'A');
  for (const dir of ['flat', 'deep']) {
    fs.writeFileSync(path.join(outside, dir, 'x.txt'), 'top');
    fs.writeFileSync(path.join(outside, dir, 'sub', 'y.txt'), 'below');
  }
  const root = home.win(outside);
  const shell = startShellWithEnv(`${env.server.origin}/dialogs?root=${encodeURIComponent(root)}`, env.display, home.env);
  const result = (name) => reportOf(env.server, shell, name, 30000);
  try {
    assert.match((await result('before')).ok, /^refused: path not allowed on the configured scope: /);
    const mainWindows = windowsNamed('Korvel');

    await answer('Open one', ['ctrl+l', { type: path.join(outside, 'a.txt') }, 'Return']);
    assert.deepEqual(await result('open'), { ok: { p: `${root}\\a.txt`, text: 'A' } });

    await answer('Cancel me', ['Escape']);
    assert.deepEqual(await result('cancel'), { ok: null });

    // Select with the dialog inside the folder picks that folder.
    await answer('Folder flat', ['alt+s']);
    const flat = (await result('flat')).ok;
    assert.equal(flat.p, `${root}\\flat`);
    assert.equal(flat.top, 'top');
    assert.match(flat.below, /^refused: path not allowed/);

    await answer('Folder deep', ['alt+s']);
    assert.deepEqual(await result('deep'), { ok: { p: `${root}\\deep`, top: 'top', below: 'below' } });

    // A name typed without an extension gets the first filter's.
    await answer('Save it', ['ctrl+a', { type: 'out' }, 'Return']);
    assert.deepEqual(await result('save'), { ok: `${root}\\save\\out.txt` });
    assert.deepEqual(fs.readdirSync(path.join(outside, 'save')), []);

    await answer('Message box', ['Escape']);
    assert.deepEqual(await result('escape'), { ok: false });
    await answer('Ask box', ['Return']);
    assert.deepEqual(await result('yes'), { ok: true });
    await answer('First label', ['Return']);
    assert.deepEqual(await result('first'), { ok: true });
    await answer('Second label', ['Tab', 'Return']);
    assert.deepEqual(await result('second'), { ok: false });

    // A window shows one dialog at a time: of two requests sent together, the
    // second waits until the first box is answered. They reach the UI thread
    // in either order, so either box may come first.
    for (let i = 0; i < 300 && !windowsNamed('Box [AB]').length; i++) await sleep(50);
    await sleep(500);  // long enough for a second box to be drawn, were it shown
    const shown = windowsNamed('Box [AB]').map((w) => env.display.run('xdotool', ['getwindowname', w]).trim());
    assert.equal(shown.length, 1, `one box at a time: ${windowsSeen()}`);
    await answer(shown[0], ['Return']);
    await answer(shown[0] === 'Box A' ? 'Box B' : 'Box A', ['Return']);
    assert.deepEqual(await result('two'), { ok: [true, true] });

    // The page's own alert shows a box with the program's name as caption.
    await answer('Korvel', ['Return'], mainWindows);
    assert.deepEqual(await result('alerted'), { ok: true });
  } finally {
    await shell.stop();
    home.remove();
  }
});
