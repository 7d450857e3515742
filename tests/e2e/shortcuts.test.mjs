// Global shortcuts and the clipboard in the real shell under Xvfb: keys are
// pressed with xdotool (XTest), the clipboard is read and set with xclip.
// The page is a driver: it runs each snippet the test queues at /next and
// reports the outcome, and reports every shortcut press as "press".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { page, useDisplayAndServer, sleep, until } from './harness.mjs';
import { makeHome, startShellWithEnv, reportOf } from './load_support.mjs';

const driverBody = String.raw`
  window.onPress = (text) => report('press', text);
  report('ready', location.href);
  for (;;) {
    const cmd = await (await fetch('/next')).json();
    let out;
    try {
      out = { ok: await (0, eval)(cmd.code) };
    } catch (e) {
      out = { err: e instanceof Error ? e.message : String(e) };
    }
    await report('r' + cmd.id, out);
  }`;

// Snippets queued for the driver page; a page that asks while none is queued
// waits for the next one.
const queue = [];
let waiting = null;
function next(req, res) {
  if (queue.length) return res.end(JSON.stringify(queue.shift()));
  waiting = res;
  res.on('close', () => { if (waiting === res) waiting = null; });
}
function enqueue(cmd) {
  if (waiting) {
    const res = waiting;
    waiting = null;
    res.end(JSON.stringify(cmd));
  } else {
    queue.push(cmd);
  }
}

let env = null;  // the display and the page server, once started
let shell;
let home;
let nextId = 0;

// Registered before the display and server's hooks: `after` hooks run in the
// order they were registered, and the shell must end before its server does.
before(async () => {
  await until(() => env?.server && env?.display, 30000, 'the display and the page server');
  home = makeHome();
  shell = startShellWithEnv(env.server.origin + '/driver', env.display, home.env);
  await reportOf(env.server, shell, 'ready', 30000);
});

after(async () => {
  await shell?.stop();
  home?.remove();
  // A request the page left waiting would hold the server open.
  waiting?.end('{}');
});

env = useDisplayAndServer({
  '/driver': page(driverBody),
  '/next': next,
  // Another program that holds a combination: a second shell registers it.
  '/holder': page(`await window.__KORVEL__.globalShortcut.register('Ctrl+Alt+G', () => {});
    report('held', true);`),
});

// Runs `code` (an expression, awaited) in the page; returns its value or throws its error text.
async function run(code) {
  const id = nextId++;
  enqueue({ id, code });
  const out = await reportOf(env.server, shell, 'r' + id, 20000);
  if ('err' in out) throw new Error(out.err);
  return out.ok;
}
// The error text a snippet is rejected with.
async function refusal(code) {
  try {
    await run(code);
  } catch (e) {
    return e.message;
  }
  assert.fail(`not refused: ${code}`);
}

const presses = (text) => (env.server.reports.get('press') ?? []).filter((t) => t === text).length;
function tool(cmd, args, input) {
  return new Promise((resolve, reject) => {
    const child = execFile(cmd, args, { env: { ...process.env, DISPLAY: env.display.display } }, (err, stdout) =>
      err ? reject(err) : resolve(stdout));
    if (input !== undefined) child.stdin.end(input);
  });
}
const xdotool = (...args) => tool('xdotool', args);
const register = (text) => run(`__KORVEL__.globalShortcut.register(${JSON.stringify(text)}, onPress)`);

// Presses `keys` (xdotool names) and waits until the page has been called for `text` once more.
async function pressAndSee(keys, text) {
  const before = presses(text);
  await xdotool('key', keys);
  await until(() => presses(text) > before, 10000, `the callback for ${text}`);
  return presses(text) - before;
}
// The sentinel: a shortcut kept registered. Key events are handled in order, so
// once its press has reached the page, every press before it has been handled.
const SENTINEL = 'Ctrl+Alt+Z';
const flush = () => pressAndSee('ctrl+alt+z', SENTINEL);

test('an empty clipboard reads as null', async () => {
  assert.equal(await run('__KORVEL__.clipboard.readText()'), null);
});

test('text the page writes is on the desktop clipboard, any Unicode included', async () => {
  const text = 'Gr\u00fc\u00dfe \u{1F600} \u{1D11E} \u4e2d\u6587 \u{10FFFF} end';
  assert.equal(await run(`__KORVEL__.clipboard.writeText(${JSON.stringify(text)})`), null);
  assert.equal(await tool('xclip', ['-o', '-selection', 'clipboard']), text);
  assert.equal(await run('__KORVEL__.clipboard.readText()'), text);
});

test('text another program puts on the clipboard is what the page reads', async () => {
  const text = 'from xclip \u00e9 \u{1F680} \u{20000}';
  // -quiet keeps xclip in the foreground, as this process's child, serving the text.
  const owner = spawn('xclip', ['-i', '-selection', 'clipboard', '-quiet'], {
    env: { ...process.env, DISPLAY: env.display.display }, stdio: ['pipe', 'ignore', 'ignore'],
  });
  owner.stdin.end(text);
  try {
    const deadline = Date.now() + 10000;
    while ((await tool('xclip', ['-o', '-selection', 'clipboard']).catch(() => '')) !== text) {
      if (Date.now() > deadline) throw new Error('xclip did not take the clipboard');
      await sleep(50);
    }
    assert.equal(await run('__KORVEL__.clipboard.readText()'), text);
  } finally {
    owner.kill();
  }
});

test('a press of CmdOrCtrl+Shift+K calls the callback with the text as registered, with the locks on too', async () => {
  assert.equal(await register(SENTINEL), null);
  assert.equal(await register('CmdOrCtrl+Shift+K'), null);
  assert.equal(await pressAndSee('ctrl+shift+k', 'CmdOrCtrl+Shift+K'), 1);
  assert.equal(await pressAndSee('ctrl+shift+k', 'CmdOrCtrl+Shift+K'), 1);
  for (const lock of ['Caps_Lock', 'Num_Lock']) {
    await xdotool('key', lock);
    try {
      assert.equal(await pressAndSee('ctrl+shift+k', 'CmdOrCtrl+Shift+K'), 1, lock);
    } finally {
      await xdotool('key', lock);
    }
  }
});

test('registering Ctrl+A twice gives the already-registered text with its id', async () => {
  assert.equal(await register('Ctrl+A'), null);
  assert.equal(await refusal(`__KORVEL__.globalShortcut.register('Ctrl+A', onPress)`),
    'hotkey already registered: Accelerator { id: Some(AcceleratorId(31751)), mods: CONTROL, key: KeyA }');
});

test('isRegistered with ctrl+a is true after Ctrl+A; unregister with ctrl+a leaves it working', async () => {
  assert.equal(await run(`__KORVEL__.globalShortcut.isRegistered('ctrl+a')`), true);
  assert.equal(await run(`__KORVEL__.globalShortcut.unregister('ctrl+a')`), null);
  assert.equal(await pressAndSee('ctrl+a', 'Ctrl+A'), 1);
});

test('a key held down calls once', async () => {
  const before = presses('Ctrl+A');
  await xdotool('keydown', 'ctrl+a');
  // Long enough for the server's auto-repeat (660 ms delay, then 25 a second).
  await sleep(1500);
  await xdotool('keyup', 'ctrl+a');
  await flush();
  assert.equal(presses('Ctrl+A') - before, 1);
});

test('registerAll with Ctrl+1, Ctrl+Nope, Ctrl+2 leaves Ctrl+1 registered and Ctrl+2 not', async () => {
  assert.equal(await refusal(`__KORVEL__.globalShortcut.registerAll(['Ctrl+1', 'Ctrl+Nope', 'Ctrl+2'], onPress)`),
    '[AcceleratorParseError]: Couldn\'t identify "Nope" as a valid `KeyCode`');
  assert.equal(await run(`__KORVEL__.globalShortcut.isRegistered('Ctrl+1')`), true);
  assert.equal(await run(`__KORVEL__.globalShortcut.isRegistered('Ctrl+2')`), false);
  assert.equal(await pressAndSee('ctrl+1', 'Ctrl+1'), 1);
  await xdotool('key', 'ctrl+2');
  await flush();
  assert.equal(presses('Ctrl+2'), 0);
});

test('texts whose ids collide: the second is refused and the first keeps its callback', async () => {
  assert.equal(await register('Alt+G'), null);
  assert.equal(await refusal(`__KORVEL__.globalShortcut.register('Ctrl+Alt+V', onPress)`),
    'Unable to register accelerator with `RegisterHotKey`.');
  await xdotool('key', 'ctrl+alt+v');
  assert.equal(await pressAndSee('alt+g', 'Alt+G'), 1);
  assert.equal(presses('Ctrl+Alt+V'), 0);
});

test('a combination another X client holds is refused with the system text', async () => {
  const otherHome = makeHome();
  const other = startShellWithEnv(env.server.origin + '/holder', env.display, otherHome.env);
  try {
    await reportOf(env.server, other, 'held', 30000);
    assert.equal(await refusal(`__KORVEL__.globalShortcut.register('Ctrl+Alt+G', onPress)`),
      'Unable to register accelerator with `RegisterHotKey`.');
    assert.equal(await run(`__KORVEL__.globalShortcut.isRegistered('Ctrl+Alt+G')`), false);
  } finally {
    await other.stop();
    otherHome.remove();
  }
  // The other program's grab went with it.
  assert.equal(await register('Ctrl+Alt+G'), null);
  assert.equal(await pressAndSee('ctrl+alt+g', 'Ctrl+Alt+G'), 1);
});

test('after unregisterAll a press calls nothing', async () => {
  assert.equal(await run('__KORVEL__.globalShortcut.unregisterAll()'), null);
  assert.equal(await register(SENTINEL), null);
  const counts = ['Ctrl+A', 'Ctrl+1', 'CmdOrCtrl+Shift+K', 'Alt+G'].map(presses);
  for (const keys of ['ctrl+a', 'ctrl+1', 'ctrl+shift+k', 'alt+g']) await xdotool('key', keys);
  await flush();
  assert.deepEqual(['Ctrl+A', 'Ctrl+1', 'CmdOrCtrl+Shift+K', 'Alt+G'].map(presses), counts);
  assert.equal(await run(`__KORVEL__.globalShortcut.isRegistered('Ctrl+A')`), false);
});

test('registrations survive a reload; the reloaded page registers again after unregistering', async () => {
  assert.equal(await register('CmdOrCtrl+Shift+K'), null);
  assert.equal(await run(`setTimeout(() => location.reload(), 50), 'reloading'`), 'reloading');
  await until(() => env.server.reports.get('ready')?.length === 2, 30000, 'the reloaded page');
  assert.equal(await run(`__KORVEL__.globalShortcut.isRegistered('CmdOrCtrl+Shift+K')`), true);
  assert.match(await refusal(`__KORVEL__.globalShortcut.register('CmdOrCtrl+Shift+K', onPress)`),
    /^hotkey already registered: /);
  // The old page's callback is gone: a press only warns in the page.
  const before = presses('CmdOrCtrl+Shift+K');
  await xdotool('key', 'ctrl+shift+k');
  assert.equal(await run(`__KORVEL__.globalShortcut.unregister('CmdOrCtrl+Shift+K')`), null);
  assert.equal(await register('CmdOrCtrl+Shift+K'), null);
  assert.equal(await pressAndSee('ctrl+shift+k', 'CmdOrCtrl+Shift+K'), 1);
  assert.equal(presses('CmdOrCtrl+Shift+K') - before, 1);
});
